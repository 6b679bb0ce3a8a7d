#pragma once
// Whether the shown terminal session is running a command, read from its latest capture: the
// launcher preview stays shut over it, since Up and Down then belong to that command.

#include "jux/capture/capture_records.h"

namespace halvo::launcher_preview {

// A running session whose command record is ready and says a command started, runs or waits
// in the queue. No capture, an ended session or a record with an error: not busy.
inline bool terminal_command_busy(const jux::capture::CaptureSnapshot* capture) {
  if (!capture || capture->session.status != "Running" || !capture->command) return false;
  const auto& command = *capture->command;
  if (!command.ready || command.error) return false;
  using jux::capture::CommandPhase;
  if (command.queued > 0) return true;
  return command.phase == CommandPhase::running || command.phase == CommandPhase::awaiting_begin;
}

}  // namespace halvo::launcher_preview
