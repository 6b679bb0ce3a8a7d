// Window-control areas: elements register their hitboxes as areas while they paint, and the
// window answers the back end's question from the rendered frame and the stored hit test.

#include <algorithm>

#include "glaze/window/window.h"

namespace glaze {

void Window::add_window_control_hitbox(WindowControlArea area, const Hitbox& hitbox) {
  next_frame_.window_control_hitboxes.push_back(WindowControlHitbox{area, hitbox});
}

std::optional<WindowControlArea> Window::window_control_hit_test() const {
  // No new hit test: the one stored for the pointer decides, whatever its hover count says.
  const std::vector<HitboxId>& under_pointer = mouse_hit_test_.ids;
  for (const WindowControlHitbox& registration : rendered_frame_.window_control_hitboxes) {
    if (std::find(under_pointer.begin(), under_pointer.end(), registration.hitbox.id) != under_pointer.end())
      return registration.area;
  }
  return std::nullopt;
}

}  // namespace glaze
