/*
 * Turns decoded pointer records into mouse, scroll and hover events and sends them out through the
 * sink. Button, motion and enter records for a window the sink does not know are dropped before
 * they change any state, while a normal leave clears the scroll baselines and the focus first.
 * Wheel buttons 4 to 7 and scroll valuators are two routes that meet in `deliver_scroll`.
 * Valuators report absolute positions, so `devices_` keeps the last value for each device and
 * axis, and `set_devices` must have filled it before motion can scroll.
 */
#include "glaze/platform/linux/x11_input/pointer.h"

#include <bit>
#include <cmath>

namespace glaze::x11_input {

namespace {

std::optional<MouseButton> mouse_button(std::uint32_t button) {
  switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    case 8: return MouseButton::NavigateBack;
    case 9: return MouseButton::NavigateForward;
    default: return std::nullopt;
  }
}

// Bit 35 is bit 3 of word 1. A bit past the last word counts as unset, so a short or empty mask is
// valid input.
bool mask_bit(const std::vector<std::uint32_t>& mask, std::uint32_t bit) {
  std::size_t word = bit / 32;
  return word < mask.size() && (mask[word] >> (bit % 32)) & 1u;
}

// The index of the valuator's value: the number of mask bits set below it.
std::size_t bits_below(const std::vector<std::uint32_t>& mask, std::uint32_t bit) {
  std::size_t count = 0;
  for (std::size_t word = 0; word < mask.size() && word * 32 < bit; ++word) {
    std::uint32_t value = mask[word];
    // Only the word that holds `bit` is cut. With a first word of 0b1101 and bit 3, the value
    // becomes 0b101 and the count 2, so that valuator's value sits at index 2. The shift is never
    // 0 here, because the loop ends when `word * 32` reaches `bit`.
    if ((word + 1) * 32 > bit) value &= (1u << (bit % 32)) - 1;
    count += static_cast<std::size_t>(std::popcount(value));
  }
  return count;
}

// The first value after set-up or a reset only becomes the baseline and gives no delta. The sign
// is turned round: with an increment of 15 the multiplier is 0.2, so going from 100 to 115 gives
// -3 lines, the same as wheel button 5.
std::optional<float> axis_delta(ScrollValuator& axis, const PointerMotionEvent& event) {
  if (!axis.number || !mask_bit(event.valuator_mask, *axis.number)) return std::nullopt;
  std::size_t index = bits_below(event.valuator_mask, *axis.number);
  if (index >= event.valuator_values.size()) return std::nullopt;
  float value = static_cast<float>(event.valuator_values[index]);
  std::optional<float> delta;
  if (axis.last_value) delta = (*axis.last_value - value) * axis.multiplier;
  axis.last_value = value;
  return delta;
}

}  // namespace

Modifiers modifiers_from_mask(std::uint32_t mask) {
  Modifiers modifiers;
  modifiers.shift = mask & (1u << 0);
  modifiers.control = mask & (1u << 2);
  modifiers.alt = mask & (1u << 3);
  modifiers.platform = mask & (1u << 6);
  return modifiers;
}

// Device pixels divided by the scale: 300 at scale 2 is 150. The scale must not be zero.
Point<float> PointerInput::logical(double x, double y) const {
  return {static_cast<float>(x / scale_), static_cast<float>(y / scale_)};
}

// Bit n stands for button n, so bit 0 is not used. With several buttons held the lowest wins:
// 0b1010 (1 and 3) gives Left.
std::optional<MouseButton> PointerInput::pressed_button(std::uint32_t mask) {
  if (mask & (1u << 1)) return MouseButton::Left;
  if (mask & (1u << 2)) return MouseButton::Middle;
  if (mask & (1u << 3)) return MouseButton::Right;
  return std::nullopt;
}

// Reads `modifiers_`, so callers must have set it from the current event.
void PointerInput::deliver_scroll(WindowId window, Point<float> position, Point<float> delta) {
  // Shift turns vertical scrolling horizontal and drops horizontal scrolling.
  if (modifiers_.shift) delta = {delta.y, 0.0f};
  ScrollWheelEvent scroll;
  scroll.position = position;
  scroll.delta = ScrollDelta{ScrollDelta::Kind::Lines, delta};
  scroll.modifiers = modifiers_;
  scroll.touch_phase = TouchPhase::Moved;
  sink_.deliver(window, scroll);
}

void PointerInput::button_press(const PointerButtonEvent& event) {
  if (!sink_.has_window(event.window)) return;
  modifiers_ = modifiers_from_mask(event.modifier_mask);
  Point<float> position = logical(event.x, event.y);
  // Composition ends before the press is delivered, and it does so for wheel and unknown buttons
  // too.
  sink_.end_composition(event.window);
  if (auto button = mouse_button(event.button)) {
    // A press continues the run when it comes less than 400 ms after the last one, with the same
    // button and at most 5 logical pixels away on each axis. The comparison is with the previous
    // press, not with the first of the run.
    bool continues = last_click_time_ && event.time - *last_click_time_ < kDoubleClickInterval &&
                     last_click_button_ == button &&
                     std::fabs(position.x - last_click_position_.x) <= kDoubleClickDistancePx &&
                     std::fabs(position.y - last_click_position_.y) <= kDoubleClickDistancePx;
    click_count_ = continues ? click_count_ + 1 : 1;
    last_click_time_ = event.time;
    last_click_button_ = button;
    last_click_position_ = position;
    MouseDownEvent down;
    down.button = *button;
    down.position = position;
    down.modifiers = modifiers_;
    down.click_count = click_count_;
    down.first_mouse = false;
    sink_.deliver(event.window, down);
    return;
  }
  if (event.button < 4 || event.button > 7) return;
  // Smooth scrolling delivers the same motion through the valuators.
  if (event.flags & kPointerEmulatedFlag) return;
  // Indexed by button - 4: up, down, left, right. The range check above keeps the index within
  // 0..3.
  static constexpr Point<float> kWheel[] = {
      {0, kWheelLines}, {0, -kWheelLines}, {kWheelLines, 0}, {-kWheelLines, 0}};
  deliver_scroll(event.window, position, kWheel[event.button - 4]);
}

