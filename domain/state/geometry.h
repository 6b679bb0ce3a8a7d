#pragma once
// Plain rectangles and sizes of the domain rules, in pixels (64-bit floats).

#include "foundation/result.h"

namespace halvo::geometry {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr const char* kInvalidGeometryMessage = "The requested geometry is invalid.";

// The rectangle moved and shrunk to lie within the bounds; fails for non-finite values
// (edges included) or an empty size on either side.
Result<Rect> fit_rect_into(const Rect& rect, const Rect& bounds);

}  // namespace halvo::geometry
