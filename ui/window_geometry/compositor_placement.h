#pragma once
// The compositor placement service as the geometry controller reaches it under native Wayland
// on Hyprland: the own-window worker's fresh readback, its hiding state, and placement and
// presentation-state requests for the window state the service currently believes in.

#include <optional>
#include <string>

#include "platform/compositor_window/worker.h"
#include "ui/window_geometry/reconcile.h"

namespace halvo::window_geometry {

class CompositorPlacement {
 public:
  explicit CompositorPlacement(compositor_window::Worker& worker) : worker_(worker) {}

  bool hiding();
  // The last readback while it is fresh and the window is not hiding.
  std::optional<Readback> readback();
  // Asks the worker for a new readback without changing the window.
  void request_readback();
  std::optional<std::string> place(const WholeRect& frame);
  // Kind 1 maximised, 2 fullscreen.
  std::optional<std::string> set_state(std::uint8_t kind);

 private:
  std::optional<std::string> submit(compositor_window::TargetMode mode, const compositor_window::Frame& frame,
                                    bool readback_only);
  compositor_window::Worker& worker_;
  std::optional<compositor_window::WindowStateIdentity> identity_;
};

}  // namespace halvo::window_geometry
