#pragma once
// The workspace window's size and placement: the geometry controller, the link it reaches the
// window through and the state its size transitions live in, all made on the first size
// request, and the sizing view it reads the workspace's mode, notice and surfaces from. The
// workspace holds one by pointer; the tick, the size requests, the window commands, the state
// export and the dictation pane's placement reach it through the workspace
// (workspace_window_geometry.cpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glaze {
class App;
class TextSystem;
class Window;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo {
struct DomainState;
}  // namespace halvo

namespace halvo::window_geometry {
class GeometryController;
class GlazeWindowLink;
struct SizingView;
}  // namespace halvo::window_geometry

namespace halvo::workspace {

class Workspace;

inline constexpr std::string_view kNoWorkArea =
    "This window backend does not provide a usable work area. Native placement remains unverified.";

inline constexpr std::string_view kGeometryObservationUnsupported = "native geometry observation is unsupported: ";

class WorkspaceWindowGeometry {
 public:
  WorkspaceWindowGeometry();
  ~WorkspaceWindowGeometry();

  // The sentence the workspace keeps when the window's display gives no usable work area or the
  // window has no display to ask; none when it gives one.
  static std::optional<std::string> work_area_notice(glaze::Window& window);
  // The controller and its window link, made on first use; the link names `window` for this pass.
  window_geometry::GeometryController& ensure(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Asks the controller for the current mode's size in the current presentation.
  void request(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // The tick's native-geometry step: while the compositor places the window and a geometry
  // request waits for it, each pass reconciles it with the compositor's readback. True while
  // a request is pending (the tick then runs every 33 ms).
  bool step_native(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // The pass leaves the native geometry alone: no request waits, or the compositor does not
  // place the window.
  bool skip_native_geometry() const;
  // The window manager answered a size request (or moved the window): the controller takes the
  // window's viewport as it is now. Nothing before the first size request.
  void bounds_changed(glaze::Window& window);

  // The controller; none before the first size request.
  const window_geometry::GeometryController* controller() const { return controller_.get(); }
  // The transitions' state, beside the controller.
  const DomainState* state() const { return state_.get(); }
  // The window link; only after `ensure`.
  window_geometry::GlazeWindowLink& link() const { return *link_; }
  // Whether a size request waits for the window to take it.
  bool size_transition_pending() const;
  // That, or a request made to the window manager still waits for its answer.
  bool geometry_request_pending() const;
  // Only on native Wayland on Hyprland does the compositor place this window.
  bool compositor_places_window() const;
  // The compositor's last verified placement found it holding the window's frame (tiled,
  // maximised or fullscreen): a mode switch keeps the work presentation.
  bool compositor_holds_frame() const;

 private:
  // What the controller sizes the window for, read from the workspace at each request.
  window_geometry::SizingView sizing_view(const Workspace& ws);

  std::unique_ptr<window_geometry::GlazeWindowLink> link_;
  std::unique_ptr<DomainState> state_;
  std::unique_ptr<window_geometry::GeometryController> controller_;
  // The notice as the compact window wraps it, measured once per text for the window's size.
  std::optional<std::string> measured_notice_;
  double notice_height_ = 0;
  std::shared_ptr<glaze::TextSystem> notice_text_system_;
};

}  // namespace halvo::workspace
