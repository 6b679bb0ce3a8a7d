#pragma once
// The Apple Music provider: each request becomes the native MusicKit player's JSON command,
// and on this operating system, which has no such player, every command ends with a fixed
// failure that changed nothing.

#include <atomic>

#include "foundation/json/value.h"
#include "platform/records/music_records.h"

namespace halvo::apple_music {

inline constexpr std::string_view kNoVolume = "Apple Music does not expose an application volume control.";
inline constexpr std::string_view kNoProvider =
    "The native MusicKit player is available on macOS 14 or newer. This operating system has no working Apple "
    "Music provider yet.";

music::MusicResult<json::Value> encode_native_command(const music::MusicRequest& request);
music::MusicResult<music::MusicReply> run_native_command(json::Value command, const std::atomic<bool>& cancel);

}  // namespace halvo::apple_music
