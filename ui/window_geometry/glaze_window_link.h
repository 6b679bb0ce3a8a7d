#pragma once
// The geometry controller's view of a Glaze window: its viewport, its outer frame with the
// window manager's extents, its display's work area, explicit placement and the native minimum
// frame. Passes run inside updates of the window; `bind` names the window of the pass.
// `GlazeWindowLink` is the X11 window; `WaylandWindowLink` the xdg-shell toplevel, whose
// geometry is what the compositor configured. Without the compositor placement service neither
// can be placed by the compositor: those calls answer with the service's unavailability sentence.

#include <memory>

#include "glaze/app/app.h"
#include "glaze/window/window.h"
#include "ui/window_geometry/compositor_placement.h"
#include "ui/window_geometry/reconcile.h"

namespace halvo::window_geometry {

inline constexpr std::string_view kCompositorUnavailable =
    "Compositor placement is unavailable: Halvo is not running natively on Hyprland.";

class GlazeWindowLink : public NativeWindowLink {
 public:
  GlazeWindowLink(glaze::App& app, glaze::WindowId window);
  ~GlazeWindowLink() override;

  void bind(glaze::Window& window) { window_ = &window; }
  // Hands the window's native geometry interaction notifications (a Begin byte, 0xFF for End)
  // to `controller` while this link lives; the controller must not outlive the link. The X11
  // back end sends none, so there its interactions are seen through bounds changes only.
  void forward_interactions(glaze::Window& window, GeometryController& controller);

  bool native_wayland() override;
  geometry::Size viewport() override;
  geometry::Rect outer_bounds() override;
  std::expected<std::optional<geometry::Rect>, std::string> display_work_area() override;
  void resize_content(geometry::Size size) override;
  std::optional<std::string> request_native_placement(const geometry::Rect& frame) override;
  std::expected<std::uint8_t, std::string> set_minimum_frame(geometry::Size size) override;
  void refresh() override;
  void on_next_frame(std::function<void()> callback) override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::optional<std::string> compositor_place(const WholeRect& frame) override;
  std::optional<std::string> compositor_set_state(std::uint8_t kind) override;

 protected:
  glaze::Window& window() { return *window_; }

 private:
  glaze::App* app_;
  glaze::WindowId id_;
  glaze::Window* window_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  glaze::Subscription interactions_;
};

// An xdg-shell toplevel: its size is the compositor's last configure, it cannot place itself
// ("Wayland xdg-shell does not provide global window positioning"), and its interaction byte is
// what the configure states say: 1 while the compositor reports an interactive resize, 0 once
// a configure without it arrived, 2 before any configure. On Hyprland its placement, state and
// readback go through the compositor placement service once it is given one.
class WaylandWindowLink final : public GlazeWindowLink {
 public:
  using GlazeWindowLink::GlazeWindowLink;
  // The service must outlive the link (the process-wide one lives as long as the process).
  void use_compositor(compositor_window::PlacementService& service) { compositor_.emplace(service); }
  bool native_wayland() override { return true; }
  std::expected<std::uint8_t, std::string> interaction_state() override;
  bool compositor_service() override { return compositor_.has_value(); }
  bool compositor_hiding() override { return compositor_ && compositor_->hiding(); }
  std::optional<Readback> compositor_readback() override {
    return compositor_ ? compositor_->readback() : std::nullopt;
  }
  void compositor_request_readback() override {
    if (compositor_) compositor_->request_readback();
  }
  void compositor_refresh() override { compositor_request_readback(); }
  std::optional<std::string> compositor_place(const WholeRect& frame) override {
    return compositor_ ? compositor_->place(frame) : GlazeWindowLink::compositor_place(frame);
  }
  std::optional<std::string> compositor_set_state(std::uint8_t kind) override {
    return compositor_ ? compositor_->set_state(kind) : GlazeWindowLink::compositor_set_state(kind);
  }

 private:
  std::optional<CompositorPlacement> compositor_;
};

// The link for the platform `window` runs on: Wayland for a Wayland handle, X11 otherwise.
std::unique_ptr<GlazeWindowLink> make_glaze_window_link(glaze::App& app, glaze::Window& window);

}  // namespace halvo::window_geometry
