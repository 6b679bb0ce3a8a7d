/*
 * Turns a music request into the JSON command of the native player, and answers commands with a
 * fixed failure. The encoder picks the action name by request kind and adds the fields which that
 * kind needs. The runner takes the finished command but looks only at the cancel flag, so
 * cancellation is reported ahead of the missing provider. No state is kept between calls.
 */
#include "platform/apple_music/apple_music.h"

namespace halvo::apple_music {

music::MusicResult<json::Value> encode_native_command(const music::MusicRequest& request) {
  using K = music::MusicRequest::Kind;
  // Indexed by the numeric value of Kind, so the names must stay in the enum's order. The null
  // slot is volume's, which is why volume has to return before the lookup.
  static constexpr const char* kActions[] = {"status", "open", "authorize", "play", "pause", "playpause", "next",
                                             "previous", "play-uri", nullptr, "seek", "shuffle", "repeat", "search",
                                             "recent", "liked", "playlists", "playlist-tracks", "queue"};
  if (request.kind == K::volume) return music::music_failure(kNoVolume);
  json::Value::Object members;
  members.push_back({"action", json::Value(kActions[static_cast<std::size_t>(request.kind)])});
  switch (request.kind) {
    case K::play_track: members.push_back({"uri", json::Value(request.text)}); break;
    case K::seek: members.push_back({"value", json::Value(request.number)}); break;
    case K::shuffle:
    case K::repeat: members.push_back({"value", json::Value(request.flag)}); break;
    case K::search: members.push_back({"query", json::Value(request.text)}); break;
    case K::library_tracks:
    case K::library_playlists: members.push_back({"value", json::Value(request.page)}); break;
    case K::playlist_tracks:
      members.push_back({"id", json::Value(request.text)});
      members.push_back({"value", json::Value(request.page)});
      break;
    default: break;
  }
  return json::Value::object(std::move(members));
}

music::MusicResult<music::MusicReply> run_native_command(json::Value command, const std::atomic<bool>& cancel) {
  json::Value dropped = std::move(command);
  if (auto cancelled = music::music_tools::cancelled_failure(cancel.load(), false)) return std::unexpected(*cancelled);
  return music::music_failure(kNoProvider);
}

}  // namespace halvo::apple_music
