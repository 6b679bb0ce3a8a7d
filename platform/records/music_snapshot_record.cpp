/*
 * Turns a playback snapshot into a JSON object with a fixed key order, and reads player state
 * names, both through the header's tables.
 */
#include "platform/records/music_snapshot_record.h"

#include <array>

namespace halvo::music {

namespace {
// Only keys listed here reach the output; a new Snapshot member needs an entry here as well as in
// its table.
constexpr std::array<std::string_view, 17> kSnapshotKeys = {
    "ok",         "running",         "state",  "title",          "artist",  "album",
    "artworkUrl", "spotifyUrl",      "durationMs", "positionSeconds", "volume", "volumeAvailable",
    "shuffle",    "shuffleAvailable", "repeat", "repeatAvailable", "error"};
}  // namespace

Result<json::Value> snapshot_object(const Snapshot& snapshot) {
  const json::Value sorted = HALVO_TRY(json::to_value(snapshot));
  json::Value::Object members;
  members.reserve(kSnapshotKeys.size());
  for (std::string_view key : kSnapshotKeys) {
    const json::Value* value = sorted.find(key);
    members.push_back(json::Member{std::string(key), value ? *value : json::Value(nullptr)});
  }
  return json::Value::ordered_object(std::move(members));
}

Result<PlaybackState> read_playback_state(std::string_view name) {
  // Wrapping the name as a JSON string lets the enumeration table decide what is accepted.
  return json::decode_value<PlaybackState>(json::Value(name));
}

}  // namespace halvo::music
