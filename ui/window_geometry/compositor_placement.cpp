#include "ui/window_geometry/compositor_placement.h"

#include <mutex>

#include "platform/compositor_window/placement_service.h"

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
  auto& slot = worker_.slot();
  // A frame never waits for the worker: a placement that finds its state held is refused and
  // asked for again by a later frame. A readback request is only a brief wait and must not be lost.
  std::unique_lock lock(slot.mutex, std::defer_lock);
  if (readback_only) lock.lock();
  else if (!lock.try_lock()) return std::string(cw::kGeometryOwnerBusy);
  slot.suppress_geometry = readback_only;
  if (!identity_) identity_ = slot.current_identity;
  slot.placement_request = cw::PlacementRequest{mode, frame, *identity_};
  slot.wake = true;
  slot.wake_worker.notify_all();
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
