#pragma once
// The geometry that crosses the platform boundary: logical pixels as 32-bit floats unless a
// field says device pixels.

namespace glaze {

template <typename T = float>
struct Point {
  T x{};
  T y{};
  friend bool operator==(const Point&, const Point&) = default;
};

template <typename T = float>
struct Size {
  T width{};
  T height{};
  friend bool operator==(const Size&, const Size&) = default;
};

template <typename T = float>
struct Bounds {
  Point<T> origin{};
  Size<T> size{};
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace glaze
