#pragma once
// Whether a point in device pixels lies inside a scaled contour: inside the outline or on it,
// and not inside a hole.

#include "glaze/contour/contour.h"

namespace glaze::contour {

bool contour_hit_test(const ScaledContour& contour, float x, float y);

}  // namespace glaze::contour
