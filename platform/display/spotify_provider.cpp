/*
 * Connects the Music Tools service to the Spotify client. A request's kind, a string, is
 * translated into a typed command, which the provider runs through the shared music command
 * executor with the adapters it owns. The adapters come from opening the private credential store
 * first and building the client on it, and a failure in either step is returned as text.
 */
#include "platform/display/spotify_provider.h"

#include "platform/accounts/credential_store.h"
#include "platform/music/music_tools.h"

namespace halvo::music_tools {
namespace {

using music::MusicRequest;
using K = MusicRequest::Kind;

// The request as the music subsystem's command; none for a kind it has no command for.
std::optional<MusicToolsCommand> command_of(const MusicToolsRequest& request) {
  // Builds the commands that carry a MusicRequest. The arguments fill its fields by position, so a
  // kind that needs only the flag must still pass the empty text and the zero before it.
  auto run = [](K kind, std::string text = {}, double number = 0, bool flag = false, std::uint32_t page = 0) {
    return MusicToolsCommand(RunRequest{MusicRequest{kind, std::move(text), number, flag, page}});
  };
  const std::string& kind = request.kind;
  // Only "liked", "playlists" and "playlist-tracks" use this. A missing value starts at 0; a value
  // of 50 is passed on as 50.
  auto offset = static_cast<std::uint32_t>(request.value.value_or(0));
  if (kind == "status") return run(K::control);
  if (kind == "open") return run(K::open);
  if (kind == "play") return run(K::play);
  if (kind == "pause") return run(K::pause);
  if (kind == "playpause") return run(K::play_pause);
  if (kind == "next") return run(K::next);
  if (kind == "previous") return run(K::previous);
  if (kind == "play-uri") return run(K::play_track, request.uri.value_or(""));
  if (kind == "volume") return run(K::volume, {}, request.value.value_or(0));
  if (kind == "seek") return run(K::seek, {}, request.value.value_or(0));
  // The numeric value serves as a switch here and for "repeat": 0 or no value is off, and any
  // other number, such as 1, is on.
  if (kind == "shuffle") return run(K::shuffle, {}, 0, request.value.value_or(0) != 0);
  if (kind == "repeat") return run(K::repeat, {}, 0, request.value.value_or(0) != 0);
  if (kind == "search") return run(K::search, request.query.value_or(""));
  if (kind == "recent") return run(K::recent);
  if (kind == "queue") return run(K::more_tracks);
  if (kind == "liked") return run(K::library_tracks, {}, 0, false, offset);
  if (kind == "playlists") return run(K::library_playlists, {}, 0, false, offset);
  if (kind == "playlist-tracks") return run(K::playlist_tracks, request.id.value_or(""), 0, false, offset);
  // A missing uri becomes an empty string and is passed on; absent fields are not rejected in this
  // function.
  if (kind == "saved-status") return MusicToolsCommand(ReadSaved{request.uri.value_or("")});
  // Both kinds share one command, whose flag is true for "like" and false for "unlike".
  if (kind == "like" || kind == "unlike") return MusicToolsCommand(SetSaved{request.uri.value_or(""), kind == "like"});
  if (kind == "create-playlist")
    return MusicToolsCommand(CreatePlaylist{request.name.value_or(""), request.description.value_or(""), request.uris});
  if (kind == "video") return MusicToolsCommand(VideoResolution{});
  // The comparisons are exact and case-sensitive, so "Play" ends up here and execute reports it as
  // unsupported. A new kind needs its own line above.
  return std::nullopt;
}

// Owns the adapters, and with them the Spotify client, for as long as the service holds the
// provider.
class SpotifyMusicToolsProvider final : public MusicToolsProvider {
 public:
  explicit SpotifyMusicToolsProvider(music::MusicAdapters adapters) : adapters_(std::move(adapters)) {}

  MusicResult<json::Value> execute(const MusicToolsRequest& request, const CancelFlag& cancel) override {
    // Translation comes first, so an unknown kind fails without reaching Spotify. The cancel flag
    // is passed on so that a running command can observe it.
    auto command = command_of(request);
    if (!command) return music::music_failure("Unsupported control action.");
    return execute_music_tools_command(adapters_.spotify, *command, *cancel, adapters_);
  }

 private:
  music::MusicAdapters adapters_;
};

}  // namespace

// Sets only the Spotify adapter; the other members of the result keep their defaults.
Result<music::MusicAdapters> open_spotify_adapters(const std::filesystem::path& secrets_directory) {
  auto store = PrivateCredentialStore::open(secrets_directory.native());
  if (!store) return fail(store.error().message);
  music::MusicAdapters adapters;
  auto client = spotify::SpotifyClient::create(*store);
  if (!client) return fail(client.error().message);
  adapters.spotify = std::move(*client);
  return adapters;
}

// Has the signature of MusicProviderFactory, so it can be given to the service as its provider
// factory; serve then calls it with the "secrets" folder under the state directory.
Result<std::shared_ptr<MusicToolsProvider>> make_spotify_provider(const std::filesystem::path& secrets_directory) {
  auto adapters = HALVO_TRY(open_spotify_adapters(secrets_directory));
  return std::shared_ptr<MusicToolsProvider>(std::make_shared<SpotifyMusicToolsProvider>(std::move(adapters)));
}

}  // namespace halvo::music_tools
