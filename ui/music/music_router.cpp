// The command router: every control, key and shell command of the music panel arrives as text
// and is checked against the panel's state and against the list the user saw.

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "domain/music/confirmation.h"
#include "domain/music/snapshot.h"
#include "ui/music/music_panel.h"
#include "ui/music/music_render.h"

namespace halvo::ui::music {

using K = hm::MusicRequest::Kind;

namespace {

constexpr std::string_view kSelectionChanged = "The music selection changed. Choose a current track.";
constexpr std::string_view kTrackStale = "The track action is stale.";
constexpr std::string_view kTrackGone = "The selected track is no longer visible. Choose a current track.";
constexpr std::string_view kPlaylistStale = "The playlist action is stale.";
constexpr std::string_view kChoosePlaylist = "Choose a current playlist.";
constexpr std::string_view kNoPosition = "The player has no confirmed position.";
constexpr std::string_view kProgressUnavailable = "Playback progress is unavailable or outside this track.";

// Accepts the whole text or nothing: 12 parses, while 12x, -1, an empty text and a number beyond
// 64 bits do not.
std::optional<std::uint64_t> parse_generation(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The limit is recognised by its wording, so kRowLimitText has to keep this phrase. Without it the
// playlists.more and tracks.more commands would go on asking for pages that cannot be merged.
bool row_limit_reached(const std::optional<MusicError>& error) {
  return error && error->text.find("2,000-row limit") != std::string::npos;
}

// In seconds, from the player's milliseconds: 215000 gives 215. An unknown, non-finite or
// non-positive length gives 0, which timeline_enabled takes as no timeline.
double track_length(const std::optional<hm::Snapshot>& player) {
  if (!player || !player->durationMs || !std::isfinite(*player->durationMs) || *player->durationMs <= 0) return 0;
  return *player->durationMs / 1000.0;
}

}  // namespace

double MusicPanel::estimated_position() const {
  const auto& player = panel_session.player;
  if (!player) return 0;
  // Time is added only while the player plays. If the last status arrived 1.5 s ago and the track
  // is playing, 1.5 is passed on; if paused, 0.
  double elapsed = 0;
  if (status_received_at && player->is_playing())
    elapsed = std::chrono::duration<double>(now() - *status_received_at).count();
  return hm::playback_position_at(*player, elapsed);
}

bool MusicPanel::transport_available() const {
  const auto& p = panel_session.player;
  return !closing && panel_session.provider == hm::PlaybackProvider::spotify && p && p->ok && p->is_running();
}

// Names the progress control as drawn: the list generation, a colon and the track's url. It
// changes with the track and with every advance of the generation. An empty result means there is
// no track that can be sought in.
std::string MusicPanel::progress_identity() const {
  const auto& p = panel_session.player;
  if (!p || !p->spotifyUrl || panel_session.provider != hm::PlaybackProvider::spotify ||
      !hm::is_track_identity(panel_session.provider, *p->spotifyUrl))
    return {};
  return fmt::format("{}:{}", list_generation, *p->spotifyUrl);
}

// Turns a refusal into a notice. Success leaves an existing notice alone, because send_request may
// have just written one of its own.
void MusicPanel::perform(std::string_view command, glaze::Window* window, Cx& cx) {
  if (auto refused = route_music_command(command, window, cx)) notice = MusicError{std::move(*refused), false};
  cx.notify();
}

// Concerns the panel's session only, which is key 0 in cancel_flags. Raising the flag tells the
// running call to stop, and forgetting the kind drops the session's record of it.
void MusicPanel::drop_request(RequestKind kind) {
  if (auto flag = cancel_flags.find({0, kind}); flag != cancel_flags.end()) {
    flag->second->store(true);
    cancel_flags.erase(flag);
  }
  panel_session.forget(kind);
}

void MusicPanel::leave_playlist() {
  // The playlist's page in flight goes with it: its answer, or its failure, belongs to no list
  // on screen any more.
  drop_request(RequestKind::playlist_tracks);
  hm::close_playlist(panel_session);
  panel_session.playlist_next_offset = 0;
}

// The query itself is kept, so focus_search can run it again when the search is reopened.
void MusicPanel::close_search() {
  drop_request(RequestKind::search);
  panel_session.search_rows.clear();
  search_deadline.reset();
}

// Here which picks the list the row was drawn in: 0 the visible rows, 1 the launcher's, 2 the
// browse rows. The command must carry the current generation and name a track still in that list.
std::optional<std::string> MusicPanel::play_command(std::string_view rest, int which, Cx& cx) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::string(kTrackStale);
  const auto generation = parse_generation(rest.substr(0, colon));
  if (!generation || *generation != list_generation) return std::string(kSelectionChanged);
  // Cut at the first colon, because the uri has colons of its own: 12:spotify:track:x gives
  // generation 12 and spotify:track:x.
  const std::string uri(rest.substr(colon + 1));
  const auto& rows = which == 1 ? launcher_rows() : which == 2 ? browse_rows() : visible_rows();
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const hm::Track& t) { return t.uri == uri; });
  if (found == rows.end()) return std::string(kTrackGone);
  if (which == 1) {
    send_launcher_request({.kind = K::play_track, .text = uri}, cx);
    return std::nullopt;
  }
  // A press during another action is ignored without a message. Staleness is tested first, so an
  // outdated row is still reported.
  if (is_action_in_flight() || closing) return std::nullopt;
  send_panel_request({.kind = K::play_track, .text = uri}, cx);
  search_open = false;
  // In this file panel_focus is 1 for the search, 2 for the tray, 3 for the sidebar and 0 when
  // none of them has it.
  panel_focus = tray_open ? 2 : 0;
  // Makes the rows on screen stale, so a second press on the same drawn row is refused instead of
  // starting the track again.
  advance_list_generation(cx);
  return std::nullopt;
}

