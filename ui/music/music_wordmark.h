#pragma once
// The product wordmark a Music panel carries: the interface's wordmark centred on a 1360 × 1120
// canvas, decoded once per process into an image that every panel shares.

#include <memory>
#include <string>

#include "glaze/image/render_image.h"

namespace halvo::ui::music {

inline constexpr int kWordmarkWidth = 1360, kWordmarkHeight = 1120;

// The wordmark's SVG text on its 1360 × 1120 canvas, in the colour for a dark ground.
std::string wordmark_svg();
// The decoded wordmark; none when it could not be decoded (the panel then goes without it).
std::shared_ptr<glaze::RenderImage> wordmark_image();

}  // namespace halvo::ui::music
