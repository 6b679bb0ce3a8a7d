/*
 * Checks a player snapshot before use and estimates the position some seconds after it was taken.
 * Absent optional fields pass validation, but an absent duration pins the estimate to 0.
 */
#include "domain/music/snapshot.h"

#include <algorithm>
#include <cmath>

namespace halvo::music {
namespace {

bool fits(const std::optional<std::string>& text) { return !text || text->size() <= kMaxReturnedTextBytes; }
// Both ends are inclusive, and NaN and infinity fail.
bool in_range(const std::optional<double>& value, double low, double high) {
  return !value || (std::isfinite(*value) && *value >= low && *value <= high);
}

}  // namespace

Status validate_snapshot(const Snapshot& snapshot, PlaybackProvider provider) {
  // A failed read carries its own error text, and its other fields are not examined.
  if (!snapshot.ok) return fail(snapshot.error.value_or(std::string(kRequestNotCompleted)));
  bool valid = true;
  if (snapshot.spotifyUrl && !snapshot.spotifyUrl->empty()) valid = is_track_identity(provider, *snapshot.spotifyUrl);
  valid = valid && (!snapshot.durationMs || (std::isfinite(*snapshot.durationMs) && *snapshot.durationMs >= 0.0));
  valid = valid && in_range(snapshot.positionSeconds, 0.0, kMaxPositionSeconds);
  valid = valid && in_range(snapshot.volume, 0.0, kMaxVolumePercent);
  valid = valid && fits(snapshot.title) && fits(snapshot.artist) && fits(snapshot.album) &&
          fits(snapshot.artworkUrl) && fits(snapshot.error);
  if (!valid) return fail(std::string(kInvalidSample));
  return {};
}

double playback_position_at(const Snapshot& snapshot, double elapsed_seconds) {
  double position = snapshot.positionSeconds.value_or(0.0);
  if (snapshot.ok && snapshot.is_running() && snapshot.is_playing() && std::isfinite(elapsed_seconds))
    position += std::max(elapsed_seconds, 0.0);
  position = std::max(position, 0.0);
  // Milliseconds become seconds: at 30 s with 500 s elapsed, a 200000 ms track stops at 200.
  double end = snapshot.durationMs ? std::max(*snapshot.durationMs / 1000.0, 0.0) : 0.0;
  return std::min(position, end);
}

}  // namespace halvo::music