// The window layout brings the requested list to the front and closes it only when it is already
// there. The other layout opens and closes it by turns.
std::optional<std::string> MusicPanel::route_tray_or_sidebar(bool tray, Cx& cx) {
  if (tray) {
    if (window_layout) {
      // With the tray open but the focus on the sidebar, the first press moves to the tray and the
      // second closes it. An open playlist also counts as not being in front, so the press leads
      // back to the recent tracks.
      if (!tray_open || panel_focus != 2 || search_open || panel_session.selected_playlist) {
        close_search();
        search_open = false;
        tray_open = true;
        panel_focus = 2;
        panel_selection.reset();
        launcher_selection.reset();
        leave_playlist();
        focus_panel(cx);
        send_panel_request({.kind = K::recent}, cx);
        advance_list_generation(cx);
      } else {
        tray_open = false;
        panel_focus = 0;
      }
      return std::nullopt;
    }
    if (compact) cx.emit(MusicPanelEvent{MusicPanelRequest::Resize});
    tray_open = !tray_open;
    panel_focus = !tray_open ? 2 : search_open ? 1 : sidebar_open ? 3 : 0;
    // When the tray opens beside an open search, the panel does not take the focus away from the
    // search field.
    if (!(search_open && tray_open)) focus_panel(cx);
    launcher_selection.reset();
    // An open playlist fills the tray with its own rows, so the recent list is not needed then.
    if (tray_open && !panel_session.selected_playlist) send_panel_request({.kind = K::recent}, cx);
    cx.notify();
    return std::nullopt;
  }
  if (window_layout) {
    // An open search or appearance sheet counts as covering the sidebar, so the press uncovers it
    // instead of closing it.
    if (!sidebar_open || panel_focus != 3 || search_open || appearance_sheet_open) {
      compact = false;
      close_search();
      search_open = false;
      sidebar_open = true;
      appearance_sheet_open = portal_open = false;
      panel_focus = 3;
      // Loads only when there is nothing to show and nothing on its way; the other layout below
      // reads the first page again on each opening.
      if (connected && panel_session.playlists.empty() && !panel_session.in_flight.contains(RequestKind::playlists))
        send_panel_request({.kind = K::library_playlists}, cx);
      focus_panel(cx);
      advance_list_generation(cx);
    } else {
      sidebar_open = false;
      panel_focus = 0;
    }
    return std::nullopt;
  }
  if (compact) cx.emit(MusicPanelEvent{MusicPanelRequest::Resize});
  sidebar_open = !sidebar_open;
  panel_focus = !sidebar_open ? 3 : search_open ? 1 : tray_open ? 2 : 0;
  if (!(search_open && sidebar_open)) focus_panel(cx);
  panel_selection.reset();
  if (sidebar_open) send_panel_request({.kind = K::library_playlists}, cx);
  cx.notify();
  return std::nullopt;
}

