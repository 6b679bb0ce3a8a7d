// Request jobs and their results: a job runs the provider call on the background executor and
// posts its outcome; the drain on the main thread accepts an outcome only while it answers the
// in-flight entry it was sent for, and applies it to its session. Debounced searches fire here.

#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "domain/music/confirmation.h"
#include "ui/music/music_panel.h"

namespace halvo::ui::music {

using K = hm::MusicRequest::Kind;

namespace {

// Gives the permit back when the job ends, whatever happens to its result.
struct Permit {
  std::shared_ptr<std::atomic<std::uint32_t>> permits;
  explicit Permit(std::shared_ptr<std::atomic<std::uint32_t>> p) : permits(std::move(p)) {}
  // A copy would return the same permit twice.
  Permit(const Permit&) = delete;
  ~Permit() {
    if (permits) permits->fetch_sub(1);
  }
};

// Every field is compared, because two requests of one kind can differ in the page or the number
// alone. A NaN number equals nothing, itself included.
bool same_request(const hm::MusicRequest& a, const hm::MusicRequest& b) {
  if (a.kind != b.kind || a.text != b.text || a.flag != b.flag || a.page != b.page) return false;
  if (std::isnan(a.number) || std::isnan(b.number)) return false;
  return a.number == b.number;
}

// The session id rules out a session replaced by set_provider, and the request id rules out an
// earlier request of the same kind.
bool matches(const PendingRequest& a, const PendingRequest& b) {
  return a.session_id == b.session_id && a.request_id == b.request_id && a.playback_id == b.playback_id &&
         a.provider == b.provider && a.kind == b.kind && same_request(a.request, b.request);
}

// Builds a copy for the checks in apply_result, which still needs the original reply afterwards:
// the next offset of a page is not passed on here.
hm::MusicResponse as_response(const hm::MusicReply& reply) {
  return std::visit(
      [](const auto& value) -> hm::MusicResponse {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, hm::TrackPage>) return hm::TracksPage{value.tracks, value.offset};
        else if constexpr (std::is_same_v<T, hm::PlaylistPage>) return hm::PlaylistsPage{value.playlists, value.offset};
        else return value;
      },
      reply);
}

std::string key_of(const hm::Track& t) { return t.uri; }
std::string key_of(const hm::Playlist& p) { return p.id; }

// A later page merged into `rows`: repeated keys skipped; false (rows untouched) when the
// 2,000-row limit would be passed.
template <class Row>
bool merge_page(std::vector<Row>& rows, const std::vector<Row>& page) {
  std::vector<Row> merged = rows;
  // Keys are added as rows are, so a repeat inside the page is caught as well as one already
  // listed.
  std::unordered_set<std::string> keys;
  for (const auto& row : merged) keys.insert(key_of(row));
  for (const auto& row : page) {
    if (keys.contains(key_of(row))) continue;
    // Tested after the repeat check, so a page of known rows succeeds even on a full list. With
    // 1,999 rows and two new ones, the first fits, the second returns false and neither is kept.
    if (merged.size() >= kRowLimit) return false;
    keys.insert(key_of(row));
    merged.push_back(row);
  }
  rows = std::move(merged);
  return true;
}

}  // namespace

// Works in two stages: the provider call runs on the background executor, then a coroutine awaits
// it and hands the outcome to the panel. Nothing in the first stage touches the panel.
void MusicPanel::start_job(std::uint8_t which, const PendingRequest& pending, std::shared_ptr<std::atomic<bool>> cancel,
                           Cx& cx) {
  // Permit can be neither copied nor moved, so the job shares it through a pointer. If the job is
  // dropped without running, destroying the lambda still gives the permit back.
  auto permit = std::make_shared<Permit>(request_permits);
  auto job = cx.app().background_executor().spawn(
      [adapters = adapters, dispatcher = dispatcher, pending, cancel, permit]() mutable {
        std::optional<hm::MusicResult<hm::MusicReply>> outcome;
        if (dispatcher) outcome = dispatcher(*adapters, pending.provider, pending.request, *cancel);
        // An empty outcome is turned into a failure so that the request is answered and its
        // in-flight entry can be cleared. Without that, the kind would look busy from then on.
        if (!outcome) outcome = hm::music_failure(kNoOutcome, is_playback_action(pending.request));
        // Given back before the outcome travels to the panel, so the next request need not wait
        // for the drain.
        permit.reset();
        return std::move(*outcome);
      });
  // The panel is held weakly, so a slow provider call does not keep it alive.
  cx.spawn([job = std::move(job), pending, which](glaze::WeakEntity<MusicPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto outcome = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](MusicPanel& panel, Cx& pcx) {
          panel.results.push_back(MusicResultMessage{std::move(outcome), pending, which});
          panel.drain_music_results(pcx);
        });
      });
    })
      .detach();
}

