/*
 * Turns tracks into the command-line JSON. command_line_track checks a track and builds its value,
 * and command_line_tracks writes those values out key by key, returning the first error instead of
 * a partial array.
 */
#include "platform/spotify/track_form.h"

#include <cmath>

#include "foundation/json/writer.h"

namespace halvo::music {

Result<json::Value> command_line_track(const Track& track) {
  HALVO_TRY_STATUS(validate_track_identity(PlaybackProvider::spotify, track));
  // An absent duration counts as 0 and passes the checks below, which must come before the integer
  // cast because casting an out-of-range or non-finite double is undefined.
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
    // This list sets the output order. Each key must also be pushed by command_line_track, since
    // the result of find is dereferenced without a test.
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