void PointerInput::button_release(const PointerButtonEvent& event) {
  if (!sink_.has_window(event.window)) return;
  modifiers_ = modifiers_from_mask(event.modifier_mask);
  auto button = mouse_button(event.button);
  if (!button) return;
  MouseUpEvent up;
  up.button = *button;
  up.position = logical(event.x, event.y);
  up.modifiers = modifiers_;
  // The count of the latest press, so the release of a double click also carries 2.
  up.click_count = click_count_;
  sink_.deliver(event.window, up);
}

void PointerInput::motion(const PointerMotionEvent& event) {
  if (!sink_.has_window(event.window)) return;
  Point<float> position = logical(event.x, event.y);
  modifiers_ = modifiers_from_mask(event.modifier_mask);
  // Valuators 0 and 1 are the pointer's x and y. A motion that changes only a scroll valuator
  // sends no move event.
  if (mask_bit(event.valuator_mask, 0) || mask_bit(event.valuator_mask, 1)) {
    MouseMoveEvent move;
    move.position = position;
    move.pressed_button = pressed_button(event.button_mask);
    move.modifiers = modifiers_;
    sink_.deliver(event.window, move);
  }
  auto device = devices_.find(event.source_device);
  if (device == devices_.end()) return;
  // Both axes are read before either result is tested, so both baselines advance with the event.
  auto horizontal = axis_delta(device->second.horizontal, event);
  auto vertical = axis_delta(device->second.vertical, event);
  if (horizontal || vertical)
    deliver_scroll(event.window, position, {horizontal.value_or(0.0f), vertical.value_or(0.0f)});
}

void PointerInput::enter(const PointerCrossingEvent& event) {
  // Crossings caused by a grab starting or ending have another mode and must not change the hover
  // state.
  if (!event.normal_mode || !sink_.has_window(event.window)) return;
  sink_.hover(event.window, true);
  mouse_focused_ = event.window;
}

void PointerInput::leave(const PointerCrossingEvent& event) {
  if (!event.normal_mode) return;
  // Scrolling outside the window must not come back as one large delta.
  for (auto& [id, state] : devices_) {
    state.horizontal.last_value.reset();
    state.vertical.last_value.reset();
  }
  mouse_focused_.reset();
  modifiers_ = modifiers_from_mask(event.modifier_mask);
  if (!sink_.has_window(event.window)) return;
  MouseExitEvent exit;
  exit.position = logical(event.x, event.y);
  exit.pressed_button = pressed_button(event.button_mask);
  exit.modifiers = modifiers_;
  sink_.deliver(event.window, exit);
  sink_.hover(event.window, false);
}

void PointerInput::set_devices(const std::vector<PointerDeviceInfo>& devices) {
  std::map<std::uint16_t, PointerScrollState> previous = std::move(devices_);
  devices_.clear();
  for (const auto& device : devices) {
    if (!device.slave_pointer) continue;
    PointerScrollState state;
    bool any = false;
    for (const auto& scroll : device.scroll_classes) {
      ScrollValuator& axis = scroll.vertical ? state.vertical : state.horizontal;
      // A zero increment would divide by zero below, so the axis stays without a number and never
      // scrolls.
      if (scroll.increment == 0) continue;
      axis.number = scroll.valuator;
      axis.multiplier = static_cast<float>(kWheelLines / scroll.increment);
      any = true;
    }
    if (!any) continue;
    // A device that is still known keeps its baselines, so rebuilding the map does not swallow its
    // next scroll step.
    if (auto old = previous.find(device.id); old != previous.end()) {
      state.horizontal.last_value = old->second.horizontal.last_value;
      state.vertical.last_value = old->second.vertical.last_value;
    }
    devices_.emplace(device.id, state);
  }
}

void PointerInput::hierarchy_changed(const std::vector<std::uint16_t>& removed_slave_pointers,
                                     const std::optional<std::vector<PointerDeviceInfo>>& devices) {
  // Erased before the rebuild, so `set_devices` finds no old baseline to carry over for these ids.
  for (std::uint16_t id : removed_slave_pointers) devices_.erase(id);
  if (devices) set_devices(*devices);
}

// The old values may not fit the changed device, so its next motion only sets new baselines.
void PointerInput::device_changed(std::uint16_t device) {
  auto it = devices_.find(device);
  if (it == devices_.end()) return;
  it->second.horizontal.last_value.reset();
  it->second.vertical.last_value.reset();
}

}  // namespace glaze::x11_input
