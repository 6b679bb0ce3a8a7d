#pragma once
// The one note-audio player process of a document panel and the owner that guards it. Every
// play and stop request takes the next generation; a job acts only while its generation is still
// the newest, under the owner's lock, so a play and a stop never overlap and the latest request
// wins. Stopping kills and waits while the lock is held.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/child_process.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"

namespace halvo::audio {

inline constexpr std::string_view kPlayerOwnerUnavailable = "The Notes audio player owner is unavailable.";

// A started player child: its process, the audio it plays, and its exit once it was reaped.
struct PlayerProcess {
  pid_t pid = -1;
  std::filesystem::path audio;
  std::optional<ChildExit> exited;
};

// What a stop or an exit check took out of the slot.
struct StoppedPlayer {
  pid_t pid = -1;
  std::filesystem::path audio;
  ChildExit exit;
  bool killed = false;
};

// Shared by the panel, its stop jobs and the playback jobs. `slot` is guarded by `lock`;
// `generation` and `playback_wanted` are atomics read under it by the jobs.
struct PlayerOwner {
  PoisonableMutex lock;
  std::optional<PlayerProcess> slot;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> playback_wanted{false};
};
using SharedPlayerOwner = std::shared_ptr<PlayerOwner>;

// AudioPlayer::stop with the owner's lock held: takes the player out of the slot. None when the
// slot was empty; the player's details when it had exited with code 0 or was killed and waited
// for; "The audio player failed before Stop: {code}" when it had exited with another code.
Result<std::optional<StoppedPlayer>> stop_player(std::optional<PlayerProcess>& slot);

// The non-blocking exit check of the player in the slot (lock held): none while it runs (or
// with no player); its details once it exited, taken out of the slot.
Result<std::optional<StoppedPlayer>> check_player(std::optional<PlayerProcess>& slot);

// The text of an exit for the status line ("exit status: 3", "signal: 9").
std::string exit_text(const ChildExit& exit);

}  // namespace halvo::audio
