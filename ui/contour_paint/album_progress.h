#pragma once
// The paint routines of two canvases: the album playback progress stroked around the artwork's
// outline, and the live desktop image of the Devices panel.

#include <cstdint>
#include <memory>
#include <vector>

#include "glaze/contour/geometry.h"
#include "glaze/window/window.h"

namespace halvo::contour_paint {

using Outline = std::shared_ptr<const std::vector<glaze::contour::Point>>;

// The closed track in translucent black and, over it, the played fraction in near-white from
// the first point on, with round caps at both ends until the track is complete.
void paint_album_progress(double progress, float stroke_width, const Outline& outline, glaze::Window& window);

// Where the progress of `progress` ends along the closed outline (the first point for none).
// Kept for tests: the end the paint routine draws its cap at.
glaze::contour::Point progress_end(const std::vector<glaze::contour::Point>& outline, double progress);

// The captured desktop frame drawn into the canvas with square corners; a failed paint is
// dropped and the frame goes on.
void paint_desktop_image(glaze::Bounds<float> bounds, std::uint64_t image_id, const glaze::PlatformAtlas::Build& pixels,
                         glaze::Window& window);

}  // namespace halvo::contour_paint
