#pragma once
// Paints a path built by the contour path builder (a triangle list in logical pixels) into the
// window's scene within its current content mask.

#include "glaze/contour/path_builder.h"
#include "glaze/window/window.h"

namespace halvo::contour_paint {

void paint_built_path(glaze::Window& window, const glaze::contour::Path& path, const glaze::Background& background);

}  // namespace halvo::contour_paint
