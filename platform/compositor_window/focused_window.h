#pragma once
// The desktop's focused window as the voice insertion and the tools ask for it: the process id
// of another application's focused window, and the check that a process id still names an
// external process of this user (its start ticks, compared again before acting).

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "foundation/result.h"
#include "platform/hyprland/client.h"
#include "platform/process_table/process_table.h"

namespace halvo::compositor_window {

// None when the compositor names no window of another process; "Hyprland returned an
// unreadable focused window." and the verification's messages otherwise.
inline Result<std::optional<std::uint32_t>> focused_window() {
  auto focused = hyprland::focused_window();
  if (auto* failed = std::get_if<hyprland::FocusFailed>(&focused)) return fail(failed->message);
  if (auto* found = std::get_if<hyprland::FoundWindow>(&focused)) return std::optional<std::uint32_t>(found->pid);
  return std::optional<std::uint32_t>();
}

inline Result<std::uint64_t> check_process_identity(pid_t pid) { return process_table::check_process_identity(pid); }

}  // namespace halvo::compositor_window
