// The overlay of a frame: the prompt above everything, else the last visible tooltip placed
// next to the pointer. Laid out and prepainted after the deferred draws, painted after them.

#include <limits>

#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"

namespace glaze {
namespace {

float place_on_axis(float pointer, float size, float viewport) {
  float position = pointer + 1;
  if (position + size > viewport) position = pointer - size - 1;
  if (position < 0) position = 0;
  return position;
}

}  // namespace

Point<float> place_tooltip(Point<float> mouse_position, Size<float> size, Size<float> viewport) {
  return {place_on_axis(mouse_position.x, size.width, viewport.width),
          place_on_axis(mouse_position.y, size.height, viewport.height)};
}

bool TooltipId::is_hovered(const Window& window) const {
  const auto& shown = window.tooltip_bounds();
  return shown && shown->id == *this && contains(shown->bounds, window.mouse_position());
}

TooltipId Window::set_tooltip(TooltipRequest request) {
  if (next_tooltip_id_ == std::numeric_limits<std::uint64_t>::max()) fatal("tooltip ids exhausted");
  request.id = TooltipId{next_tooltip_id_++};
  TooltipId id = request.id;
  next_frame_.tooltip_requests.emplace_back(std::move(request));
  return id;
}

void Window::prepaint_overlay(App& app) {
  tooltip_bounds_.reset();
  overlay_.reset();
  if (prompt_) {
    AnyElement prompt = into_any_element(*prompt_);
    prompt.layout_and_prepaint_at(
        {0, 0}, {AvailableSpace::definite(viewport_size_.width), AvailableSpace::definite(viewport_size_.height)}, *this,
        app);
    overlay_ = std::move(prompt);
    return;
  }
  if (app.active_drag && app.active_drag->view) {
    // The drag's view, drawn at the pointer less the offset at which the drag took hold of it.
    // Copied out: rendering it may end or replace the drag.
    AnyView view = *app.active_drag->view;
    const Point<float> offset = app.active_drag->cursor_offset;
    AnyElement drag = into_any_element(std::move(view));
    drag.layout_and_prepaint_at({mouse_position_.x - offset.x, mouse_position_.y - offset.y},
                                {AvailableSpace::min_content(), AvailableSpace::min_content()}, *this, app);
    overlay_ = std::move(drag);
    return;
  }
  auto& requests = next_frame_.tooltip_requests;
  for (std::size_t i = requests.size(); i-- > 0;) {
    if (!requests[i]) continue;
    // Copied out: laying the tooltip out may register further requests.
    TooltipRequest request = *requests[i];
    AnyElement tooltip = into_any_element(request.view);
    Size<float> size = tooltip.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, *this, app);
    Bounds<float> bounds{place_tooltip(request.mouse_position, size, viewport_size_), size};
    if (request.check_visibility && !request.check_visibility(bounds, *this, app)) continue;
    tooltip.prepaint_at_origin(bounds.origin, *this, app);
    tooltip_bounds_ = TooltipBounds{request.id, bounds};
    overlay_ = std::move(tooltip);
    return;
  }
}

void Window::paint_overlay(App& app) {
  if (!overlay_) return;
  overlay_->paint(*this, app);
  overlay_.reset();
}

}  // namespace glaze
