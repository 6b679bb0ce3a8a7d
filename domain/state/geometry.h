#pragma once
// Plain rectangles and sizes of the domain rules, in pixels (64-bit floats).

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

}  // namespace halvo::geometry
