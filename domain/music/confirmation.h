#pragma once
// A music request counts as delivered only when its response shows it: a pause by a paused
// player, a volume by the new volume, a page by that page. And the operations the music panel
// applies to the pending requests and track lists of a music state.

#include <variant>
#include <vector>

#include "domain/music/music.h"
#include "domain/music/snapshot.h"

namespace halvo::music {

inline constexpr std::string_view kTrackNotConfirmed =
    "The provider did not confirm playback of the selected track. Check the player before retrying.";
inline constexpr std::string_view kStateNotConfirmed =
    "The provider did not confirm the requested playback state or control value.";
inline constexpr std::string_view kWrongResponseKind = "Music returned the wrong response kind for this request.";
inline constexpr double kVolumeConfirmTolerancePercent = 1.0;

struct TracksPage {
  std::vector<Track> tracks;
  std::uint32_t page = 0;
};
struct PlaylistsPage {
  std::vector<Playlist> playlists;
  std::uint32_t page = 0;
};
using MusicResponse = std::variant<Snapshot, std::vector<Track>, std::vector<Playlist>, TracksPage, PlaylistsPage>;

// The response unchanged when it confirms the request; otherwise it is dropped for a message.
Result<MusicResponse> confirm_response(const MusicRequest& request, MusicResponse response);

// Every part of a provider's reply checked before it is applied: a snapshot by its sample
// checks, every track and playlist by the identity rules of the provider.
Result<MusicResponse> validate_reply(MusicResponse response, PlaybackProvider provider);

// The music panel's operations on the pending requests and lists of one of its states.
void cancel_pending_except_action(MusicState& state);
bool action_pending(const MusicState& state);
void close_playlist(MusicState& state);
const std::vector<Track>& browse_tracks(const MusicState& state);

}  // namespace halvo::music
