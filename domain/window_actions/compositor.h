#pragma once
// What the window actions ask the Hyprland compositor through "hyprctl": its displays'
// work areas, and (once per process) whether it draws square window corners.

#include <chrono>
#include <string_view>
#include <vector>

#include "domain/state/shell_geometry.h"
#include "domain/window_actions/frame_plan.h"
#include "foundation/result.h"

namespace halvo::window_actions {

inline constexpr std::chrono::milliseconds kHyprctlDeadline{3000};
inline constexpr std::size_t kMaxHyprctlOutputBytes = 1024 * 1024;

// The work area of each monitor: its logical rectangle less the reserved insets.
Result<std::vector<WindowRect>> read_displays();
// Decodes the JSON text of "hyprctl monitors -j".
Result<std::vector<WindowRect>> displays_from_monitors_json(std::string_view text);

// Asks the compositor now: true only when HYPRLAND_INSTANCE_SIGNATURE is set and
// "hyprctl getoption decoration:rounding -j" reports the integer 0 as "int".
bool probe_square_corners();
// The same answer, asked on first use and kept for the life of the process.
bool compositor_draws_square_corners();
// The shape family a fresh preferences record takes.
ShapeFamily derived_shape_family();

}  // namespace halvo::window_actions
