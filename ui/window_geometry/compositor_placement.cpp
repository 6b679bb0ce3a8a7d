/*
 * Translates between the placement service's types and the plain ones the geometry controller
 * uses. Reading copies the service's verified placement into a Readback; writing turns a
 * whole-pixel frame or a state kind into a placement request, and its Status into an optional
 * refusal sentence. No state is kept here besides the reference to the service.
 */
#include "ui/window_geometry/compositor_placement.h"

#include "platform/compositor_window/placement_service.h"

namespace halvo::window_geometry {

namespace cw = compositor_window;

bool CompositorPlacement::hiding() { return service_.hiding(); }

std::optional<Readback> CompositorPlacement::readback() {
  auto seen = service_.verified_placement();
  if (!seen) return std::nullopt;
  const auto& f = seen->window.frame;
  const auto& u = seen->monitor.usable;
  Readback readback;
  readback.frame = {f.x, f.y, f.width, f.height};
  readback.work_area = {u.x, u.y, u.width, u.height};
  readback.floating = seen->window.floating;
  // Either value being 2 is enough; 1 in both leaves this false.
  readback.fullscreen = seen->window.fullscreen == 2 || seen->window.fullscreen_client == 2;
  // A tiled, maximised or fullscreen window's geometry is the compositor's.
  readback.managed = !seen->window.floating;
  readback.held = seen->held;
  return readback;
}

void CompositorPlacement::request_readback() { service_.request_refresh(); }

namespace {

// Success maps to an empty optional, so a returned string means the request was refused.
std::optional<std::string> answer(const Status& requested) {
  if (requested) return std::nullopt;
  return requested.error().message;
}

}  // namespace

std::optional<std::string> CompositorPlacement::place(const WholeRect& frame) {
  return answer(service_.request_placement(
      cw::TargetMode::floating, {static_cast<double>(frame.x), static_cast<double>(frame.y),
                                 static_cast<double>(frame.width), static_cast<double>(frame.height)}));
}

std::optional<std::string> CompositorPlacement::set_state(std::uint8_t kind) {
  // Kinds other than 2 ask for maximised, and the frame goes empty in both cases.
  return answer(service_.request_placement(kind == 2 ? cw::TargetMode::fullscreen : cw::TargetMode::maximized, {}));
}

}  // namespace halvo::window_geometry
