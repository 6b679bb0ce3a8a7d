// The request model: the checks and identities of every request, the automatic loads, the
// panel's activation and provider switch, and which rows each view shows.

#include <cstdlib>
#include <fmt/format.h>

#include <limits>

#include "domain/music/confirmation.h"
#include "ui/music/music_panel.h"
#include "ui/music/music_wordmark.h"

namespace halvo::ui::music {

using K = hm::MusicRequest::Kind;
// The last value a request, playback, session, artwork, meter or list counter may take. Results
// and drawn commands are matched to these numbers by equality, so a counter that wrapped to 0
// could make an old one match again. The code below refuses or stops counting at this value
// instead.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// A session holds one in-flight entry per kind returned here, so requests that share a kind
// replace each other: a recent read sent during a library_tracks read takes over its entry, and
// the earlier answer no longer matches. An enumerator not listed falls into the action kind.
RequestKind request_kind(const hm::MusicRequest& request) {
  switch (request.kind) {
    case K::control: return RequestKind::status;
    case K::search: return RequestKind::search;
    case K::recent:
    case K::library_tracks:
    case K::more_tracks: return RequestKind::tracks;
    case K::library_playlists: return RequestKind::playlists;
    case K::playlist_tracks: return RequestKind::playlist_tracks;
    default: return RequestKind::action;
  }
}

// Depends on the declaration order of the enumerators: whatever is declared from open to repeat
// counts as an action. Moving an enumerator across those bounds changes which checks send_request
// applies to it.
bool is_playback_action(const hm::MusicRequest& request) {
  return request.kind >= K::open && request.kind <= K::repeat;
}

namespace {

// A permit taken by compare-and-exchange; none when all are out.
bool take_permit(std::atomic<std::uint32_t>& permits) {
  std::uint32_t now = permits.load();
  // A failed exchange reloads now with the current count, so the limit is tested again on each
  // round and the count cannot pass kRequestPermits.
  while (now < kRequestPermits)
    if (permits.compare_exchange_weak(now, now + 1)) return true;
  return false;
}


}  // namespace

MusicPanel MusicPanel::create(std::string private_root, hm::PlaybackProvider provider, Cx& cx) {
  MusicPanel panel(cx.focus_handle());
  panel.clock = cx.app().background_executor().dispatcher();
  panel.private_root = std::move(private_root);
  // Both sessions start on one provider, but set_provider later changes the panel's session alone,
  // so the two can differ.
  panel.panel_session.provider = panel.launcher_session.provider = provider;
  panel.dispatcher = hm::run_provider_request;
  auto field = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create("Search songs, artists, albums", fcx); });
  panel.subscriptions.push_back(cx.template subscribe<input::InputChanged>(
      field, [](MusicPanel& p, const glaze::Entity<input::TextInput>&, const input::InputChanged& changed, Cx& pcx) {
        p.on_query_changed(changed.text, pcx);
      }));
  panel.subscriptions.push_back(cx.template subscribe<input::InputSubmitted>(
      field, [](MusicPanel& p, const glaze::Entity<input::TextInput>&, const input::InputSubmitted&, Cx& pcx) {
        p.on_query_submitted(nullptr, pcx);
      }));
  panel.query_field = std::move(field);
  // The record changes with the provider, the player's reply and the highlighted row, each set
  // from many places; every change notifies, so the panel compares after each notification.
  panel.subscriptions.push_back(
      cx.observe(cx.entity(), [](MusicPanel& p, const auto&, Cx& pcx) { p.announce_metadata(pcx); }));
  // The presence of the variable decides, not its value: setting it to 0 or to nothing also
  // reduces motion.
  panel.reduced_motion = std::getenv("HALVO_GLAZE_REDUCE_MOTION") != nullptr;
  // Until a theme says otherwise (the workspace's), the panel follows the desktop's appearance.
  const auto appearance = cx.app().platform().window_appearance();
  panel.dark = appearance == glaze::WindowAppearance::Dark || appearance == glaze::WindowAppearance::VibrantDark;
  // The controller is created from this backend and shares it with the panel, so the backend has
  // to be set first.
  panel.meter.backend = std::make_shared<music_meter::LinuxMusicMeter>();
  panel.meter.controller = music_meter::MeterController::create(panel.meter.backend);
  panel.wordmark = wordmark_image();
  return panel;
}

// Gives one identity the same handle on every call, so a control drawn again keeps its focus. The
// handle is made on the first call and stays in control_focus.
glaze::FocusHandle MusicPanel::focus_for(const std::string& identity, Cx& cx) {
  auto found = control_focus.find(identity);
  if (found != control_focus.end()) return found->second;
  auto handle = cx.focus_handle();
  handle.set_tab_stop(true);
  control_focus.emplace(identity, handle);
  return handle;
}

