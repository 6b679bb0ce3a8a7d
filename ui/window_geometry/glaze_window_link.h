#pragma once
// The geometry controller's view of a Glaze window on X11: its viewport, its outer frame with
// the window manager's extents, its display's work area, explicit placement and the native
// minimum frame. Passes run inside updates of the window; `bind` names the window of the pass.
// Wayland without the compositor placement service has no placement of its own: its compositor
// calls answer with the service's unavailability sentence.

#include <memory>

#include "glaze/app/app.h"
#include "glaze/window/window.h"
#include "ui/window_geometry/reconcile.h"

namespace halvo::window_geometry {

inline constexpr std::string_view kCompositorUnavailable =
    "Compositor placement is unavailable: Halvo is not running natively on Hyprland.";

class GlazeWindowLink : public NativeWindowLink {
 public:
  GlazeWindowLink(glaze::App& app, glaze::WindowId window);
  ~GlazeWindowLink() override;

  void bind(glaze::Window& window) { window_ = &window; }

  bool native_wayland() override;
  geometry::Size viewport() override;
  geometry::Rect outer_bounds() override;
  std::expected<std::optional<geometry::Rect>, std::string> display_work_area() override;
  void resize_content(geometry::Size size) override;
  std::optional<std::string> place_outer_frame(const geometry::Rect& frame) override;
  std::expected<std::uint8_t, std::string> set_minimum_frame(geometry::Size size) override;
  void refresh() override;
  void on_next_frame(std::function<void()> callback) override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::optional<std::string> compositor_place(const WholeRect& frame) override;
  std::optional<std::string> compositor_set_state(std::uint8_t kind) override;

 private:
  glaze::App* app_;
  glaze::WindowId id_;
  glaze::Window* window_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace halvo::window_geometry
