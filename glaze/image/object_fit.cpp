/*
 * Computes the rectangle an image is drawn in. With Cover and None it can reach beyond the
 * element's bounds, and nothing is clipped here.
 */
#include "glaze/image/object_fit.h"

#include <cmath>

namespace glaze {

namespace {
Bounds<float> centred(const Bounds<float>& b, Size<float> size) {
  return {{b.origin.x + (b.size.width - size.width) * 0.5f, b.origin.y + (b.size.height - size.height) * 0.5f}, size};
}

// Bounds of 200 × 100 and a 100 × 100 image give R = 2 > r = 1, so the height limits the size: 100
// × 100, which centred then shifts right by 50.
Size<float> contain(const Bounds<float>& b, float w, float h) {
  float r = w / h, R = b.size.width / b.size.height;
  if (R > r) return {b.size.height / h * w, b.size.height};
  return {b.size.width, b.size.width / w * h};
}
}  // namespace

Bounds<float> get_bounds(ObjectFit fit, const Bounds<float>& b, Size<int> image_size) {
  float w = static_cast<float>(image_size.width), h = static_cast<float>(image_size.height);
  switch (fit) {
    case ObjectFit::Fill:
      return b;
    case ObjectFit::Contain:
      return centred(b, contain(b, w, h));
    case ObjectFit::Cover: {
      float r = w / h, R = b.size.width / b.size.height;
      // The opposite choice to contain: the same numbers give 200 × 200, centred with its top 50
      // above the bounds.
      Size<float> size = R > r ? Size<float>{b.size.width, b.size.width / w * h} : Size<float>{b.size.height / h * w, b.size.height};
      return centred(b, size);
    }
    case ObjectFit::ScaleDown: {
      // A NaN side never counts as fitting.
      bool fits = !std::isnan(b.size.width) && !std::isnan(b.size.height) && w <= b.size.width && h <= b.size.height;
      return centred(b, fits ? Size<float>{w, h} : contain(b, w, h));
    }
    case ObjectFit::None:
    default:
      // Keeps the bounds' origin, not centred as ScaleDown is.
      return {b.origin, {w, h}};
  }
}

}  // namespace glaze