// Returns the sentence to show when a command is refused. An empty result means the command was
// handled or deliberately ignored, not that a request was sent. Commands with a payload after a
// colon are tested first, then the plain words; some commands call this method again with another
// command.
std::optional<std::string> MusicPanel::route_music_command(std::string_view command, glaze::Window* window, Cx& cx) {
  if (closing) return std::string(kClosing);
  MusicSession& s = panel_session;
  const auto& player = s.player;

  // With a colon the command is tied to the progress control as it was drawn; the plain
  // seek.forward and seek.back further down act on whatever plays now. Passing false keeps
  // seek.set out, since plain text brings no time with it.
  if (command.starts_with("seek.") && command.find(':') != std::string_view::npos)
    return run_progress_action(command, 0, false, cx);
  if (command.starts_with("launcher.play:")) return play_command(command.substr(14), 1, cx);
  // Does not catch playlist commands, whose fifth character is an l and not a colon. Each number
  // given to substr is the length of the prefix before it.
  if (command.starts_with("play:")) return play_command(command.substr(5), 0, cx);
  if (command.starts_with("tray.play:")) return play_command(command.substr(10), 2, cx);
  if (command.starts_with("playlist:")) {
    const auto rest = command.substr(9);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::string(kPlaylistStale);
    const auto generation = parse_generation(rest.substr(0, colon));
    if (!generation || *generation != list_generation) return std::string(kChoosePlaylist);
    // The generation has passed, but the playlist must also still be listed, because the lookup
    // below gives the index for panel_selection.
    const std::string id(rest.substr(colon + 1));
    const auto found = std::find_if(s.playlists.begin(), s.playlists.end(), [&](const hm::Playlist& p) { return p.id == id; });
    if (found == s.playlists.end()) return std::string(kVisiblePlaylist);
    panel_selection = static_cast<std::size_t>(found - s.playlists.begin());
    tray_open = true;
    search_open = false;
    focus_panel(cx);
    panel_focus = 2;
    launcher_selection.reset();
    // On a first page send_request looks the playlist up again, makes it the selected one and
    // clears the previous rows.
    send_panel_request({.kind = K::playlist_tracks, .text = id}, cx);
    advance_list_generation(cx);
    return std::nullopt;
  }

  if (command == "search") {
    if (compact) cx.emit(MusicPanelEvent{MusicPanelRequest::Resize});
    focus_search(cx);
    return std::nullopt;
  }
  if (command == "search.close") {
    search_open = false;
    panel_focus = 0;
    close_search();
    focus_panel(cx);
    advance_list_generation(cx);
    return std::nullopt;
  }
  if (command == "tray") return route_tray_or_sidebar(true, cx);
  if (command == "sidebar") return route_tray_or_sidebar(false, cx);
  if (command == "portal") {
    // The lists stay the same, so the generation is not advanced and the rows on screen remain
    // usable.
    portal_open = !portal_open;
    cx.notify();
    return std::nullopt;
  }
  if (command == "appearance") {
    if (!appearance_sheet_open) {
      compact = portal_open = false;
      appearance_sheet_open = true;
      focus_panel(cx);
      advance_list_generation(cx);
    } else {
      appearance_sheet_open = false;
      cx.notify();
    }
    return std::nullopt;
  }
  if (command.starts_with("appearance.")) {
    // A press that arrives after the sheet closed, or while a choice is being saved, does nothing
    // and gives no message.
    if (!appearance_sheet_open || appearance_saving) return std::nullopt;
    const auto op = command.substr(11);
    std::optional<hm::MusicAppearance> next;
    if (op == "aurora") next = hm::with_backdrop(appearance, hm::MusicBackdrop::aurora);
    else if (op == "artwork") next = hm::with_backdrop(appearance, hm::MusicBackdrop::artwork);
    else if (op == "solid") next = hm::with_backdrop(appearance, hm::MusicBackdrop::solid);
    else if (op == "lighter") next = hm::lighter(appearance);
    else if (op == "darker") next = hm::darker(appearance);
    else if (op == "motion") next = hm::toggle_motion(appearance, system_reduce_motion);
    else return std::string("This music action is unavailable.");
    return change_appearance(*next, cx);
  }
  // This command and the four after it change nothing in the panel; the receiver of the event acts
  // on them.
  if (command == "library") return cx.emit(MusicPanelEvent{MusicPanelRequest::OpenLibrary}), std::nullopt;
  if (command == "connections") return cx.emit(MusicPanelEvent{MusicPanelRequest::Connections}), std::nullopt;
  if (command == "resize") return cx.emit(MusicPanelEvent{MusicPanelRequest::Resize}), std::nullopt;
  if (command == "launcher.open-player") return cx.emit(MusicPanelEvent{MusicPanelRequest::OpenPlayer}), std::nullopt;
  if (command == "launcher.settings") return cx.emit(MusicPanelEvent{MusicPanelRequest::MusicSettings}), std::nullopt;
  if (command == "home") {
    appearance_sheet_open = false;
    panel_focus = 0;
    search_open = sidebar_open = tray_open = portal_open = false;
    close_search();
    advance_list_generation(cx);
    cx.emit(MusicPanelEvent{MusicPanelRequest::Home});
    return std::nullopt;
  }
  // Each press passes to one layer: the sheet, the portal, then the list that has the focus, then
  // the search, the sidebar and the tray, and home when nothing is open. With search and tray open
  // and the sidebar closed, focus 2 sends the press to the tray command and any other focus to
  // search.close.
  if (command == "back") {
    if (appearance_sheet_open) return route_music_command("appearance", window, cx);
    if (portal_open) {
      portal_open = false;
      cx.notify();
      return std::nullopt;
    }
    if (sidebar_open && panel_focus == 3) return route_music_command("sidebar", window, cx);
    if (!(tray_open && panel_focus == 2)) {
      if (search_open) return route_music_command("search.close", window, cx);
      if (sidebar_open) return route_music_command("sidebar", window, cx);
      if (!tray_open) return route_music_command("home", window, cx);
    }
    return route_music_command("tray", window, cx);
  }
  // Unlike the tray command this never closes the tray: it leaves the playlist and shows the
  // recent tracks whatever was open.
  if (command == "recent") {
    leave_playlist();
    panel_selection.reset();
    launcher_selection.reset();
    tray_open = true;
    panel_focus = 2;
    search_open = false;
    focus_panel(cx);
    send_panel_request({.kind = K::recent}, cx);
    advance_list_generation(cx);
    return std::nullopt;
  }
  if (command == "retry.search") return send_panel_request({.kind = K::search, .text = s.query}, cx), std::nullopt;
  if (command == "launcher.retry.search")
    return send_launcher_request({.kind = K::search, .text = launcher_session.query}, cx), std::nullopt;
  if (command == "launcher.retry.recent") return send_launcher_request({.kind = K::recent}, cx), std::nullopt;
  if (command == "launcher.quick-pick") {
    // Set before sending. If the adapters are not there yet the request is refused, and enter_mode
    // can send it later while the flag stands.
    launcher_recent_pending = true;
    provider_menu_open = false;
    launcher_quick_pick_at = now();
    launcher_selection.reset();
    // Emptied at once, so the launcher does not show earlier rows as the new pick.
    launcher_session.track_rows.clear();
    launcher_session.player_error.reset();
    launcher_session.tracks_error.reset();
    send_launcher_request({.kind = K::recent}, cx);
    cx.notify();
    return std::nullopt;
  }
  if (command == "launcher.provider.spotify" || command == "launcher.provider.apple") {
    if (!provider_menu_open) return std::string("Choose a provider from the current music menu.");
    // Dropping the first nine characters turns launcher.provider.spotify into provider.spotify.
    // The menu closes only after that succeeds, so a refused choice leaves it open.
    auto routed = route_music_command(command.substr(9), window, cx);
    if (routed) return routed;
    provider_menu_open = false;
    cx.emit(MusicPanelEvent{MusicPanelRequest::OpenPlayer});
    cx.notify();
    return std::nullopt;
  }
  // Repeats the read behind the list now open: the selected playlist's first page, or the recent
  // tracks.
  if (command == "retry.browse") {
    if (!s.selected_playlist) send_panel_request({.kind = K::recent}, cx);
    else send_panel_request({.kind = K::playlist_tracks, .text = s.selected_playlist->id}, cx);
    return std::nullopt;
  }
  if (command == "retry.playlists") return send_panel_request({.kind = K::library_playlists}, cx), std::nullopt;
  if (command == "playlists.more") {
    // A press while a page is loading, an action runs or the row limit is reached is ignored. The
    // refusal below is for a list that has no further page.
    if (s.in_flight.contains(RequestKind::playlists) || is_action_in_flight() || row_limit_reached(s.playlists_error))
      return std::nullopt;
    if (!s.playlists_page.has_next) return std::string("This playlist selection changed. Choose it again.");
    send_panel_request({.kind = K::library_playlists, .page = s.playlists_page.next_offset}, cx);
    return std::nullopt;
  }
  if (command == "tracks.more") {
    if (s.in_flight.contains(RequestKind::playlist_tracks) || is_action_in_flight() || row_limit_reached(s.tracks_error))
      return std::nullopt;
    // Compares addresses, not contents: visible_rows returns the session's own vector, so equality
    // means that the search list is on screen. Further pages exist for an open playlist only.
    const bool search_shown = &visible_rows() == &s.search_rows;
    if (search_shown || !s.selected_playlist || !s.playlist_has_more)
      return std::string("This track selection changed. Choose it again.");
    send_panel_request(
        {.kind = K::playlist_tracks, .text = s.selected_playlist->id, .page = s.playlist_next_offset}, cx);
    return std::nullopt;
  }
  if (command == "provider.spotify") {
    auto changed = set_provider(hm::PlaybackProvider::spotify);
    if (!changed) return changed.error().message;
    if (*changed) {
      // The order matters. The switch comes first because it can be refused, cancelling comes
      // next, and the reload comes last, since cancelling after it would stop the requests it has
      // just sent.
      cancel_library_requests();
      refresh_panel(cx);
      panel_selection.reset();
      launcher_selection.reset();
      advance_list_generation(cx);
    }
    return std::nullopt;
  }
  if (command == "provider.apple") return std::string("Apple Music is unavailable on this platform.");
  if (command == "open") {
    send_panel_request({.kind = s.provider == hm::PlaybackProvider::appleMusic ? K::open_fixed_progress : K::open}, cx);
    return std::nullopt;
  }
  if (command == "play" || command == "next" || command == "previous") {
    // Without a running Spotify player, or while another action runs, the press does nothing.
    if (is_action_in_flight() || !transport_available()) return std::nullopt;
    send_panel_request({.kind = command == "play" ? K::play_pause : command == "next" ? K::next : K::previous}, cx);
    return std::nullopt;
  }
  if (command == "shuffle" || command == "repeat") {
    const bool shuffle = command == "shuffle";
    if (!player) return std::string("The player has not confirmed a playback state.");
    // An availability the player has not reported counts as unavailable.
    if (!(shuffle ? player->shuffleAvailable : player->repeatAvailable).value_or(false))
      return std::string(shuffle ? "Shuffle is unavailable for this provider." : "Repeat is unavailable for this provider.");
    // The request carries the state to reach, not a toggle. An unreported setting counts as off,
    // so the first press asks for on.
    const bool now = (shuffle ? player->shuffle : player->repeat).value_or(false);
    send_panel_request({.kind = shuffle ? K::shuffle : K::repeat, .flag = !now}, cx);
    return std::nullopt;
  }
  if (command == "volume.up" || command == "volume.down") {
    if (!player) return std::string("The volume control has no confirmed player state.");
    if (!player->volumeAvailable.value_or(false)) return std::string(kNoVolumeControl);
    // Steps of five held within 0 to 100: from 98, up gives 100. An unreported volume counts as 0.
    const double target = std::clamp(player->volume.value_or(0) + (command == "volume.up" ? 5.0 : -5.0), 0.0, 100.0);
    send_panel_request({.kind = K::volume, .number = target}, cx);
    return std::nullopt;
  }
  if (command == "seek.forward" || command == "seek.back") {
    if (s.provider != hm::PlaybackProvider::spotify) return std::string("Playback progress is not adjustable for this provider.");
    if (!player) return std::string(kNoPosition);
    // Starts from the estimated position, not the last reported one, so the step is measured from
    // where playback should be now. At 3 s, back gives 0.
    const double target =
        std::clamp(estimated_position() + (command == "seek.forward" ? 5.0 : -5.0), 0.0, track_length(player));
    send_panel_request({.kind = K::seek, .number = target}, cx);
    return std::nullopt;
  }
  return std::string("This music action is unavailable.");
}

