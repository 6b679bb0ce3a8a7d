#pragma once
// The Spotify music provider of the display helper over the private credential store in a
// "secrets" folder: the Music Tools requests as the music subsystem's commands, and the
// helper's own music commands (play a track, a page of tracks).

#include <filesystem>
#include <memory>

#include "foundation/result.h"
#include "platform/display/music_tools.h"
#include "platform/music/provider_dispatch.h"

namespace halvo::music_tools {

// Opens the credential store in `secrets_directory` and builds the Spotify client on it.
Result<music::MusicAdapters> open_spotify_adapters(const std::filesystem::path& secrets_directory);

Result<std::shared_ptr<MusicToolsProvider>> make_spotify_provider(const std::filesystem::path& secrets_directory);

}  // namespace halvo::music_tools
