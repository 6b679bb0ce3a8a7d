#pragma once
// The Devices view's state apart from the window: one remote desktop session at a time, the
// newest frame it left, the explicit taking and giving back of control, and the input that is
// forwarded only while control is held. The session runs on its own thread and meets this state
// only through four handles: the bounded input channel, the control cell, the frame slot and
// the stop flag. Anything the window must do in answer (move focus, release the shown image)
// is left as a request for the entity to take.
//
//   DevicesModel model;
//   model.handle_action("connect", true);
//   auto step = model.pump();                  // every 16 ms on the main thread
//   if (step.frame) show(*step.frame);
//   model.forward_button(kLeftButton, true, {480, 480});

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "foundation/result.h"
#include "glaze/platform/geometry.h"
#include "platform/remote_desktop/session.h"
#include "ui/workspace_view/remote_input.h"

namespace halvo::devices {

inline constexpr std::string_view kNoLongerAvailable = "This device action is no longer available.";
inline constexpr std::string_view kActivateFirst = "Activate the Devices window before taking control.";
inline constexpr std::string_view kInputStopped = workspace_view::kRemoteInputStopped;
inline constexpr std::string_view kDeviceName = "Omarchy";
inline constexpr std::string_view kLabelSuffix = " \u00b7 SSH + WayVNC";
// The remote computer is a setting: HALVO_DEVICE_HOST names it as the user's SSH configuration
// does (a host alias or user@host), and the panel shows that name. Unset or empty, the product's
// "omarchy" alias, shown as "Omarchy".
inline constexpr std::string_view kDeviceHostVariable = "HALVO_DEVICE_HOST";
struct DeviceHost {
  std::string display_name;
  std::string destination;
};
// From the variable's value (null when unset); the transport checks the destination itself.
DeviceHost device_host(const char* configured);
// The host named by the process environment.
DeviceHost configured_device_host();

// RFB button bits.
inline constexpr std::uint8_t kLeftButton = 1, kMiddleButton = 2, kRightButton = 4;

// Written by the view (idle, take) and by a session that refuses control.
struct ControlIdle {};
struct ControlTake {};
struct ControlRefused {
  std::string text;
};
using ControlValue = std::variant<ControlIdle, ControlTake, ControlRefused>;
struct ControlCell {
  std::mutex mutex;
  ControlValue value;
};

// The view's four handles of one running session.
struct SessionHandles {
  remote_desktop::InputSender sender;
  std::shared_ptr<ControlCell> control;
  std::shared_ptr<remote_desktop::RemoteDisplayState> frames;
  std::shared_ptr<std::atomic<bool>> stop;
};

// What runs on the session thread; the outcome reaches the view only through the handles.
using SessionBody = std::function<void(remote_desktop::InputReceiver, std::shared_ptr<remote_desktop::RemoteDisplayState>,
                                       std::shared_ptr<ControlCell>, std::shared_ptr<std::atomic<bool>>)>;
// Starts `run` on a new detached thread named "halvo-devices"; the operating system's error
// text when it cannot.
using ThreadStarter = std::function<Status(std::function<void()> run)>;

// Sessions to `host` (the configured one by default).
SessionBody remote_session_body(DeviceHost host = configured_device_host());
ThreadStarter detached_thread_starter();

// Where the frame was last painted, in window pixels.
struct DesktopBounds {
  float x = 0, y = 0, width = 0, height = 0;
};

using FrameSize = std::pair<std::uint16_t, std::uint16_t>;
// The remote pixel under a window position; none when not live, nothing painted, or off the
// picture without clamping (with clamping an outside position lands on the nearest edge).
std::optional<FrameSize> map_to_desktop(DesktopBounds painted, bool live, FrameSize frame, bool clamp,
                                        glaze::Point<float> at);

enum class FocusRequest : std::uint8_t { Desktop, Connect, Control };

class DevicesModel {
 public:
  explicit DevicesModel(SessionBody body = remote_session_body(), ThreadStarter start = detached_thread_starter(),
                        std::string device_name = configured_device_host().display_name);
  DevicesModel(DevicesModel&&) noexcept = default;
  DevicesModel& operator=(DevicesModel&&) noexcept = default;
  ~DevicesModel() { reset(); }

  // "connect", "disconnect", "take-control", "release-control"; anything else is refused.
  Status handle_action(std::string_view action, bool window_active);
  void release_control();
  void reset();

  struct PumpStep {
    std::optional<remote_desktop::RemoteFrame> frame;  // a new frame to show
    bool changed = false;
    bool ended = false;  // no session any more: the pump stops
  };
  // One tick of the event pump: the newest frame, a refusal of control, or the session's end.
  PumpStep pump();

  // --- input over the desktop area; each does nothing unless control is held
  void forward_button(std::uint8_t bit, bool pressed, glaze::Point<float> at);
  void pointer_move(glaze::Point<float> at);
  // True when a wheel step was sent.
  bool scroll(glaze::Point<float> at, float dx, float dy, bool in_lines);
  void modifiers_changed(workspace_view::RemoteModifiers modifiers);
  // Escape gives control back (focus then goes to the control button).
  bool key_down(std::string_view key, workspace_view::RemoteModifiers modifiers);
  bool key_up(std::string_view key, workspace_view::RemoteModifiers modifiers);
  // Offers one command to the session; a full or closed channel ends it.
  void send_input(const workspace_view::RemoteInputEvent& event);

  // --- reading
  bool has_session() const { return session_.has_value(); }
  bool live() const { return live_; }
  bool in_control() const { return input_.captured(); }
  // Kept for tests (the owner reads these members itself):
  std::uint8_t held_buttons() const { return input_.buttons(); }
  const workspace_view::RemoteModifiers& sent_modifiers() const { return input_.modifiers(); }
  FrameSize frame_size() const { return frame_size_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::string& label() const { return label_; }
  const SessionHandles* session() const { return session_ ? &*session_ : nullptr; }
  // The text of "devices.status".
  std::string_view connection_text() const;
  void set_status(std::optional<std::string> status) { status_ = std::move(status); }

  DesktopBounds desktop_bounds;
  // Taken by the entity: a focus move, and whether the shown image must be released.
  std::optional<FocusRequest> take_focus() { return std::exchange(focus_, std::nullopt); }
  bool take_image_release() { return std::exchange(release_image_, false); }

 private:
  // The channel's end as the input mapping sees it; a refused send is remembered.
  struct Link {
    std::optional<remote_desktop::InputSender> sender;
    bool failed = false;
  };
  void connect();
  void settle_input();
  workspace_view::RemoteView remote_view() const;

  SessionBody body_;
  ThreadStarter start_;
  std::optional<SessionHandles> session_;
  std::shared_ptr<Link> link_;
  workspace_view::RemoteDesktopInput input_;
  std::string device_name_;
  std::string label_;
  std::optional<std::string> status_;
  bool live_ = false;
  FrameSize frame_size_{0, 0};
  std::optional<FocusRequest> focus_;
  bool release_image_ = false;
};

}  // namespace halvo::devices
