/*
 * Gets the outline for the rectangle from the cache first, so an outline error returns before any
 * drawing, then fills it in one of three ways: a plain rounded box, a box cut by the contour clip,
 * or a path.
 */
#include "ui/contour_paint/contour_fill.h"

#include "glaze/window/contour_frame_candidates.h"
#include "glaze/window/window.h"
#include "ui/contour_paint/built_path.h"
#include "ui/source_shapes/source_contour_cache.h"

namespace halvo::contour_paint {

Status paint_contour(glaze::Window& window, glaze::App& app, const ContourFill& contour, glaze::Bounds<float> rect,
                     shapes::SourceContourCache& cache) {
  const std::shared_ptr<const glaze::contour::Contour> outline = HALVO_TRY(cache.get_or_build(rect, contour.shape));
  const auto& exact = outline->analytic_outline();
  const bool service = glaze::contour_service(window) != nullptr;
  // An outline with holes takes the path even when exact, since the single box and radius used
  // below cannot leave the holes unfilled.
  if (exact && outline->holes().empty() && service) {
    const glaze::Bounds<float> box{{exact->x, exact->y}, {exact->width, exact->height}};
    if (glaze::contour_stage_pending(window, app)) {
      window.paint_quad({box, glaze::Corners<float>::all(exact->corner_radius), contour.fill, {}, glaze::Hsla{},
                         glaze::BorderStyle::Solid});
      return {};
    }
    // The quad has square corners here because the clip does the rounding; a clip error becomes
    // this function's result.
    return glaze::with_contour_clip(window, *outline, [&] {
      window.paint_quad({box, {}, contour.fill, {}, glaze::Hsla{}, glaze::BorderStyle::Solid});
    });
  }
  paint_built_path(window, outline->fill(), contour.fill);
  return {};
}

}  // namespace halvo::contour_paint
