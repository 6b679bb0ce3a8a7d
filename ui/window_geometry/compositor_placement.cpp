#include "ui/window_geometry/compositor_placement.h"

namespace halvo::window_geometry {

namespace cw = compositor_window;

bool CompositorPlacement::hiding() {
  std::lock_guard lock(worker_.slot().mutex);
  return worker_.slot().hiding;
}

std::optional<Readback> CompositorPlacement::readback() {
  auto seen = worker_.verified_placement();
  if (!seen) return std::nullopt;
  identity_ = cw::identity_of(seen->window);
  worker_.set_current_identity(*identity_);
  const auto& f = seen->window.frame;
  const auto& u = seen->monitor.usable;
  Readback readback;
  readback.frame = {f.x, f.y, f.width, f.height};
  readback.work_area = {u.x, u.y, u.width, u.height};
  readback.floating = seen->window.floating;
  readback.fullscreen = seen->window.fullscreen == 2 || seen->window.fullscreen_client == 2;
  // A tiled, maximised or fullscreen window's geometry is the compositor's.
  readback.managed = !seen->window.floating;
  return readback;
}

std::optional<std::string> CompositorPlacement::submit(cw::TargetMode mode, const cw::Frame& frame, bool readback_only) {
  {
    std::lock_guard lock(worker_.slot().mutex);
    worker_.slot().suppress_geometry = readback_only;
    if (!identity_) identity_ = worker_.slot().current_identity;
  }
  worker_.request_placement({mode, frame, *identity_});
  return std::nullopt;
}

void CompositorPlacement::request_readback() { (void)submit(cw::TargetMode::floating, {}, true); }

std::optional<std::string> CompositorPlacement::place(const WholeRect& frame) {
  return submit(cw::TargetMode::floating,
                {static_cast<double>(frame.x), static_cast<double>(frame.y), static_cast<double>(frame.width),
                 static_cast<double>(frame.height)},
                false);
}

std::optional<std::string> CompositorPlacement::set_state(std::uint8_t kind) {
  return submit(kind == 2 ? cw::TargetMode::fullscreen : cw::TargetMode::maximized, {}, false);
}

}  // namespace halvo::window_geometry
