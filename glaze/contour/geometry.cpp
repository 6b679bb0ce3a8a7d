/*
 * Intersects, compares and hit-tests rectangles; `contains` uses an integer ordering of the float
 * bits instead of the plain operators.
 */
#include "glaze/contour/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace glaze::contour {
namespace {

// IEEE total order, so that comparisons involving NaN are still decided.
bool total_less_equal(float a, float b) {
  auto key = [](float v) {
    std::int32_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    // Negative floats grow in bits as they fall in value, so their lower bits are flipped. This
    // puts -0.0 (key -1) just below 0.0 (key 0).
    return bits < 0 ? bits ^ 0x7fffffff : bits;
  };
  return key(a) <= key(b);
}

}  // namespace

Bounds Bounds::intersect(const Bounds& a, const Bounds& b) {
  float x = std::max(a.origin.x, b.origin.x);
  float y = std::max(a.origin.y, b.origin.y);
  float fx = std::min(a.far_x(), b.far_x());
  float fy = std::min(a.far_y(), b.far_y());
  // Spans 0 to 10 and 20 to 30 give origin 20 and width -10.
  return Bounds{{x, y}, {fx - x, fy - y}};
}

bool Bounds::eq(const Bounds& a, const Bounds& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

bool Bounds::contains(const Bounds& bounds, Point point) {
  return total_less_equal(bounds.origin.x, point.x) && total_less_equal(point.x, bounds.far_x()) &&
         total_less_equal(bounds.origin.y, point.y) && total_less_equal(point.y, bounds.far_y());
}

}  // namespace glaze::contour
