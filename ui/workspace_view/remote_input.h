#pragma once
// Input captured into a remote desktop image: scroll, pointer moves, modifier changes and keys
// become remote input events (framebuffer positions, wheel clicks, X11 keysyms); Escape ends
// the capture. The Devices view owns the state and attaches the listeners that call these.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "glaze/platform/geometry.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kRemoteInputStopped = "The connection stopped accepting input. Reconnect to continue.";
inline constexpr float kScrollLinePixels = 16;
// RFB wheel bits of the button mask.
inline constexpr std::uint8_t kWheelUp = 1u << 3, kWheelDown = 1u << 4, kWheelLeft = 1u << 5, kWheelRight = 1u << 6;
inline constexpr std::uint32_t kKeysymControl = 0xFFE3, kKeysymAlt = 0xFFE9, kKeysymShift = 0xFFE1, kKeysymSuper = 0xFFEB;

namespace remote {
struct Key {
  std::uint32_t keysym = 0;
  bool down = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Pointer {
  std::uint16_t x = 0, y = 0;
  std::uint8_t buttons = 0;
  friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct Wheel {
  std::uint16_t x = 0, y = 0;
  std::uint8_t buttons = 0;
  std::uint8_t wheel = 0;  // one of the wheel bits
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct ReleaseControl {
  friend bool operator==(const ReleaseControl&, const ReleaseControl&) = default;
};
}  // namespace remote
using RemoteInputEvent = std::variant<remote::Key, remote::Pointer, remote::Wheel, remote::ReleaseControl>;

struct RemoteModifiers {
  bool control = false, alt = false, shift = false, platform = false, function = false;
  friend bool operator==(const RemoteModifiers&, const RemoteModifiers&) = default;
};

// The X11 keysym of a framework key name ("enter", "a", "é", "f12"); none for others.
std::optional<std::uint32_t> keysym_for_key(std::string_view key);

struct RemoteView {
  glaze::Bounds<float> rect;  // the drawn image in window pixels
  std::optional<std::pair<std::uint16_t, std::uint16_t>> framebuffer;  // width, height
};
// The framebuffer pixel under `at`; outside the image none, unless clamped to its edge.
std::optional<std::pair<std::uint16_t, std::uint16_t>> remote_position(const RemoteView& view, glaze::Point<float> at,
                                                                       bool clamp);

class RemoteDesktopInput {
 public:
  // Hands one event to the session; false when its channel no longer accepts input.
  using Sender = std::function<bool(const RemoteInputEvent&)>;
  explicit RemoteDesktopInput(Sender send) : send_(std::move(send)) {}

  void capture() { captured_ = active_ = true; }
  // Each returns whether the event stops propagating.
  bool scroll(const RemoteView& view, glaze::Point<float> at, float dx, float dy, bool in_lines);
  void pointer_move(const RemoteView& view, glaze::Point<float> at);
  void modifiers_changed(RemoteModifiers modifiers);
  // Escape releases the capture; the view then moves keyboard focus to itself (`focus_view`).
  bool key_down(std::string_view key, RemoteModifiers modifiers, bool& focus_view);
  bool key_up(std::string_view key, RemoteModifiers modifiers);
  // Ends the capture, clearing the modifiers and held buttons; tells an open session.
  void release(bool session_open = true);

  void set_buttons(std::uint8_t mask) { buttons_ = mask; }
  bool captured() const { return captured_; }
  bool active() const { return active_; }
  const RemoteModifiers& modifiers() const { return modifiers_; }
  std::uint8_t buttons() const { return buttons_; }
  // The view's status line after a refused send.
  const std::optional<std::string>& status() const { return status_; }

 private:
  void send(const RemoteInputEvent& event);
  void sync_modifiers(RemoteModifiers modifiers);

  Sender send_;
  bool captured_ = false;
  bool active_ = false;
  RemoteModifiers modifiers_;
  std::uint8_t buttons_ = 0;
  std::optional<std::string> status_;
};

}  // namespace halvo::workspace_view
