#pragma once
// The framework's geometry: logical pixels (`Pixels`, 32-bit floats) unless a field says device
// pixels. `Point`, `Size` and `Bounds` are the platform boundary's own records; this header adds
// the edge and corner records and the operations that layout, painting and hit testing share.

#include <algorithm>
#include <cmath>

#include "glaze/platform/geometry.h"

namespace glaze {

using Pixels = float;
using DevicePixels = float;

template <typename T = float>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  static Edges all(T value) { return {value, value, value, value}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

template <typename T = float>
struct Corners {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};
  static Corners all(T value) { return {value, value, value, value}; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

inline float right(const Bounds<float>& b) { return b.origin.x + b.size.width; }
inline float bottom(const Bounds<float>& b) { return b.origin.y + b.size.height; }

// Origin the larger origin, far corner the smaller far corner; the size may come out zero or
// negative when the two do not overlap.
inline Bounds<float> intersect(const Bounds<float>& a, const Bounds<float>& b) {
  float x = std::max(a.origin.x, b.origin.x);
  float y = std::max(a.origin.y, b.origin.y);
  return {{x, y}, {std::min(right(a), right(b)) - x, std::min(bottom(a), bottom(b)) - y}};
}

inline Bounds<float> union_of(const Bounds<float>& a, const Bounds<float>& b) {
  float x = std::min(a.origin.x, b.origin.x);
  float y = std::min(a.origin.y, b.origin.y);
  return {{x, y}, {std::max(right(a), right(b)) - x, std::max(bottom(a), bottom(b)) - y}};
}

// Strict on both axes: bounds that only touch do not intersect.
inline bool intersects(const Bounds<float>& a, const Bounds<float>& b) {
  return a.origin.x < right(b) && b.origin.x < right(a) && a.origin.y < bottom(b) && b.origin.y < bottom(a);
}

// Inclusive on all four edges.
inline bool contains(const Bounds<float>& b, Point<float> p) {
  return p.x >= b.origin.x && p.x <= right(b) && p.y >= b.origin.y && p.y <= bottom(b);
}

inline bool is_empty(const Bounds<float>& b) { return b.size.width <= 0 || b.size.height <= 0; }

inline Bounds<float> scale(const Bounds<float>& b, float factor) {
  return {{b.origin.x * factor, b.origin.y * factor}, {b.size.width * factor, b.size.height * factor}};
}

inline Point<float> operator+(Point<float> a, Point<float> b) { return {a.x + b.x, a.y + b.y}; }
inline Point<float> operator-(Point<float> a, Point<float> b) { return {a.x - b.x, a.y - b.y}; }

template <typename T>
Edges<float> scale(const Edges<T>& e, float factor) {
  return {e.top * factor, e.right * factor, e.bottom * factor, e.left * factor};
}
template <typename T>
Corners<float> scale(const Corners<T>& c, float factor) {
  return {c.top_left * factor, c.top_right * factor, c.bottom_right * factor, c.bottom_left * factor};
}

}  // namespace glaze
