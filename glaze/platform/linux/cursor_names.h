#pragma once
// The XCursor theme names tried in order for each cursor style, shared by the X11 and Wayland
// back ends.

#include <cstddef>
#include <vector>

#include "glaze/platform/keyboard.h"

namespace glaze::linux_platform {

inline const std::vector<const char*>& cursor_icon_names(CursorStyle style) {
  static const std::vector<std::vector<const char*>> table = {
      {"left_ptr"}, {"text", "xterm"}, {"crosshair", "cross"}, {"closedhand", "grabbing", "hand2"},
      {"openhand", "grab", "hand1"}, {"pointer", "hand", "hand2"}, {"w-resize", "left_side"},
      {"e-resize", "right_side"}, {"ew-resize", "sb_h_double_arrow"}, {"n-resize", "top_side"},
      {"s-resize", "bottom_side"}, {"sb_v_double_arrow", "ns-resize"},
      {"size_fdiag", "bd_double_arrow", "nwse-resize"}, {"size_bdiag", "nesw-resize", "fd_double_arrow"},
      {"col-resize", "sb_h_double_arrow"}, {"row-resize", "sb_v_double_arrow"}, {"vertical-text"},
      {"not-allowed", "crossed_circle"}, {"alias"}, {"copy"}, {"context-menu"}, {"left_ptr"}};
  return table[static_cast<std::size_t>(style)];
}

}  // namespace glaze::linux_platform