std::optional<std::string> MusicPanel::run_progress_action(std::string_view command, double seconds, bool allow_set, Cx& cx) {
  // The identity ("{generation}:{track}") holds colons itself: the action ends at the first.
  const auto first = command.find(':');
  if (first == std::string_view::npos) return std::string("Choose the current playback progress control.");
  const auto verb = command.substr(0, first);
  const auto identity = command.substr(first + 1);
  // Refuses a control drawn before the track changed or the generation advanced. A current
  // identity that is empty refuses as well, since the command's own part is not empty here.
  if (identity.empty() || identity != progress_identity())
    return std::string("The playback progress control belongs to an earlier track or player state.");
  if (verb == "seek.set" && allow_set) {
    // A missing value arrives from perform_value_action as NaN and is refused here.
    if (!std::isfinite(seconds)) return std::string("Playback progress requires a finite time in seconds.");
    return seek_to(seconds, cx);
  }
  if (verb == "seek.forward" || verb == "seek.back") {
    if (!panel_session.player) return std::string(kNoPosition);
    const double target = std::clamp(estimated_position() + (verb == "seek.forward" ? 5.0 : -5.0), 0.0,
                                     track_length(panel_session.player));
    return seek_to(target, cx);
  }
  return std::string("This playback progress action is unavailable.");
}

