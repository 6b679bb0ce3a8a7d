#pragma once
// The Devices view inside the System panel: one remote desktop, its newest frame drawn to fit
// the desktop area, the Connect/Disconnect and Take/Release Control buttons, and while control
// is held the pointer and keys over the desktop forwarded to the session. The event pump runs
// every 16 ms on the main thread while a session exists; losing the window's activation or
// moving keyboard focus off the desktop gives control back.
//
//   auto devices = devices::new_devices(app);
//   devices.update(app, [&](Devices& d, auto& dcx) { (void)d.handle_action("connect", &window, dcx); });

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "glaze/image/render_image.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/devices/devices_model.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::devices {

inline constexpr auto kPumpInterval = std::chrono::milliseconds(16);

class Devices {
 public:
  static constexpr std::string_view kTypeName = "halvo::devices::Devices";
  using Cx = glaze::Context<Devices>;

  static Devices create(Cx& cx, semantic::SemanticSceneHandle scene = nullptr, SessionBody body = remote_session_body(),
                        ThreadStarter start = detached_thread_starter());

  // One of the four actions; a focus move goes to `window` (none: at the next frame).
  Status handle_action(std::string_view action, glaze::Window* window, Cx& cx);
  // As a button does it: a refusal becomes the status line.
  void activate(std::string_view action, glaze::Window* window, Cx& cx);
  void release_control(glaze::Window* window, Cx& cx);
  void reset(Cx& cx);

  glaze::AnyElement render(glaze::Window& window, Cx& cx);

  // Kept for tests: the owner reads the member itself.
  const std::shared_ptr<glaze::RenderImage>& frame_image() const { return frame_image_; }

  DevicesModel model;
  glaze::FocusHandle desktop_focus;
  glaze::FocusHandle connect_focus;
  glaze::FocusHandle control_focus;
  bool dark = true;
  std::uint8_t palette = 1;
  semantic::SemanticSceneHandle semantic_scene;

  // Runs every input listener's model step and its consequences (focus, the image, redraw).
  template <typename F>
  void input(glaze::Window& window, Cx& cx, F&& step) {
    step(model);
    settle(&window, cx);
  }
  // After a model step: focus moves, a reset's image release, one redraw.
  void settle(glaze::Window* window, Cx& cx);
  // One tick of the event pump (the pump task calls it; tests may too). False: the pump ends.
  bool pump_once(Cx& cx);

 private:
  Devices(DevicesModel m, glaze::FocusHandle desktop, glaze::FocusHandle connect, glaze::FocusHandle control)
      : model(std::move(m)),
        desktop_focus(std::move(desktop)),
        connect_focus(std::move(connect)),
        control_focus(std::move(control)) {}
  void start_pump(Cx& cx);
  void observe(glaze::Window& window, Cx& cx);
  void drop_frame_image(Cx& cx);

  std::shared_ptr<glaze::RenderImage> frame_image_;
  std::optional<glaze::Task<void>> pump_;
  std::vector<glaze::Subscription> subscriptions_;
  std::optional<FocusRequest> pending_focus_;
  bool observing_ = false;
};

glaze::Entity<Devices> new_devices(glaze::App& app, semantic::SemanticSceneHandle scene = nullptr,
                                   SessionBody body = remote_session_body(),
                                   ThreadStarter start = detached_thread_starter());

}  // namespace halvo::devices
