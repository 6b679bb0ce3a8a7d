/*
 * Fits one rectangle inside another by first cutting its size to the bounds and then sliding it
 * in.
 */
#include "domain/state/geometry.h"

#include <algorithm>
#include <cmath>

namespace halvo::geometry {
namespace {

bool finite(const Rect& r) {
  // Two finite values can still add up to infinity, so the far edges are tested as well.
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         std::isfinite(r.x + r.width) && std::isfinite(r.y + r.height);
}

}  // namespace

Result<Rect> fit_rect_into(const Rect& rect, const Rect& bounds) {
  if (!finite(rect) || !finite(bounds) || !(rect.width > 0) || !(rect.height > 0) || !(bounds.width > 0) ||
      !(bounds.height > 0))
    return fail(kInvalidGeometryMessage);
  const double width = std::min(rect.width, bounds.width);
  const double height = std::min(rect.height, bounds.height);
  // For example, x 90 with width 50 in bounds from 0 to 100 is clamped to the range 0 to 50 and
  // becomes 50.
  return Rect{std::clamp(rect.x, bounds.x, bounds.x + bounds.width - width),
              std::clamp(rect.y, bounds.y, bounds.y + bounds.height - height), width, height};
}

}  // namespace halvo::geometry
