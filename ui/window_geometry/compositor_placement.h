#pragma once
// The compositor placement service as the geometry controller reaches it under native Wayland
// on Hyprland: its verified readback, its hiding state, readback refreshes, and placement and
// presentation-state requests, all through the service's own rules.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/window_geometry/reconcile.h"

namespace halvo::compositor_window {
class PlacementService;
}

namespace halvo::window_geometry {

class CompositorPlacement {
 public:
  explicit CompositorPlacement(compositor_window::PlacementService& service) : service_(service) {}

  bool hiding();
  // The last readback while it is fresh and the window is not hiding.
  std::optional<Readback> readback();
  // Asks the service for a new readback without changing the window.
  void request_readback();
  // The service's refusal sentence, or none once the request is handed over.
  std::optional<std::string> place(const WholeRect& frame);
  // Kind 1 maximised, 2 fullscreen.
  std::optional<std::string> set_state(std::uint8_t kind);

 private:
  compositor_window::PlacementService& service_;
};

}  // namespace halvo::window_geometry
