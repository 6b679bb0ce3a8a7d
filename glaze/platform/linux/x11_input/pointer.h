#pragma once
// XInput 2 pointer events turned into the framework's mouse and scroll events: coordinates in
// logical pixels, click counting, wheel buttons, smooth scrolling through scroll valuators and
// the hover state. The X11 client decodes the XInput 2 events into the plain records below
// (`pointer_xcb.h` does that for xcb) and hands them over on the main thread; the pointer
// state answers through the sink, never with the client's state borrowed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "glaze/platform/input.h"

namespace glaze::x11_input {

using WindowId = std::uint32_t;
using PointerClock = std::chrono::steady_clock;

// X modifier mask bits: Shift 0, Control 2, Mod1 3, Mod4 6; Lock is not a modifier here.
Modifiers modifiers_from_mask(std::uint32_t mask);

inline constexpr auto kDoubleClickInterval = std::chrono::milliseconds(400);
inline constexpr float kDoubleClickDistancePx = 5.0f;
inline constexpr float kWheelLines = 3.0f;
inline constexpr std::uint32_t kPointerEmulatedFlag = 1u << 16;

struct PointerButtonEvent {
  WindowId window = 0;
  std::uint32_t button = 0;  // 1..9 are known
  std::uint32_t flags = 0;
  double x = 0;  // device pixels (the 16.16 value already divided by 65536)
  double y = 0;
  std::uint32_t modifier_mask = 0;
  PointerClock::time_point time;
};

struct PointerMotionEvent {
  WindowId window = 0;
  std::uint16_t source_device = 0;
  double x = 0;
  double y = 0;
  std::uint32_t button_mask = 0;               // first word of the button mask
  std::vector<std::uint32_t> valuator_mask;    // words
  std::vector<double> valuator_values;         // the 32.32 values as numbers, in mask order
  std::uint32_t modifier_mask = 0;
};

struct PointerCrossingEvent {
  WindowId window = 0;
  bool normal_mode = true;
  double x = 0;
  double y = 0;
  std::uint32_t button_mask = 0;
  std::uint32_t modifier_mask = 0;
};

// One scroll class of a slave pointer, as XIQueryDevice reports it.
struct ScrollClassInfo {
  bool vertical = true;
  std::uint16_t valuator = 0;
  double increment = 1.0;
};
struct PointerDeviceInfo {
  std::uint16_t id = 0;
  bool slave_pointer = false;
  std::vector<ScrollClassInfo> scroll_classes;
};

struct ScrollValuator {
  std::optional<std::uint16_t> number;
  float multiplier = 0;
  std::optional<float> last_value;
};
struct PointerScrollState {
  ScrollValuator horizontal;
  ScrollValuator vertical;
};

class PointerSink {
 public:
  virtual ~PointerSink() = default;
  virtual bool has_window(WindowId window) = 0;
  virtual void deliver(WindowId window, InputEvent event) = 0;
  virtual void hover(WindowId window, bool hovered) = 0;
  // A press ends composition: the client resets its input method or commits its pre-edit.
  virtual void end_composition(WindowId window) = 0;
};

class PointerInput {
 public:
  explicit PointerInput(PointerSink& sink) : sink_(sink) {}

  void set_scale_factor(float scale) { scale_ = scale; }
  const Modifiers& modifiers() const { return modifiers_; }
  std::optional<WindowId> mouse_focused_window() const { return mouse_focused_; }
  const std::map<std::uint16_t, PointerScrollState>& devices() const { return devices_; }

  void button_press(const PointerButtonEvent& event);
  void button_release(const PointerButtonEvent& event);
  void motion(const PointerMotionEvent& event);
  void enter(const PointerCrossingEvent& event);
  void leave(const PointerCrossingEvent& event);
  // Slave pointers removed by a hierarchy change, then the devices queried afresh (none when
  // the query failed: the map keeps only the devices not removed).
  void hierarchy_changed(const std::vector<std::uint16_t>& removed_slave_pointers,
                         const std::optional<std::vector<PointerDeviceInfo>>& devices);
  // Builds the map at set-up.
  void set_devices(const std::vector<PointerDeviceInfo>& devices);
  void device_changed(std::uint16_t device);

 private:
  Point<float> logical(double x, double y) const;
  void deliver_scroll(WindowId window, Point<float> position, Point<float> delta);
  static std::optional<MouseButton> pressed_button(std::uint32_t mask);

  PointerSink& sink_;
  float scale_ = 1.0f;
  Modifiers modifiers_;
  std::optional<WindowId> mouse_focused_;
  std::optional<PointerClock::time_point> last_click_time_;
  std::optional<MouseButton> last_click_button_;
  Point<float> last_click_position_;
  std::uint64_t click_count_ = 0;
  std::map<std::uint16_t, PointerScrollState> devices_;
};

}  // namespace glaze::x11_input