// Runs every check, records the request in the session and starts its job. The value which is 0
// for the panel and 1 for the launcher. A refusal reaches the user as a notice and nothing is
// returned, so callers cannot tell a sent request from a refused one.
void MusicPanel::send_request(std::uint8_t which, hm::MusicRequest request, Cx& cx) {
  if (closing) return;
  MusicSession& s = session(which);
  const bool action = is_playback_action(request);
  const RequestKind kind = request_kind(request);
  const auto refuse = [&](std::string text) {
    notice = MusicError{std::move(text), false};
    cx.notify();
  };
  // Actions and status reads need Spotify; searches and library reads go on to the later checks
  // for another provider too.
  if ((action || kind == RequestKind::status) && s.provider != hm::PlaybackProvider::spotify)
    return refuse(fmt::format("{} playback is unavailable on this platform.", hm::provider_display_name(s.provider)));
  if (!adapters) return refuse(std::string(kStillLoading));
  if (!take_permit(*request_permits)) return refuse(std::string(kWaitRequests));
  // Every refusal from here on gives the permit back.
  const auto give_back = [&](std::string text) {
    // Once the job has started, its Permit object returns the count instead, from the background
    // thread. A new refusal placed after the permit is taken has to use give_back, or the count
    // stays one too high.
    request_permits->fetch_sub(1);
    refuse(std::move(text));
  };
  if (action && is_action_in_flight()) return give_back(std::string(kWaitAction));
  // Keys in cancel_flags pair a session with a kind. Actions never enter the map, so this stops
  // the panel's reads and no action.
  if (action && which == 1) {
    // A launcher playback replaces what the panel was loading.
    for (auto it = cancel_flags.begin(); it != cancel_flags.end();) {
      if (it->first.first == 0) {
        it->second->store(true);
        it = cancel_flags.erase(it);
      } else {
        ++it;
      }
    }
    hm::cancel_pending_except_action(panel_session);
    panel_session.forget_unpending();
  }
  if (auto valid = hm::validate_library_request(request, s.provider); !valid) return give_back(valid.error().message);
  const bool paged = request.kind == K::library_tracks || request.kind == K::library_playlists ||
                     request.kind == K::playlist_tracks;
  // A first page may be asked for at any time, while a later one must be exactly the page the last
  // answer announced. With tracks_page at has_next and offset 50, a request for page 50 passes and
  // one for page 100 is refused.
  if (paged && request.page != 0) {
    // A further page waits for the action in flight in either session: the action may change
    // what the library holds.
    if (is_action_in_flight()) return give_back(std::string(kWaitAction));
    const MusicPage page = request.kind == K::library_tracks      ? s.tracks_page
                           : request.kind == K::library_playlists ? s.playlists_page
                                                                  : MusicPage{s.playlist_has_more, s.playlist_next_offset};
    if (!page.has_next || page.next_offset != request.page || s.in_flight.contains(kind))
      return give_back(std::string(kNextPage));
    // Rows of a later page are merged into the open playlist's rows, so the page has to belong to
    // that playlist.
    if (request.kind == K::playlist_tracks && (!s.selected_playlist || s.selected_playlist->id != request.text))
      return give_back(std::string(kCurrentPlaylist));
  }
  // A status read sent during an action could report the player as it was before the action, so it
  // waits.
  if ((kind == RequestKind::status || action) && s.in_flight.contains(RequestKind::action))
    return give_back(std::string(kWaitAction));
  if (s.request_id == kMax) return give_back(std::string(kRequestExhausted));
  if (action && s.playback_id == kMax) return give_back(std::string(kPlaybackExhausted));
  // Both ids are worked out here and stored after the last refusal, so a refused request uses up
  // no number. The playback id moves with actions only; a status read carries the current one,
  // which lets apply_result notice an action that came after it.
  const std::uint64_t request_id = s.request_id + 1;
  const std::uint64_t playback_id = action ? s.playback_id + 1 : s.playback_id;
  if (request.kind == K::search) {
    hm::MusicState probe;
    auto changed = hm::validate_query(probe, request.text);
    if (!changed) return give_back(changed.error().message);
    // The sent text can differ from the session's wording, for example because run_deadlines trims
    // it. The session's own text is kept when both validate to the same query, and replaced
    // otherwise.
    hm::MusicState current;
    auto kept = hm::validate_query(current, s.query);
    if (!kept || current.query != probe.query) s.query = request.text;
    // Rows of the previous query must not stand under the new one while its answer is awaited.
    s.search_rows.clear();
  }
  // Until the first page answers and sets this again, no further page of the old list can be
  // requested.
  if (request.kind == K::library_playlists && request.page == 0) s.playlists_page.has_next = false;
  if (request.kind == K::recent || request.kind == K::more_tracks ||
      (request.kind == K::library_tracks && request.page == 0))
    s.tracks_page.has_next = false;
  if (request.kind == K::playlist_tracks) {
    if (request.page == 0) {
      auto found = std::find_if(s.playlists.begin(), s.playlists.end(),
                                [&](const hm::Playlist& p) { return p.id == request.text; });
      if (found == s.playlists.end()) return give_back(std::string(kVisiblePlaylist));
      // A copy, so the selection outlives a reload that replaces the playlists vector.
      s.selected_playlist = *found;
      s.playlist_rows.clear();
      s.playlist_has_more = false;
    }
    s.tracks_error.reset();
  }
  s.request_id = request_id;
  s.playback_id = playback_id;
  PendingRequest pending{request, s.session_id, request_id, playback_id, s.provider, kind};
  // The two records are written together, and apply_result erases them together.
  s.pending[slot_of(kind)] = request;
  s.in_flight[kind] = pending;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // A newer read of the same kind in the same session raises the earlier one's flag. An action's
  // flag is not registered, so nothing in the panel can cancel an action once it is sent.
  if (kind != RequestKind::action) {
    auto& slot = cancel_flags[{which, kind}];
    // Empty when this session has no flag registered for the kind, since the map creates the entry
    // on access.
    if (slot) slot->store(true);
    slot = cancel;
  }
  // A status poll runs by itself every few seconds: it must not wipe the sentence the user's
  // last action left before the user could read it.
  if (kind != RequestKind::status) notice.reset();
  // The poll interval counts from sending, not from the answer.
  if (kind == RequestKind::status) status_requested_at = now();
  if (which == 1 && (kind == RequestKind::search || kind == RequestKind::tracks)) launcher_search_started_at = now();
  // The in-flight entry must exist by now, because the job's outcome is accepted only against it.
  start_job(which, pending, std::move(cancel), cx);
  cx.notify();
}

