#include "platform/music/music_records.h"

#include <cmath>

#include "foundation/json/writer.h"

namespace halvo::music {

MusicFailure MusicFailure::make(std::string_view text, bool mutation_may_have_applied) {
  MusicFailure failure;
  failure.mutation_may_have_applied = mutation_may_have_applied;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kMaxFailureCharacters;) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F ||
                   (byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!control) failure.message.append(text.substr(i, length));
    if (!control) ++characters;
    i += length;
  }
  return failure;
}

bool parse_track_uri(std::string_view text) {
  constexpr std::string_view prefix = "spotify:track:";
  if (!text.starts_with(prefix) || text.size() != prefix.size() + 22) return false;
  for (char c : text.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

Result<json::Value> command_line_track(const Track& track) {
  HALVO_TRY_STATUS(validate_track_identity(PlaybackProvider::spotify, track));
  double duration = track.durationMs.value_or(0.0);
  // 2^63: the first value that no longer fits a signed 64-bit integer.
  if (!std::isfinite(duration) || duration < 0.0 || duration >= 9223372036854775808.0 ||
      std::trunc(duration) != duration)
    return fail(std::string(kInvalidIntegerDuration));
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  // Value objects sort their keys, so the command-line order is kept by writing by hand below.
  json::Value::Object members;
  members.push_back({"uri", json::Value(track.uri)});
  members.push_back({"title", json::Value(track.title)});
  members.push_back({"artist", json::Value(track.artist)});
  members.push_back({"album", optional_text(track.album)});
  members.push_back({"artworkUrl", optional_text(track.artworkUrl)});
  members.push_back({"durationMs", json::Value(static_cast<std::int64_t>(duration))});
  return json::Value::object(std::move(members));
}

Result<std::string> command_line_tracks(const std::vector<Track>& tracks) {
  json::Writer writer;
  writer.begin_array();
  for (const Track& track : tracks) {
    json::Value value = HALVO_TRY(command_line_track(track));
    writer.begin_object();
    for (std::string_view key : {"uri", "title", "artist", "album", "artworkUrl", "durationMs"}) {
      writer.key(key);
      writer.value(*value.find(key));
    }
    writer.end_object();
  }
  writer.end_array();
  return std::move(writer).finish();
}

}  // namespace halvo::music
