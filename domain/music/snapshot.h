#pragma once
// The state of the provider's player after one read, and the checks a snapshot passes before
// it reaches the music views.

#include <optional>
#include <string>

#include "domain/music/music.h"
#include "foundation/result.h"

namespace halvo::music {

enum class PlaybackState : std::uint8_t { playing = 0, paused = 1, stopped = 2 };

inline constexpr double kMaxPositionSeconds = 86'400.0;
inline constexpr std::string_view kRequestNotCompleted = "Music could not complete that request.";
inline constexpr std::string_view kInvalidSample = "Music returned an invalid playback sample.";

struct Snapshot {
  bool ok = false;
  std::optional<bool> running;
  std::optional<PlaybackState> state;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> artworkUrl;
  std::optional<std::string> spotifyUrl;
  std::optional<double> durationMs;
  std::optional<double> positionSeconds;
  std::optional<double> volume;
  std::optional<bool> volumeAvailable;
  std::optional<bool> shuffle;
  std::optional<bool> shuffleAvailable;
  std::optional<bool> repeat;
  std::optional<bool> repeatAvailable;
  std::optional<std::string> error;

  bool is_running() const { return running.value_or(false); }
  bool is_playing() const { return state == PlaybackState::playing; }
};

Status validate_snapshot(const Snapshot& snapshot, PlaybackProvider provider);

// The position `elapsed_seconds` after the snapshot was taken, within the track.
double playback_position_at(const Snapshot& snapshot, double elapsed_seconds);

}  // namespace halvo::music