// Asks for what the panel lacks. Each load is skipped while one of its kind is in flight, so
// repeated calls do not pile up requests.
void MusicPanel::refresh_panel(Cx& cx) {
  MusicSession& s = panel_session;
  if (s.provider == hm::PlaybackProvider::spotify && !is_action_in_flight() && !s.in_flight.contains(RequestKind::status))
    send_panel_request({.kind = K::control}, cx);
  // The recent list is read again even when it has rows. An open playlist is read only when it has
  // none, so pages already loaded stay.
  if (!s.selected_playlist && !s.in_flight.contains(RequestKind::tracks)) {
    send_panel_request({.kind = K::recent}, cx);
  } else if (s.selected_playlist && s.playlist_rows.empty() && !s.in_flight.contains(RequestKind::playlist_tracks)) {
    send_panel_request({.kind = K::playlist_tracks, .text = s.selected_playlist->id}, cx);
  }
  if (sidebar_open && s.playlists.empty() && !s.in_flight.contains(RequestKind::playlists))
    send_panel_request({.kind = K::library_playlists}, cx);
  // The search goes through the debounce instead of being sent here, and a query of spaces alone
  // sets no deadline.
  if (!trim_query(s.query).empty() && !s.in_flight.contains(RequestKind::search)) {
    search_deadline = now() + kSearchDebounce;
    arm_deadlines(cx);
  }
}

void MusicPanel::enter_mode(Cx& cx) {
  if (visible || closing) return;
  // Set before anything else, because arm_deadlines and the status poll do nothing while this is
  // false.
  visible = true;
  start_music_services(cx);
  visual_epoch = now();
  sync_meter();
  // Without adapters send_request would answer each automatic load with a notice, so none is
  // tried.
  if (adapters) {
    if (panel_shown) refresh_panel(cx);
    else if (launcher_recent_pending && !launcher_session.in_flight.contains(RequestKind::tracks))
      send_launcher_request({.kind = K::recent}, cx);
    if (!trim_query(launcher_session.query).empty() && !launcher_session.in_flight.contains(RequestKind::search)) {
      launcher_search_deadline = now() + kSearchDebounce;
      arm_deadlines(cx);
    }
  }
  cx.notify();
}

void MusicPanel::leave_mode(Cx& cx) {
  if (!visible) return;
  visible = false;
  launcher_music_shown = false;
  search_deadline.reset();
  launcher_search_deadline.reset();
  // With visible now false this finds no usable deadline and drops the sleeping task. Requests
  // already sent are left to finish.
  arm_deadlines(cx);
  sync_meter();
  cx.notify();
}

