#pragma once
// How an image's pixel size is placed inside an element's bounds.

#include <cstdint>

#include "glaze/platform/geometry.h"

namespace glaze {

enum class ObjectFit : std::uint8_t { Fill = 0, Contain = 1, Cover = 2, ScaleDown = 3, None = 4 };

Bounds<float> get_bounds(ObjectFit fit, const Bounds<float>& bounds, Size<int> image_size);

}  // namespace glaze
