/*
 * Collects the primitives of a frame while it paints and readies them for drawing. Each insertion
 * that survives clipping gets a draw order, from the bounds tree or from the innermost open layer,
 * and goes both into the list for its kind and into the operation log. `finish` then sorts the
 * lists but leaves the log in insertion order, and `clear` empties both for the next use.
 */
#include "glaze/window/scene.h"

#include <algorithm>

namespace glaze {

void scene::Path::scale(float factor) {
  for (auto& v : vertices) v = {v.x * factor, v.y * factor};
  // The mask scales along with the bounds; otherwise `insert_primitive` would intersect rectangles
  // in different units.
  bounds = glaze::scale(bounds, factor);
  content_mask.bounds = glaze::scale(content_mask.bounds, factor);
}

void Scene::insert_primitive(scene::Primitive primitive, ContourContextRef contour_context) {
  auto [bounds, mask] = std::visit([](auto& p) { return std::pair{p.bounds, p.content_mask.bounds}; }, primitive);
  // The clipped rectangle serves only the emptiness test and the order; the primitive keeps its
  // full bounds and mask. Bounds that miss the mask leave no trace, not even in the log.
  Bounds<float> clipped = intersect(bounds, mask);
  if (is_empty(clipped)) return;
  DrawOrder order = layer_stack_.empty() ? bounds_tree_.insert(clipped) : layer_stack_.back();
  std::visit(
      [&](auto& p) {
        using P = std::decay_t<decltype(p)>;
        // Set before the copy into the list, so the log's copy, moved in last, carries the same
        // order.
        p.order = order;
        if constexpr (std::is_same_v<P, scene::Shadow>) shadows.push_back(p);
        if constexpr (std::is_same_v<P, scene::Quad>) quads.push_back(p);
        if constexpr (std::is_same_v<P, scene::Path>) {
          // The index at insertion: the third path gets id 2 and keeps it even if `finish` moves
          // it elsewhere in the list.
          p.id = paths.size();
          paths.push_back(p);
        }
        if constexpr (std::is_same_v<P, scene::Underline>) underlines.push_back(p);
        if constexpr (std::is_same_v<P, scene::MonochromeSprite>) monochrome_sprites.push_back(p);
        if constexpr (std::is_same_v<P, scene::PolychromeSprite>) polychrome_sprites.push_back(p);
        if constexpr (std::is_same_v<P, scene::ContourMask>) contour_masks.push_back(p);
      },
      primitive);
  operations.push_back(scene::Inserted{std::move(primitive), std::move(contour_context)});
}

void Scene::push_layer(const Bounds<float>& bounds) {
  layer_stack_.push_back(bounds_tree_.insert(bounds));
  operations.push_back(scene::PushLayer{bounds});
}

void Scene::pop_layer() {
  // A pop without an open layer changes no order but is still logged.
  if (!layer_stack_.empty()) layer_stack_.pop_back();
  operations.push_back(scene::PopLayer{});
}

namespace {
// Primitives mostly arrive in order already; a stable sort would still take a buffer and move
// every one of them.
template <typename T, typename Less>
void stable_sort_unless_sorted(std::vector<T>& list, Less less) {
  if (list.size() < 2 || std::is_sorted(list.begin(), list.end(), less)) return;
  std::stable_sort(list.begin(), list.end(), less);
}
template <typename T>
void sort_by_order(std::vector<T>& list) {
  stable_sort_unless_sorted(list, [](const T& a, const T& b) { return a.order < b.order; });
}
template <typename T>
void sort_sprites(std::vector<T>& list) {
  // Equal orders fall back to the tile id, which puts sprites of one tile side by side.
  stable_sort_unless_sorted(list, [](const T& a, const T& b) {
    return a.order != b.order ? a.order < b.order : a.tile.tile_id < b.tile.tile_id;
  });
}
}  // namespace

void Scene::finish() {
  sort_by_order(shadows);
  sort_by_order(quads);
  sort_by_order(paths);
  sort_by_order(underlines);
  sort_sprites(monochrome_sprites);
  sort_sprites(polychrome_sprites);
  sort_by_order(contour_masks);
}

void Scene::clear() {
  shadows.clear();
  quads.clear();
  paths.clear();
  underlines.clear();
  monochrome_sprites.clear();
  polychrome_sprites.clear();
  contour_masks.clear();
  operations.clear();
  bounds_tree_.clear();
  layer_stack_.clear();
  active_contour_clip.reset();
  // Most frames use no contour: rewriting their untouched chain table would cost more than the
  // rest of the clear.
  if (FrameContours::holds_header_only(contours.words))
    contours.status = FrameContours::Status::Ready;
  else
    contours.reset();
}

std::size_t Scene::primitive_count() const {
  return shadows.size() + quads.size() + paths.size() + underlines.size() + monochrome_sprites.size() +
         polychrome_sprites.size() + contour_masks.size();
}

}  // namespace glaze
