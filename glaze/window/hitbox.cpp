/*
 * Walks the hitboxes from last inserted to first, collecting those whose clipped bounds and
 * optional contour shape contain the point, until an opaque one ends the walk.
 */
#include "glaze/window/hitbox.h"

namespace glaze {

HitTest hit_test(const std::vector<Hitbox>& hitboxes, Point<float> position) {
  HitTest result;
  std::optional<std::size_t> hover_count;
  for (auto it = hitboxes.rbegin(); it != hitboxes.rend(); ++it) {
    const Hitbox& hitbox = *it;
    if (!contains(intersect(hitbox.bounds, hitbox.content_mask.bounds), position)) continue;
    if (hitbox.shape) {
      Point<float> device{position.x * hitbox.shape_scale, position.y * hitbox.shape_scale};
      if (!contains(hitbox.shape->bounds, device)) continue;
      bool inside = true;
      for (const auto& contour : hitbox.shape->contours)
        if (!hitbox.shape->contains || !hitbox.shape->contains(contour.get(), device)) inside = false;
      if (!inside) continue;
    }
    result.ids.push_back(hitbox.id);
    if (hover_count) {
      if (hitbox.occlusion == HitboxOcclusion::Opaque) break;
    } else if (hitbox.occlusion == HitboxOcclusion::OpaqueExceptScroll) {
      // With Transparent A on top, then OpaqueExceptScroll B, Transparent C and Opaque D, all four
      // ids are listed and D ends the walk, but the hover count stays at 2, for A and B.
      hover_count = result.ids.size();
    } else if (hitbox.occlusion == HitboxOcclusion::Opaque) {
      hover_count = result.ids.size();
      break;
    }
  }
  result.hover_hitbox_count = hover_count.value_or(result.ids.size());
  return result;
}

}  // namespace glaze
