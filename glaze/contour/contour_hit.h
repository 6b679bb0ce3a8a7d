#pragma once
// Whether a point in device pixels lies inside a scaled contour: inside the outline or on it,
// and not inside a hole.

#include "glaze/contour/contour.h"

namespace glaze::contour {

bool contour_hit_test(const ScaledContour& contour, float x, float y);

// The contour part of a hitbox test: the position (logical pixels) times `scale` must lie in
// the chain's clip rectangle and inside every contour of the chain, outermost first.
bool contour_chain_hit(const ContourClipChain& chain, float scale, Point position);

}  // namespace glaze::contour