void MusicPanel::drain_music_results(Cx& cx) {
  // Collected over the whole queue, so the aurora and the meter are refreshed once however many
  // results changed the player.
  bool player_changed = false;
  while (!results.empty()) {
    // Moved out of the queue before it is applied, so applying it holds no reference into the
    // vector.
    MusicResultMessage message = std::move(results.front());
    results.erase(results.begin());
    apply_result(std::move(message), player_changed, cx);
  }
  if (player_changed) {
    aurora_stale = true;
    sync_meter();
  }
}

// Drops an outcome that no longer answers its entry, checks the rest, stores it in its session and
// then updates what the whole panel shares: artwork, selections and list generation.
void MusicPanel::apply_result(MusicResultMessage message, bool& player_changed, Cx& cx) {
  MusicSession& s = session(message.session);
  if (!message.outcome && window_layout) {
    auto& text = message.outcome.error().message;
    // The comparison is exact, so a provider message with any other wording is shown as it came.
    if (text == "Connect Spotify in Music settings first.") text = "Connect Spotify to search your music.";
    else if (text == "Apple Music cannot connect with this candidate's bundle registration. Restore the MusicKit "
                     "service registration before retrying.")
      text = "Apple Music is unavailable in this build.";
  }
  const PendingRequest& got = message.pending;
  if (got.provider != s.provider || got.session_id != s.session_id) return;
  auto entry = s.in_flight.find(got.kind);
  // The entry may by now belong to a newer request of the same kind. In that case it must stay, or
  // the newer answer would be refused.
  if (entry == s.in_flight.end() || !matches(entry->second, got)) return;
  // Removed before the reply is checked, so an invalid reply frees the kind as well.
  s.in_flight.erase(entry);
  s.pending.erase(slot_of(got.kind));
  // A status read that an action overtook describes an older player. If it left with playback id 7
  // and an action has since moved the session to 8, the reading is dropped; its entry is already
  // gone, so the poll can ask again.
  if (got.kind == RequestKind::status && (s.playback_id != got.playback_id || s.in_flight.contains(RequestKind::action)))
    return;

  hm::MusicResult<hm::MusicReply> outcome = std::move(message.outcome);
  if (outcome) {
    // Both checks work on the copy. A reply that fails either one becomes an ordinary failure and
    // takes the same path as a provider error.
    auto checked = hm::validate_reply(as_response(*outcome), s.provider);
    if (!checked) outcome = hm::music_failure(checked.error().message);
    else if (auto confirmed = hm::confirm_response(got.request, std::move(*checked)); !confirmed)
      outcome = hm::music_failure(confirmed.error().message);
  }
  // A plain list answering a paged read is that read's page, with nothing after it.
  if (outcome) {
    // The requested page becomes the offset, which decides below between replacing and merging. A
    // plain list answering page 100 is merged into the rows and marks the list as having no more.
    if (auto* tracks = std::get_if<std::vector<hm::Track>>(&*outcome);
        tracks && (got.request.kind == K::library_tracks || got.request.kind == K::playlist_tracks))
      outcome = hm::MusicReply(hm::TrackPage{std::move(*tracks), 0, std::nullopt, got.request.page});
    else if (auto* lists = std::get_if<std::vector<hm::Playlist>>(&*outcome);
             lists && got.request.kind == K::library_playlists)
      outcome = hm::MusicReply(hm::PlaylistPage{std::move(*lists), 0, std::nullopt, got.request.page});
  }
  // A list error stays with its list, while search, status and action failures share player_error.
  const auto error_slot = [&]() -> std::optional<MusicError>& {
    switch (got.kind) {
      case RequestKind::tracks:
      case RequestKind::playlist_tracks: return s.tracks_error;
      case RequestKind::playlists: return s.playlists_error;
      default: return s.player_error;
    }
  };
  bool snapshot_ok = false;
  if (!outcome) {
    const auto& failure = outcome.error();
    // Once set it is kept: a later failure that changed nothing must not hide an earlier one that
    // might have.
    mutation_may_have_applied = mutation_may_have_applied || failure.mutation_may_have_applied;
    error_slot() = MusicError{failure.message, failure.mutation_may_have_applied};
    // A failed action (Open Spotify, Play, …) is also said where the user acted: as the player
    // error alone the next status read, at most 2 s later, would clear it before it was read.
    if (got.kind == RequestKind::action) notice = MusicError{failure.message, failure.mutation_may_have_applied};
    // After a failed status read the last known state can no longer be shown as current. A failed
    // action leaves the player as it was.
    if (got.kind == RequestKind::status) s.player.reset();
  } else {
    std::visit(
        [&](auto& reply) {
          using T = std::decay_t<decltype(reply)>;
          if constexpr (std::is_same_v<T, hm::Snapshot>) {
            // Has to run before the player is overwritten, since it compares the old state with
            // the new. The launcher's player is left out because pod_activity reads the panel's.
            if (&s == &panel_session) note_playback(s.player, reply, now());
            s.player = std::move(reply);
            s.player_error.reset();
            snapshot_ok = true;
          } else if constexpr (std::is_same_v<T, std::vector<hm::Track>>) {
            // One reply type serves three lists, so the request's kind picks the destination.
            if (got.kind == RequestKind::search) {
              s.search_rows = std::move(reply);
              s.player_error.reset();
            } else if (got.kind == RequestKind::playlist_tracks) {
              s.playlist_rows = std::move(reply);
              s.tracks_error.reset();
            } else {
              s.track_rows = std::move(reply);
              s.tracks_error.reset();
            }
          } else if constexpr (std::is_same_v<T, std::vector<hm::Playlist>>) {
            s.playlists = std::move(reply);
            s.playlists_error.reset();
          } else if constexpr (std::is_same_v<T, hm::TrackPage>) {
            // The next offset is stored even when the merge below is refused. The tracks.more
            // command is then held back by row_limit_reached, which looks at the error.
            const bool playlist = got.kind == RequestKind::playlist_tracks;
            auto& rows = playlist ? s.playlist_rows : s.track_rows;
            const MusicPage next{reply.next_offset.has_value(), reply.next_offset.value_or(0)};
            if (playlist) {
              s.playlist_has_more = next.has_next;
              s.playlist_next_offset = next.next_offset;
            } else {
              s.tracks_page = next;
            }
            // Offset 0 is a first page and replaces the rows; any other offset adds to them.
            if (reply.offset == 0) {
              rows = std::move(reply.tracks);
              s.tracks_error.reset();
            } else if (merge_page(rows, reply.tracks)) {
              s.tracks_error.reset();
            } else {
              s.tracks_error = MusicError{std::string(kRowLimitText), false};
            }
          } else if constexpr (std::is_same_v<T, hm::PlaylistPage>) {
            // Same rule as for tracks: offset 0 replaces the list and later pages are merged.
            s.playlists_page = MusicPage{reply.next_offset.has_value(), reply.next_offset.value_or(0)};
            if (reply.offset == 0) {
              s.playlists = std::move(reply.playlists);
              s.playlists_error.reset();
            } else if (merge_page(s.playlists, reply.playlists)) {
              s.playlists_error.reset();
            } else {
              s.playlists_error = MusicError{std::string(kRowLimitText), false};
            }
          }
        },
        *outcome);
  }
  // The entry matched, so a flag under this key is this request's own. For an action there is
  // none, and the erase does nothing.
  cancel_flags.erase({message.session, got.kind});
  if (message.session == 0) {
    if (snapshot_ok && !s.player_error) {
      // The starting point for estimated_position, so it moves only together with a confirmed
      // player.
      status_received_at = now();
      // Artwork is fetched only for a player someone can see.
      if (panel_shown) request_artwork(cx);
      player_changed = true;
    } else if (got.kind == RequestKind::status) {
      reset_artwork();
      player_changed = true;
    }
  } else {
    if (got.kind == RequestKind::search || got.kind == RequestKind::tracks) {
      if (launcher_search_started_at) launcher_latency = now() - *launcher_search_started_at;
      else launcher_latency.reset();
    }
    const auto& rows = launcher_rows();
    // The list may have become shorter: selection 7 over 5 rows becomes 4. The empty case is
    // separate because size() - 1 would wrap around to a huge index.
    if (launcher_selection) launcher_selection = rows.empty() ? 0 : std::min(*launcher_selection, rows.size() - 1);
    if (outcome && got.request.kind == K::play_track) {
      // A launcher playback becomes the panel's playback, so the panel has to be on the same
      // provider. The switch replaces panel_session, while s still refers to the launcher's
      // session.
      if (panel_session.provider != hm::PlaybackProvider::spotify) {
        auto switched = set_provider(hm::PlaybackProvider::spotify);
        if (!switched) {
          // The track was already started when the switch is refused, hence the true for a change
          // that may have applied.
          notice = MusicError{switched.error().message, true};
          mutation_may_have_applied = true;
          cx.notify();
          return;
        }
      }
      if (auto* snapshot = std::get_if<hm::Snapshot>(&*outcome)) {
        note_playback(panel_session.player, *snapshot, now());
        panel_session.player = *snapshot;
      }
      else panel_session.player.reset();
      status_received_at = now();
      request_artwork(cx);
      launcher_recent_pending = false;
      cx.emit(MusicPanelEvent{MusicPanelRequest::OpenPlayer});
      player_changed = true;
    }
  }
  // Looked up after the session was written, so the selection is clamped to the rows that will now
  // be shown.
  const auto& shown = visible_rows();
  if (panel_selection) panel_selection = shown.empty() ? 0 : std::min(*panel_selection, shown.size() - 1);
  if (list_generation != std::numeric_limits<std::uint64_t>::max()) ++list_generation;
  cx.notify();
}