// Does not pull the time into range as the steps do, but refuses it. Both ends are allowed: on a
// track of 215 s, 215 passes and 215.1 does not.
std::optional<std::string> MusicPanel::seek_to(double seconds, Cx& cx) {
  const auto& player = panel_session.player;
  if (!player) return std::string(kNoPosition);
  if (closing || !std::isfinite(seconds) || seconds < 0 || seconds > track_length(player) || is_action_in_flight() ||
      panel_session.provider != hm::PlaybackProvider::spotify || !player->is_running())
    return std::string(kProgressUnavailable);
  send_panel_request({.kind = K::seek, .number = seconds}, cx);
  return std::nullopt;
}

// Pointer position as a share of the track's width: x 150 on a track that starts at 100 and is 200
// wide gives 25. A pointer beyond either end gives 0 or 100, so a drag may leave the slider.
std::optional<double> slider_percent(float pointer_x, SliderBounds track) {
  // isnormal rejects zero, NaN, infinite and denormal widths before the division, and the last
  // test rejects negative ones.
  if (!std::isfinite(pointer_x) || !std::isfinite(track.x) || !std::isnormal(track.width) || track.width <= 0)
    return std::nullopt;
  return std::clamp(static_cast<double>(pointer_x - track.x) / track.width * 100.0, 0.0, 100.0);
}

