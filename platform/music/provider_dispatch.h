#pragma once
// The one entry through which a music request reaches a provider: the Spotify Web API client
// for library reads, the desktop player for Spotify playback, the Apple Music command, or a
// refusal for providers that are not connected. Every reply is checked before it returns.

#include <atomic>
#include <memory>

#include "platform/music_mpris/desktop_control.h"
#include "platform/records/music_records.h"
#include "platform/spotify/spotify_client.h"

namespace halvo::music {

inline constexpr std::string_view kConnectSpotify = "Connect Spotify to read your music library.";

struct MusicAdapters {
  std::shared_ptr<spotify::SpotifyClient> spotify;  // none when no client could be built
  mpris::DesktopControlConfiguration desktop;
};

MusicResult<MusicReply> run_provider_request(const MusicAdapters& adapters, PlaybackProvider provider,
                                             const MusicRequest& request, const std::atomic<bool>& cancel);

}  // namespace halvo::music
