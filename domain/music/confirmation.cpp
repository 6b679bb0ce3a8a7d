/*
 * Checks a music reply in two independent ways and holds small operations on the panel's state.
 * confirm_response compares the reply with the request that caused it, using shows_request where a
 * snapshot must prove the effect. validate_reply checks the contents against the provider's rules,
 * whatever the request was. The state functions share the pending slots and the choice between
 * playlist rows and general track rows.
 */
#include "domain/music/confirmation.h"

#include <cmath>
#include <type_traits>

namespace halvo::music {
namespace {

using K = MusicRequest::Kind;

// Playing needs a good snapshot of a running player, while a pause is judged by the state alone.
// Kinds without a visible effect count as shown.
bool shows_request(const MusicRequest& request, const Snapshot& s) {
  switch (request.kind) {
    case K::play: return s.ok && s.is_running() && s.is_playing();
    case K::pause: return s.state == PlaybackState::paused;
    case K::play_track: return s.ok && s.is_running() && s.is_playing() && s.spotifyUrl && *s.spotifyUrl == request.text;
    case K::volume: {
      if (!s.volume || std::isnan(*s.volume) || std::isnan(request.number)) return false;
      // The request is rounded first, so 49.6 becomes 50 and a reported volume from 49 to 51
      // confirms it.
      return std::fabs(*s.volume - std::round(request.number)) <= kVolumeConfirmTolerancePercent;
    }
    case K::shuffle: return s.shuffle == request.flag;
    case K::repeat: return s.repeat == request.flag;
    default: return true;
  }
}

}  // namespace

Result<MusicResponse> confirm_response(const MusicRequest& request, MusicResponse response) {
  // Points into response and is null when the reply holds another type.
  const auto* snapshot = std::get_if<Snapshot>(&response);
  switch (request.kind) {
    case K::control:
    case K::open:
    case K::open_fixed_progress:
    case K::play_pause:
    case K::next:
    case K::previous:
    case K::seek:
      // Any snapshot will do for these kinds; its contents are not compared with the request.
      if (snapshot) return response;
      return fail(std::string(kWrongResponseKind));
    case K::play_track:
      if (snapshot && shows_request(request, *snapshot)) return response;
      return fail(std::string(kTrackNotConfirmed));
    case K::play:
    case K::pause:
    case K::volume:
    case K::shuffle:
    case K::repeat:
      if (snapshot && shows_request(request, *snapshot)) return response;
      return fail(std::string(kStateNotConfirmed));
    case K::search:
    case K::recent:
    case K::more_tracks:
      if (std::holds_alternative<std::vector<Track>>(response)) return response;
      return fail(std::string(kWrongResponseKind));
    case K::library_tracks:
    case K::playlist_tracks:
      if (std::holds_alternative<std::vector<Track>>(response)) return response;
      // A plain list has no page number and is accepted above, but a numbered page must match:
      // page 2 does not answer a request for page 3.
      if (const auto* page = std::get_if<TracksPage>(&response); page && page->page == request.page) return response;
      return fail(std::string(kWrongResponseKind));
    case K::library_playlists:
      if (std::holds_alternative<std::vector<Playlist>>(response)) return response;
      if (const auto* page = std::get_if<PlaylistsPage>(&response); page && page->page == request.page) return response;
      return fail(std::string(kWrongResponseKind));
  }
  return fail(std::string(kWrongResponseKind));
}

// One bad entry fails the whole reply; no partial list is passed on.
Result<MusicResponse> validate_reply(MusicResponse response, PlaybackProvider provider) {
  auto tracks = [&](const std::vector<Track>& list) -> Status {
    for (const auto& track : list) HALVO_TRY_STATUS(validate_track_identity(provider, track));
    return {};
  };
  auto playlists = [&](const std::vector<Playlist>& list) -> Status {
    for (const auto& playlist : list) HALVO_TRY_STATUS(validate_playlist(provider, playlist));
    return {};
  };
  Status checked = std::visit(
      [&](const auto& reply) -> Status {
        using T = std::decay_t<decltype(reply)>;
        // The last branch takes what remains, now PlaylistsPage. A new alternative in
        // MusicResponse needs its own branch, or it fails to compile unless it has a fitting
        // playlists member.
        if constexpr (std::is_same_v<T, Snapshot>) return validate_snapshot(reply, provider);
        else if constexpr (std::is_same_v<T, std::vector<Track>>) return tracks(reply);
        else if constexpr (std::is_same_v<T, std::vector<Playlist>>) return playlists(reply);
        else if constexpr (std::is_same_v<T, TracksPage>) return tracks(reply.tracks);
        else return playlists(reply.playlists);
      },
      response);
  if (!checked) return fail(checked.error());
  return response;
}

void cancel_pending_except_action(MusicState& state) {
  // The action in flight stays: its delivery is uncertain until a response confirms it.
  std::erase_if(state.pending, [](const auto& entry) { return entry.first != kActionSlot; });
}

bool action_pending(const MusicState& state) { return state.pending.contains(kActionSlot); }

// Leaves track_rows and the other pending slots alone, so browse_tracks falls back to the rows
// shown before.
void close_playlist(MusicState& state) {
  state.pending.erase(kTracksSlot);
  state.selected_playlist.reset();
  state.playlist_rows.clear();
  state.playlist_has_more = false;
  state.playlist_details.reset();
}

// Returns a reference into state, so it must not outlive it. A selected playlist with no rows
// gives an empty list, not the general tracks.
const std::vector<Track>& browse_tracks(const MusicState& state) {
  return state.selected_playlist ? state.playlist_rows : state.track_rows;
}

}  // namespace halvo::music