// While an action runs the timeline is off too, because seek_to would refuse the result of a drag.
bool MusicPanel::timeline_enabled() const {
  const auto& p = panel_session.player;
  return !progress_identity().empty() && track_length(p) > 0 && panel_session.provider == hm::PlaybackProvider::spotify &&
         !is_action_in_flight() && p && p->is_running() && !closing;
}

bool MusicPanel::volume_known() const {
  const auto& p = panel_session.player;
  return panel_session.provider == hm::PlaybackProvider::spotify && p && p->is_running() && p->volumeAvailable.value_or(false);
}

namespace {

// The seek drag belongs to the track and provider that play now.
bool seek_still_current(const MusicPanel& panel) {
  // Compares the track's url and not the whole progress identity, so an advance of the list
  // generation does not end a drag.
  const auto& p = panel.panel_session.player;
  return panel.pending_seek && p && p->spotifyUrl && panel.pending_seek->track == *p->spotifyUrl &&
         panel.pending_seek->provider == panel.panel_session.provider;
}

}  // namespace

void MusicPanel::begin_seek_drag(const std::string& key_at_render, SliderBounds track, float x, Cx& cx) {
  // The key was taken when the slider was drawn; a press on a slider drawn for an earlier track
  // starts nothing.
  if (!timeline_enabled() || key_at_render.empty() || key_at_render != progress_identity()) return;
  // The url can be read here because timeline_enabled needs a non-empty identity. The target
  // starts at the current position, so it is usable even when the pointer gives no percentage.
  pending_seek = PendingSeek{*panel_session.player->spotifyUrl, panel_session.provider, estimated_position()};
  wanted_focus = focus_for("music.timeline", cx).id();
  move_seek_drag(track, x, cx);
  cx.notify();
}

