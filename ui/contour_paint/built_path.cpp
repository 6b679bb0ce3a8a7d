/*
 * Copies a built path's bounds and vertex positions into a scene path and hands that over to the
 * window. An empty path is dropped without a call to the window.
 */
#include "ui/contour_paint/built_path.h"

namespace halvo::contour_paint {

void paint_built_path(glaze::Window& window, const glaze::contour::Path& path, const glaze::Background& background) {
  if (path.vertices.empty()) return;
  glaze::scene::Path out;
  out.bounds = {{path.bounds.origin.x, path.bounds.origin.y}, {path.bounds.size.width, path.bounds.size.height}};
  out.vertices.reserve(path.vertices.size());
  for (const auto& v : path.vertices) out.vertices.push_back({v.position.x, v.position.y});
  window.paint_path(std::move(out), background);
}

}  // namespace halvo::contour_paint
