/*
 * Feeds hand-built pointer events straight into a PointerInput, with no X server, and reads back
 * what reached a recording sink. Every test builds a fresh sink and input, because click runs,
 * scroll values and the focused window carry over from one event to the next. Times and distances
 * are picked to fall on either side of a limit, so a changed limit shows up as a wrong count.
 */
#include "glaze/platform/linux/x11_input/pointer.h"

#include <gtest/gtest.h>

#include <set>

namespace glaze::x11_input {
namespace {
namespace pointer_test {

constexpr WindowId kWindow = 0x400001;
constexpr std::uint32_t kShiftMask = 1u << 0;

struct RecordingSink final : PointerSink {
  std::set<WindowId> windows{kWindow};
  std::vector<InputEvent> events;
  std::vector<bool> hovers;
  int compositions_ended = 0;
  bool has_window(WindowId window) override { return windows.contains(window); }
  void deliver(WindowId, InputEvent event) override { events.push_back(std::move(event)); }
  void hover(WindowId, bool hovered) override { hovers.push_back(hovered); }
  void end_composition(WindowId) override { ++compositions_ended; }

  // Copies out the events of type T in arrival order and skips the others, so index 1 is the
  // second T, not the second event recorded.
  template <typename T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events)
      if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
  }
};

PointerButtonEvent press(std::uint32_t button, double x, double y, int ms, std::uint32_t mask = 0) {
  PointerButtonEvent event;
  event.window = kWindow;
  event.button = button;
  event.x = x;
  event.y = y;
  event.modifier_mask = mask;
  event.time = PointerClock::time_point(std::chrono::milliseconds(1'000'000 + ms));
  return event;
}

TEST(X11Pointer, ClickCountsFollowTimeDistanceAndButton) {
  struct Step {
    std::uint32_t button;
    double x;
    int ms;
    std::uint64_t expected;
  };
  // In the first row the third press comes 798 ms after the first but 399 ms after the second, so
  // time runs from the previous press. In the last row the two left presses are only 200 ms apart
  // at one spot, yet the right press between them has ended the run.
  const std::vector<std::vector<Step>> sequences = {
      {{1, 10, 0, 1}, {1, 12, 399, 2}, {1, 15, 798, 3}},   // within 400 ms and 5 px each
      {{1, 10, 0, 1}, {1, 10, 400, 1}},                     // 400 ms is too late
      {{1, 10, 0, 1}, {1, 16, 100, 1}},                     // 6 px is too far
      {{1, 10, 0, 1}, {3, 10, 100, 1}, {1, 10, 200, 1}},   // another button restarts
  };
  for (const auto& sequence : sequences) {
    RecordingSink sink;
    PointerInput pointer(sink);
    // With y fixed at 5 the distance is the difference in x, and no release is sent, as the count
    // must follow from presses alone.
    for (const auto& step : sequence) pointer.button_press(press(step.button, step.x, 5, step.ms));
    auto downs = sink.of<MouseDownEvent>();
    ASSERT_EQ(downs.size(), sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) EXPECT_EQ(downs[i].click_count, sequence[i].expected) << i;
  }
}

TEST(X11Pointer, PositionsAreLogicalAndReleaseCarriesTheClickCount) {
  RecordingSink sink;
  PointerInput pointer(sink);
  pointer.set_scale_factor(2.0f);
  pointer.button_press(press(1, 100, 50, 0));
  pointer.button_press(press(1, 104, 52, 100));
  pointer.button_release(press(1, 104, 52, 150, 1u << 2));
  auto downs = sink.of<MouseDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].position, (Point<float>{50, 25}));
  EXPECT_EQ(downs[1].click_count, 2u);  // 2 logical px apart
  auto ups = sink.of<MouseUpEvent>();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].click_count, 2u);
  EXPECT_TRUE(ups[0].modifiers.control);
  // Two presses and one release give 2: a press ends the composition, a release does not.
  EXPECT_EQ(sink.compositions_ended, 2);
}

