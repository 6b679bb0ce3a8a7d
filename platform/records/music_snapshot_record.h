#pragma once
// The JSON form of music::Snapshot: all 17 members always written, unknown values as null.

#include <string_view>
#include <type_traits>

#include "domain/music/snapshot.h"
#include "foundation/json/record.h"

namespace halvo::music {

constexpr auto json_table(std::type_identity<PlaybackState>) {
  using enum PlaybackState;
  return json::enumeration<PlaybackState>("PlaybackState",
                                          {{playing, "playing"}, {paused, "paused"}, {stopped, "stopped"}});
}

constexpr auto json_table(std::type_identity<Snapshot>) {
  using namespace json;
  using S = Snapshot;
  return record<S>("Snapshot", lenient, required("ok", &S::ok), optional("running", &S::running),
                   optional("state", &S::state), optional("title", &S::title), optional("artist", &S::artist),
                   optional("album", &S::album), optional("artworkUrl", &S::artworkUrl),
                   optional("spotifyUrl", &S::spotifyUrl), optional("durationMs", &S::durationMs),
                   optional("positionSeconds", &S::positionSeconds), optional("volume", &S::volume),
                   optional("volumeAvailable", &S::volumeAvailable), optional("shuffle", &S::shuffle),
                   optional("shuffleAvailable", &S::shuffleAvailable), optional("repeat", &S::repeat),
                   optional("repeatAvailable", &S::repeatAvailable), optional("error", &S::error));
}

// The snapshot as a JSON object whose 17 members keep the table's order, so that its text form
// lists the keys in that order; unknown values are null. Fails when a member cannot be written
// (text that is not UTF-8).
Result<json::Value> snapshot_object(const Snapshot& snapshot);

// "playing", "paused" or "stopped"; anything else is the unknown-variant error. The desktop
// player's state is read through it.
Result<PlaybackState> read_playback_state(std::string_view name);

}  // namespace halvo::music