// Moves the target without sending anything. If the track or the provider changed during the drag,
// the drag is dropped instead of being applied to the new track.
void MusicPanel::move_seek_drag(SliderBounds track, float x, Cx& cx) {
  if (!pending_seek) return;
  if (!seek_still_current(*this)) {
    pending_seek.reset();
  } else if (auto percent = slider_percent(x, track)) {
    // In seconds: 25 percent of a 215 s track is 53.75.
    pending_seek->target = track_length(panel_session.player) * *percent / 100.0;
  }
  cx.notify();
}

void MusicPanel::end_seek_drag(Cx& cx) {
  if (!pending_seek) return;
  // Read before the reset, because both the check and the target need pending_seek.
  const bool current = seek_still_current(*this);
  const double target = pending_seek->target;
  pending_seek.reset();
  if (current)
    if (auto refused = seek_to(target, cx)) notice = MusicError{std::move(*refused), false};
  cx.notify();
}

void MusicPanel::begin_volume_drag(SliderBounds track, float x, Cx& cx) {
  if (!volume_known() || is_action_in_flight() || closing) return;
  auto percent = slider_percent(x, track);
  // Without a usable pointer position the drag does not start, so pending_volume holds a value
  // whenever it is set.
  if (!percent) return;
  pending_volume = *percent;
  wanted_focus = focus_for("music.volume", cx).id();
  cx.notify();
}

void MusicPanel::move_volume_drag(SliderBounds track, float x, Cx& cx) {
  if (!pending_volume) return;
  // An unusable position keeps the last good value instead of ending the drag.
  if (auto percent = slider_percent(x, track)) pending_volume = *percent;
  cx.notify();
}

void MusicPanel::end_volume_drag(Cx& cx) {
  if (!pending_volume) return;
  const double value = *pending_volume;
  // The drag ends whatever set_volume answers; a refusal is shown as a notice and the dragged
  // value is not kept.
  pending_volume.reset();
  if (auto refused = set_volume(value, cx)) notice = MusicError{std::move(*refused), false};
  cx.notify();
}

void MusicPanel::focus_search(Cx& cx) {
  search_open = true;
  appearance_sheet_open = portal_open = false;
  panel_focus = 1;
  launcher_selection.reset();
  if (!panel_session.query.empty()) {
    // A query left from before is searched at once: the deadline is now, without the debounce used
    // for typing.
    search_deadline = now();
    arm_deadlines(cx);
  }
  if (query_field) wanted_focus = query_field->read(cx.app()).focus_handle().id();
  advance_list_generation(cx);
}

// Like the sidebar command in the window layout, but it never closes the sidebar when it is
// already in front.
void MusicPanel::show_library(Cx& cx) {
  if (closing) return;
  compact = false;
  close_search();
  search_open = false;
  appearance_sheet_open = portal_open = provider_menu_open = false;
  sidebar_open = true;
  panel_focus = 3;
  // The adapters are tested here because send_request would otherwise answer this automatic load
  // with a notice.
  if (adapters && panel_session.playlists.empty() && !panel_session.in_flight.contains(RequestKind::playlists))
    send_panel_request({.kind = K::library_playlists}, cx);
  focus_panel(cx);
  advance_list_generation(cx);
}

void open_appearance(MusicPanel& panel, Cx& cx) {
  if (panel.closing) return;
  panel.compact = false;
  panel.portal_open = panel.provider_menu_open = false;
  // The generation advances only when the sheet really opens; a repeated call just moves the focus
  // and redraws.
  const bool opened = !panel.appearance_sheet_open;
  panel.appearance_sheet_open = true;
  panel.wanted_focus = panel.focus.id();
  if (opened) panel.advance_list_generation(cx);
  else cx.notify();
}

