#pragma once
// A filled outline painted into a rectangle of a view's own choosing during paint, for a view
// that paints its shape from a canvas rather than through a contour element. An exact outline
// goes through the window's contour service (a rounded box while its contour stages are still
// built); any other, or one in a window without that service, is painted as its built path.
//
//   ContourFill ground{shapes::ContinuousTray{26}, glaze::solid_background(colour)};
//   (void)paint_contour(window, app, ground, bounds, *cache);  // an error paints nothing

#include "foundation/result.h"
#include "glaze/window/color.h"
#include "glaze/window/geometry.h"
#include "ui/source_shapes/source_shape.h"

namespace glaze {
class App;
class Window;
}  // namespace glaze

namespace halvo::shapes {
class SourceContourCache;
}  // namespace halvo::shapes

namespace halvo::contour_paint {

struct ContourFill {
  shapes::SourceShape shape;
  glaze::Background fill;
};

// Paints `contour` in `rect` (logical pixels), its outline built through `cache`; the error of
// the outline (for example "source contour geometry exceeds cache budget") or of its clip.
Status paint_contour(glaze::Window& window, glaze::App& app, const ContourFill& contour, glaze::Bounds<float> rect,
                     shapes::SourceContourCache& cache);

}  // namespace halvo::contour_paint