TEST(X11Pointer, WheelButtonsScrollThreeLinesAndShiftTurnsThem) {
  struct Case {
    std::uint32_t button;
    std::uint32_t mask;
    Point<float> delta;
  };
  // Shift moves the vertical amount to x and leaves y at 0, so button 4 goes from {0, 3} to {3,
  // 0}. Button 6 has no vertical amount to move and ends at {0, 0}, but an event is still
  // delivered.
  const Case cases[] = {
      {4, 0, {0, 3}}, {5, 0, {0, -3}}, {6, 0, {3, 0}}, {7, 0, {-3, 0}},
      {4, kShiftMask, {3, 0}}, {6, kShiftMask, {0, 0}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    PointerInput pointer(sink);
    pointer.button_press(press(c.button, 1, 1, 0, c.mask));
    pointer.button_release(press(c.button, 1, 1, 10, c.mask));
    auto scrolls = sink.of<ScrollWheelEvent>();
    ASSERT_EQ(scrolls.size(), 1u) << c.button;
    EXPECT_EQ(scrolls[0].delta, (ScrollDelta{ScrollDelta::Kind::Lines, c.delta})) << c.button;
    EXPECT_TRUE(sink.of<MouseUpEvent>().empty());
  }
}

TEST(X11Pointer, UnknownButtonsAndEmulatedWheelPressesProduceNothing) {
  RecordingSink sink;
  PointerInput pointer(sink);
  pointer.button_press(press(10, 1, 1, 0));
  pointer.button_release(press(10, 1, 1, 5));
  // An X server adds emulated wheel presses for a device that also reports scroll valuators;
  // taking both would scroll twice for one notch.
  auto emulated = press(4, 1, 1, 10);
  emulated.flags = kPointerEmulatedFlag;
  pointer.button_press(emulated);
  auto elsewhere = press(1, 1, 1, 20);
  elsewhere.window = 0x999;
  pointer.button_press(elsewhere);
  EXPECT_TRUE(sink.events.empty());
}

PointerMotionEvent scroll_motion(double vertical, bool moves_pointer) {
  PointerMotionEvent event;
  event.window = kWindow;
  event.source_device = 12;
  event.x = 30;
  event.y = 40;
  // Valuators 0 and 1 are x and y, valuator 3 scrolls vertically.
  event.valuator_mask = {moves_pointer ? 0b1011u : 0b1000u};
  if (moves_pointer) event.valuator_values = {30, 40};
  // Values are packed, one per set mask bit in rising order: mask 0b1011 goes with {30, 40,
  // vertical}, 0b1000 with {vertical} alone. Appending the scroll value last keeps it matched to
  // bit 3.
  event.valuator_values.push_back(vertical);
  return event;
}

TEST(X11Pointer, ValuatorScrollingNeedsAPreviousValue) {
  RecordingSink sink;
  PointerInput pointer(sink);
  // Device 13 has no scroll entry and 14 has its flag off, so only 12 is kept. Its increment of
  // 120 makes the step from 0 to 120 one notch of three lines, with the sign turned: -3.
  pointer.set_devices({{12, true, {{true, 3, 120.0}}}, {13, true, {}}, {14, false, {{true, 2, 1.0}}}});
  ASSERT_EQ(pointer.devices().size(), 1u);

  pointer.motion(scroll_motion(0, true));  // first value: a move, no scroll
  pointer.motion(scroll_motion(120, false));  // only the valuator: a scroll, no move
  EXPECT_EQ(sink.of<MouseMoveEvent>().size(), 1u);
  auto scrolls = sink.of<ScrollWheelEvent>();
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(scrolls[0].delta, (ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}));

  // Leaving and a device change both forget the last value.
  pointer.leave(PointerCrossingEvent{kWindow, true, 0, 0, 0, 0});
  pointer.motion(scroll_motion(240, false));
  pointer.device_changed(12);
  pointer.motion(scroll_motion(360, false));
  EXPECT_EQ(sink.of<ScrollWheelEvent>().size(), 1u);
  // The 240 and 360 that followed the two resets only set a new base. This value is compared with
  // 360, a drop of 120, hence +3.
  pointer.motion(scroll_motion(240, false));
  EXPECT_EQ(sink.of<ScrollWheelEvent>().size(), 2u);
  EXPECT_EQ(sink.of<ScrollWheelEvent>()[1].delta.delta, (Point<float>{0, 3}));
}

TEST(X11Pointer, HierarchyChangesKeepLastValuesOfRemainingDevices) {
  RecordingSink sink;
  PointerInput pointer(sink);
  std::vector<PointerDeviceInfo> devices = {{12, true, {{true, 3, 120.0}}}, {15, true, {{false, 2, 10.0}}}};
  pointer.set_devices(devices);
  pointer.motion(scroll_motion(0, false));
  // Device 12 is not named as changed, so the 0 it got from the motion above must survive the new
  // list; losing it would swallow its next scroll.
  pointer.hierarchy_changed({15}, devices);
  ASSERT_EQ(pointer.devices().size(), 2u);
  EXPECT_EQ(pointer.devices().at(12).vertical.last_value, std::optional<float>(0.0f));
  pointer.hierarchy_changed({12}, std::nullopt);
  EXPECT_EQ(pointer.devices().size(), 1u);
}

TEST(X11Pointer, EnterAndLeaveSetHoverAndFocus) {
  RecordingSink sink;
  PointerInput pointer(sink);
  pointer.enter(PointerCrossingEvent{kWindow, false, 0, 0, 0, 0});  // a grab crossing: ignored
  EXPECT_FALSE(pointer.mouse_focused_window());
  pointer.enter(PointerCrossingEvent{kWindow, true, 0, 0, 0, 0});
  EXPECT_EQ(pointer.mouse_focused_window(), std::optional<WindowId>(kWindow));
  // Button bits in this mask are numbered by button, so bit 1 is button 1, the left one.
  pointer.leave(PointerCrossingEvent{kWindow, true, 8, 6, 1u << 1, kShiftMask});
  EXPECT_FALSE(pointer.mouse_focused_window());
  EXPECT_EQ(sink.hovers, (std::vector<bool>{true, false}));
  auto exits = sink.of<MouseExitEvent>();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].pressed_button, std::optional<MouseButton>(MouseButton::Left));
  EXPECT_TRUE(exits[0].modifiers.shift);
}

}  // namespace pointer_test
}  // namespace
}  // namespace glaze::x11_input
