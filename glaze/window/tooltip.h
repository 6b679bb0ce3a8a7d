#pragma once
// Tooltips registered with a window for one frame; the window places the last visible one next
// to the pointer after the root and the deferred draws, and paints it above them.

#include <cstdint>
#include <functional>
#include <optional>

#include "glaze/window/geometry.h"
#include "glaze/window/view.h"

namespace glaze {

struct TooltipId {
  std::uint64_t value = 0;
  // Whether the window shows this tooltip and the pointer is over it.
  bool is_hovered(const Window& window) const;
  friend bool operator==(const TooltipId&, const TooltipId&) = default;
};

struct TooltipRequest {
  TooltipId id;
  AnyView view;
  Point<float> mouse_position;  // where the pointer was when the tooltip was built
  // Given the tooltip's placed bounds: whether it is still to be shown.
  std::function<bool(const Bounds<float>&, Window&, App&)> check_visibility;
};

struct TooltipBounds {
  TooltipId id;
  Bounds<float> bounds;
};

// Per axis: just past the pointer; left of (above) it when that would pass the viewport's far
// edge; at 0 when that too does not fit.
Point<float> place_tooltip(Point<float> mouse_position, Size<float> size, Size<float> viewport);

}  // namespace glaze
