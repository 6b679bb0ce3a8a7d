#pragma once
// Plain geometry of the contour code: points and rectangles in 32-bit floats. The contour
// component links nothing of the window layer, so it keeps its own; the window converts at its
// contour service.

namespace glaze::contour {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
  Point origin;
  Size size;

  float far_x() const { return origin.x + size.width; }
  float far_y() const { return origin.y + size.height; }

  // Origin is the larger origin, far corner the smaller far corner; the size may come out
  // negative when the two do not overlap.
  static Bounds intersect(const Bounds& a, const Bounds& b);
  // Exact equality of all four values.
  static bool eq(const Bounds& a, const Bounds& b);
  // Both ends included.
  static bool contains(const Bounds& bounds, Point point);

  friend bool operator==(const Bounds& a, const Bounds& b) { return eq(a, b); }
};

}  // namespace glaze::contour
