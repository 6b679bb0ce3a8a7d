#pragma once
// The command-line track form of the display helper's Spotify commands: each track an object
// of uri, title, artist, album, artworkUrl and an integer durationMs, in that order.

#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "platform/records/music_records.h"

namespace halvo::music {

inline constexpr std::string_view kInvalidIntegerDuration = "Spotify returned an invalid integer track duration";

// The tracks as a JSON array of {uri, title, artist, album, artworkUrl, durationMs} with an
// integer duration. The first track that fails its checks ends the output with its message.
Result<std::string> command_line_tracks(const std::vector<Track>& tracks);
// One track in that form, as a JSON value.
Result<json::Value> command_line_track(const Track& track);

}  // namespace halvo::music