void MusicPanel::open_provider_menu(Cx& cx) {
  if (closing) return;
  provider_menu_open = true;
  // Withdraws a waiting quick pick, which enter_mode would otherwise still send.
  launcher_recent_pending = false;
  launcher_selection.reset();
  cx.notify();
}

// Refuses while any request is in flight, not just an action.
std::optional<std::string> MusicPanel::set_volume(double value, Cx& cx) {
  // NaN needs its own test, since it is neither below 0 nor above 100.
  if (closing || request_in_flight() || std::isnan(value) || value < 0 || value > 100)
    return std::string(kVolumeRefused);
  const auto& player = panel_session.player;
  if (!player || !player->volumeAvailable.value_or(false)) return std::string(kNoVolumeControl);
  send_panel_request({.kind = K::volume, .number = value}, cx);
  return std::nullopt;
}

// Entry for actions that may bring a number. Volume and progress commands are handled here, and
// any other id goes to the router as a plain command, with its value left out.
std::optional<std::string> MusicPanel::perform_value_action(std::string_view id, semantic::ActionKind kind,
                                                            std::optional<double> value, Cx& cx) {
  const bool set = kind == semantic::ActionKind::SetValue;
  if (id == "volume.set") {
    // NaN is a number here: the volume's own rule refuses it with the 0 to 100 text.
    if (!set || !value) return std::string(kVolumeNeedsNumber);
    return set_volume(*value, cx);
  }
  // NaN stands for a missing value: the steps ignore it and seek.set refuses it. The id needs its
  // identity after a colon, so a bare seek.forward is refused on this path.
  if (id.starts_with("seek.")) return run_progress_action(id, value.value_or(std::nan("")), set, cx);
  return route_music_command(id, nullptr, cx);
}

std::string_view control_command(std::string_view payload) {
  if (payload.starts_with(kControlAction)) payload.remove_prefix(kControlAction.size());
  return payload;
}

// Runs an accessibility request only if the control was painted, is enabled and offered that
// action. The command comes from the painted action and not from the request, so the request
// cannot name one of its own.
std::optional<std::string> MusicPanel::perform_control_accessibility_action(std::string_view id,
                                                                            const accessibility::ActionRequest& request,
                                                                            glaze::Window* window, Cx& cx) {
  if (closing) return std::string(kClosing);
  const semantic::PaintedSemantics* painted = nullptr;
  // There is no early exit: when several painted entries share the key, the last one counts.
  if (semantic_scene)
    for (const auto& entry : semantic_scene->entries())
      if (entry.author_key == id && entry.painted) painted = &*entry.painted;
  if (!painted) return std::string(kControlGone);
  if (painted->disabled) return std::string(kControlDisabled);
  using semantic::ActionKind;
  // True when the request brings no argument. Focus and click are accepted only in this form.
  const bool bare = !request.text && !request.number && !request.selection;
  if (request.action == ActionKind::Focus) {
    if (!bare || !painted->focus_handle) return std::string(kControlUnsupported);
    if (window) window->focus(*painted->focus_handle);
    return std::nullopt;
  }
  std::optional<std::string> command;
  for (const auto& action : painted->actions)
    if (const auto* text = std::get_if<std::string>(&action.payload); action.kind == request.action && text)
      command = std::string(control_command(*text));
  // A number is let through to the value actions below; text and selections are refused for every
  // action.
  if (!command || command->empty() || request.text || request.selection) return std::string(kControlUnsupported);
  std::optional<std::string> refused;
  // A click that brings a number falls through to the refusal at the end.
  if (request.action == ActionKind::Click && bare) refused = route_music_command(*command, window, cx);
  else if (request.action == ActionKind::Increment || request.action == ActionKind::Decrement ||
           request.action == ActionKind::SetValue)
    refused = perform_value_action(*command, request.action, request.number, cx);
  else
    return std::string(kControlUnsupported);
  // Reached for refused commands too, while the returns above leave the panel untouched and need
  // no redraw.
  cx.notify();
  return refused;
}

}  // namespace halvo::ui::music