void MusicPanel::run_deadlines(Cx& cx) {
  const auto at = now();
  const bool usable = visible && !closing && adapters;
  // Each deadline is cleared before its search is sent, so it cannot fire a second time. The
  // panel's search also needs the panel to be shown.
  if (usable && launcher_search_deadline && *launcher_search_deadline <= at) {
    launcher_search_deadline.reset();
    send_launcher_request({.kind = K::search, .text = trim_query(launcher_session.query)}, cx);
  }
  if (usable && panel_shown && search_deadline && *search_deadline <= at) {
    search_deadline.reset();
    send_panel_request({.kind = K::search, .text = trim_query(panel_session.query)}, cx);
  }
  // One of the two deadlines may still lie ahead, and the sleeper that led here is used up.
  arm_deadlines(cx);
}

// Keeps one sleeper for the nearer of the two deadlines: with the launcher due in 300 ms and the
// panel in 120 ms, it wakes after 120. Call it after setting a deadline, or nothing will wake for
// it.
void MusicPanel::arm_deadlines(Cx& cx) {
  std::optional<Clock::time_point> next;
  if (visible && !closing && adapters) {
    if (launcher_search_deadline) next = launcher_search_deadline;
    if (panel_shown && search_deadline && (!next || *search_deadline < *next)) next = search_deadline;
  }
  if (!next) {
    deadline_task.reset();
    return;
  }
  // A deadline already past gives a wait of zero rather than a negative one.
  const auto wait = std::max(Clock::duration::zero(), *next - now());
  auto background = cx.app().background_executor();
  // Re-arming replaces the earlier sleeper: only the newest deadline wakes the panel.
  deadline_task = cx.spawn([background, wait](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    // The extra millisecond covers what the cast cuts off. Waking slightly early would find the
    // deadline not yet due and only arm again.
    co_await background.timer(std::chrono::duration_cast<glaze::Duration>(wait) + std::chrono::milliseconds(1));
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MusicPanel& panel, Cx& pcx) {
        // run_deadlines ends in arm_deadlines, which resets or replaces deadline_task. Left in
        // place, the running coroutine would be destroyed in the middle of its own work.
        auto self = std::move(panel.deadline_task);  // this task: kept alive until it returns
        panel.run_deadlines(pcx);
        // If a new sleeper was armed it keeps the slot and this task is detached to finish alone;
        // otherwise this one goes back into the slot.
        if (!panel.deadline_task) panel.deadline_task = std::move(self);
        else if (self) std::move(*self).detach();
      });
    });
  });
}

// Only state and title count, so a new volume or position is no change. A missing earlier snapshot
// compares as two empty values, so the first snapshot with a state or a title does count.
void MusicPanel::note_playback(const std::optional<hm::Snapshot>& before, const hm::Snapshot& after,
                               Clock::time_point at) {
  const auto playback = [](const std::optional<hm::Snapshot>& s) {
    return s ? std::pair(s->state, s->title) : std::pair(std::optional<hm::PlaybackState>(), std::optional<std::string>());
  };
  if (playback(before) == playback(std::optional(after))) return;
  last_playback_change = at;
  // True while the new state is playing; pod_activity reads it in that sense.
  pod_quiet = after.state == hm::PlaybackState::playing;
}

MusicPanel::PodActivity MusicPanel::pod_activity(Clock::time_point now) const {
  const auto& player = panel_session.player;
  if (!player || !compact || closing || !connected || !player->state || !last_playback_change) return PodActivity::none;
  // Exactly 6 s still counts; a moment past it does not.
  if (now - *last_playback_change > std::chrono::seconds(6)) return PodActivity::none;
  return pod_quiet ? PodActivity::playing : PodActivity::paused_or_stopped;
}

}  // namespace halvo::ui::music
