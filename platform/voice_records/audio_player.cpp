/*
 * Stops or checks the player process held in an optional slot. Both paths first ask, without
 * waiting, whether the child has exited, and store that exit so the child is reaped once. The
 * caller must hold the owner's lock, because the slot is read and emptied here without one.
 */
#include "platform/voice_records/audio_player.h"

#include <signal.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "platform/voice_records/voice_files.h"

namespace halvo::audio {

namespace {
// A killed player ends at once; the bound only keeps a wedged process from holding the owner.
constexpr auto kKillWait = std::chrono::milliseconds(5000);

// Reaps the player without waiting when it has exited; remembers the exit in the process.
Status poll_exit(PlayerProcess& player) {
  // A reaped pid must not be waited for again: the child is gone and the system may reuse the
  // number.
  if (player.exited) return {};
  auto exit = HALVO_TRY(wait_child(player.pid, std::chrono::milliseconds(0)));
  if (exit) player.exited = *exit;
  return {};
}
}  // namespace

std::string exit_text(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) return fmt::format("signal: {}", *exit.signal);
  return "unknown exit";
}

Result<std::optional<StoppedPlayer>> stop_player(std::optional<PlayerProcess>& slot) {
  if (!slot) return std::optional<StoppedPlayer>();
  // Empties the slot before a step can fail, so it stays empty even when stopping returns an
  // error.
  PlayerProcess player = std::move(*slot);
  slot.reset();
  HALVO_TRY_STATUS(poll_exit(player));
  StoppedPlayer out{player.pid, player.audio, {}, false};
  if (player.exited) {
    if (!player.exited->success())
      return fail(fmt::format("The audio player failed before Stop: {}",
                              player.exited->exit_code ? fmt::format("{}", *player.exited->exit_code)
                                                       : exit_text(*player.exited)));
    out.exit = *player.exited;
    return std::optional<StoppedPlayer>(std::move(out));
  }
  // ESRCH means that the process no longer exists, which is no failure here; the wait below still
  // collects the exit.
  if (::kill(player.pid, SIGKILL) != 0 && errno != ESRCH)
    return fail(fmt::format("Could not stop the audio player: {}.", voice::os_error_text(errno)));
  auto exit = HALVO_TRY(wait_child(player.pid, kKillWait));
  if (!exit) return fail("The audio player did not stop after it was killed.");
  out.exit = *exit;
  out.killed = true;
  return std::optional<StoppedPlayer>(std::move(out));
}

Result<std::optional<StoppedPlayer>> check_player(std::optional<PlayerProcess>& slot) {
  if (!slot) return std::optional<StoppedPlayer>();
  // On an error the player stays in the slot, unlike in stop_player.
  HALVO_TRY_STATUS(poll_exit(*slot));
  if (!slot->exited) return std::optional<StoppedPlayer>();
  // A player that exited with a failure code is returned like others, and the caller judges the
  // exit.
  StoppedPlayer out{slot->pid, slot->audio, *slot->exited, false};
  slot.reset();
  return std::optional<StoppedPlayer>(std::move(out));
}

}  // namespace halvo::audio
