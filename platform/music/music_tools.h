#pragma once
// The Music Tools commands of the display helper: library reads, player control through the
// dispatcher, a track's saved state and new playlists, each answered with one JSON object.

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "platform/music/provider_dispatch.h"

namespace halvo::music_tools {

struct RunRequest {
  music::MusicRequest request;
};
struct ReadSaved {
  std::string uri;
};
struct SetSaved {
  std::string uri;
  bool saved = false;
};
struct CreatePlaylist {
  std::string name;
  std::string description;
  std::vector<std::string> uris;
};
struct VideoResolution {};
using MusicToolsCommand = std::variant<RunRequest, ReadSaved, SetSaved, CreatePlaylist, VideoResolution>;

inline constexpr std::string_view kUnexpectedReply = "The native player returned an unexpected reply.";
inline constexpr std::string_view kVideoResolution =
    "Music Tools video resolution and its native video owner are not integrated yet.";

music::MusicResult<json::Value> execute_music_tools_command(const std::shared_ptr<spotify::SpotifyClient>& client,
                                                            const MusicToolsCommand& command,
                                                            const std::atomic<bool>& cancel,
                                                            const music::MusicAdapters& adapters = {});

}  // namespace halvo::music_tools