void MusicPanel::set_expanded(bool shown, Cx& cx) {
  if (panel_shown == shown) return;
  panel_shown = shown;
  if (shown && visible && adapters) refresh_panel(cx);
  // The sleeper is not touched: when it wakes, run_deadlines finds no panel search and arms again
  // for whatever is left.
  if (!shown) search_deadline.reset();
  sync_meter();
  cx.notify();
}

void MusicPanel::reset_transients(Cx& cx) {
  if (!portal_open && !provider_menu_open) return;
  portal_open = provider_menu_open = false;
  cx.notify();
}

// Returns false when the provider is already set, true after a switch, and an error with the panel
// unchanged. The caller cancels old requests and reloads.
Result<bool> MusicPanel::set_provider(hm::PlaybackProvider provider) {
  if (provider == panel_session.provider) return false;
  if (artwork_id == kMax) return fail(std::string(kArtworkExhausted));
  if (meter_id == kMax) return fail(std::string(kMeterExhausted));
  // Replacing the session would lose the entry that the action's outcome has to match.
  if (panel_session.in_flight.contains(RequestKind::action)) return fail(std::string(kWaitAction));
  if (panel_session.session_id == kMax) return fail(std::string(kSessionExhausted));
  // Only the query is carried over; rows, player, errors and in-flight entries start afresh.
  // Request ids restart as well, so the higher session id is what keeps late answers out: request
  // 1 of session 4 cannot pass for request 1 of session 5.
  MusicSession fresh;
  fresh.query = panel_session.query;
  fresh.session_id = panel_session.session_id + 1;
  fresh.provider = provider;
  panel_session = std::move(fresh);
  ++artwork_id;
  ++meter_id;
  aurora_stale = true;
  return true;
}

void MusicPanel::cancel_library_requests() {
  auto flags = std::move(cancel_flags);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  cancel_flags.clear();
  for (auto& [key, flag] : flags) flag->store(true);
  for (MusicSession* s : {&panel_session, &launcher_session}) {
    hm::cancel_pending_except_action(*s);
    s->forget_unpending();
  }
  search_deadline.reset();
  launcher_search_deadline.reset();
}

bool MusicPanel::is_action_in_flight() const {
  return hm::action_pending(panel_session) || hm::action_pending(launcher_session);
}

// Counts every kind, unlike is_action_in_flight: a status read alone is enough to make set_volume
// refuse.
bool MusicPanel::request_in_flight() const {
  return !panel_session.in_flight.empty() || !launcher_session.in_flight.empty();
}

const std::vector<hm::Track>& MusicPanel::browse_rows() const {
  return hm::browse_tracks(panel_session);
}

// In the window layout the search rows show only while the search is open; otherwise a non-empty
// query is enough. The result refers to the session's own vector, and the tracks.more command
// relies on that by comparing its address.
const std::vector<hm::Track>& MusicPanel::visible_rows() const {
  if (window_layout && !search_open) return browse_rows();
  if (!panel_session.query.empty()) return panel_session.search_rows;
  return browse_rows();
}

const std::vector<hm::Track>& MusicPanel::launcher_rows() const {
  return trim_query(launcher_session.query).empty() ? launcher_session.track_rows : launcher_session.search_rows;
}

// Play, playlist and progress commands carry the generation they were drawn with, so advancing it
// makes those already on screen stale. At the last value it stays put.
void MusicPanel::advance_list_generation(Cx& cx) {
  if (list_generation != kMax) ++list_generation;
  cx.emit(MusicPanelEvent{MusicPanelRequest::ListChanged});
  cx.notify();
}

bool MusicPanel::status_poll_due(Clock::time_point now) const {
  if (!visible || closing || !adapters || panel_session.provider != hm::PlaybackProvider::spotify) return false;
  if (is_action_in_flight() || panel_session.in_flight.contains(RequestKind::status)) return false;
  return !status_requested_at || now - *status_requested_at >= kStatusEvery;
}

void MusicPanel::poll_status(Cx& cx) {
  if (status_poll_due(now())) send_panel_request({.kind = K::control}, cx);
}

// The order is the priority. Search wins over the rest, and an open sidebar counts only while it
// has the focus: with sidebar and tray both open and panel_focus at 2, the view is recent.
MusicView MusicPanel::view() const {
  if (search_open) return MusicView::search;
  if (sidebar_open && panel_focus == 3) return MusicView::library;
  if (tray_open) return MusicView::recent;
  return MusicView::player;
}

// The debounce wait counts as searching too, so the state does not flicker between typing and
// sending.
bool MusicPanel::is_searching() const {
  const MusicSession& s = panel_shown ? panel_session : launcher_session;
  const auto& deadline = panel_shown ? search_deadline : launcher_search_deadline;
  return s.in_flight.contains(RequestKind::search) || deadline.has_value();
}

}  // namespace halvo::ui::music
