#pragma once
// The 56 commands that move or arrange other applications' windows. A command's number is
// its identity; its name is how hotkeys, menus and the launcher name it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo {

enum class WindowCommand : std::uint8_t {
  left_half, right_half, top_half, bottom_half,
  top_left_quarter, top_right_quarter, bottom_left_quarter, bottom_right_quarter,
  quarter_width_column,
  top_far_left_eighth, top_left_eighth, top_right_eighth, top_far_right_eighth,
  bottom_far_left_eighth, bottom_left_eighth, bottom_right_eighth, bottom_far_right_eighth,
  first_third, center_third, last_third,
  first_two_thirds, last_two_thirds, center_two_thirds,
  split_2, split_4, split_6, split_8, grid, triples, sidecars,
  corner, maximize, almost_maximize, reasonable_size, maximize_height, maximize_width,
  center, center_half, small_center, big_center, wide_center_inset,
  make_larger, make_smaller, restore, left_inset_panel, right_inset_panel, right_seven_eighths,
  move_left, move_right, move_up, move_down,
  next_display, previous_display, toggle_fullscreen, previous_space, next_space,
};

inline constexpr std::size_t kWindowCommandCount = 56;

// The launcher and the native commands view call the same set window actions.
using WindowAction = WindowCommand;

namespace window_actions {

std::string_view command_name(WindowCommand command);
const std::array<WindowCommand, kWindowCommandCount>& all_commands();

// Reads "name", "hotkey.windowCommand.name" or "window-command:name", each optionally
// followed by "#factory". Names are case-sensitive; "center-return" also names "center".
std::optional<WindowCommand> parse_window_command(std::string_view text);

}  // namespace window_actions
}  // namespace halvo
