/*
 * Sends real input through a private X server: xdotool moves and clicks, pump reads the resulting
 * events from the connection, dispatch_pointer_event passes them to the PointerInput, and the sink
 * records the outcome. Events arrive some time after xdotool returns, so a test pumps until the
 * sink or the input shows the state it waits for and only then checks it.
 */
#include "glaze/platform/linux/x11_input/pointer_xcb.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <set>

#include "glaze/platform/linux/x11_input/tests/x_server.h"
#include "testing/run_program.h"

namespace glaze::x11_input {
namespace {
namespace pointer_xcb_test {

struct RecordingSink final : PointerSink {
  std::set<WindowId> windows;
  std::vector<InputEvent> events;
  std::vector<bool> hovers;
  bool has_window(WindowId window) override { return windows.contains(window); }
  void deliver(WindowId, InputEvent event) override { events.push_back(std::move(event)); }
  void hover(WindowId, bool hovered) override { hovers.push_back(hovered); }
  void end_composition(WindowId) override {}
  template <typename T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events)
      if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
  }
};

// The assertion returns from this helper only; after a failed run the calling test goes on and its
// own checks fail as well.
void xdotool(const std::vector<std::string>& args) {
  halvo::testing::ProgramOptions options;
  options.args = args;
  auto run = halvo::testing::run_program("xdotool", options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

class X11PointerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    // A null name makes xcb read DISPLAY, which the XServer member has set by now.
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    auto opcode = init_xinput(c_);
    ASSERT_TRUE(opcode.has_value()) << opcode.error().describe();
    opcode_ = *opcode;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // Events are selected before the window is mapped, since the server does not report a crossing
    // that happened before anyone asked for it.
    select_pointer_events(c_, window_, screen->root);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    sink_.windows.insert(window_);
    auto devices = query_pointer_devices(c_);
    ASSERT_TRUE(devices.has_value());
    pointer_.set_devices(*devices);
    // The map has reached the server once a round trip has come back.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  // This also runs after a failed assertion in SetUp, when there may be no connection yet.
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }

  // Running out of time is not reported here, so callers must check the result themselves. The
  // condition is tested before each read, which leaves events after the decisive one in the queue.
  void pump(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      auto* event = xcb_poll_for_event(c_);
      if (!event) {
        // The wait is cut at 50 ms so that the condition and the deadline are looked at again even
        // when nothing arrives.
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      dispatch_pointer_event(pointer_, c_, opcode_, event);
      free(event);
    }
  }

  // Order matters: the server starts before the connection is made and is destroyed last, and the
  // sink must exist before the input that is built on it.
  XServer server_;
  xcb_connection_t* c_ = nullptr;
  std::uint8_t opcode_ = 0;
  xcb_window_t window_ = 0;
  RecordingSink sink_;
  PointerInput pointer_{sink_};
};

TEST_F(X11PointerEvents, RealClicksCountAndCarryLogicalPositions) {
  pointer_.set_scale_factor(2.0f);
  xdotool({"mousemove", "--sync", "100", "60"});
  pump([&] { return pointer_.mouse_focused_window().has_value(); });
  EXPECT_EQ(pointer_.mouse_focused_window(), std::optional<WindowId>(window_));
  xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
  // A release follows its press, so two releases mean that both presses have been recorded too.
  pump([&] { return sink_.of<MouseUpEvent>().size() == 2; });
  auto downs = sink_.of<MouseDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].click_count, 1u);
  EXPECT_EQ(downs[1].click_count, 2u);
  EXPECT_EQ(downs[0].position, (Point<float>{50, 30}));
  EXPECT_EQ(downs[0].button, MouseButton::Left);
}

TEST_F(X11PointerEvents, OneWheelNotchIsOneScroll) {
  xdotool({"mousemove", "--sync", "50", "50"});
  pump([&] { return pointer_.mouse_focused_window().has_value(); });
  xdotool({"click", "4"});
  xdotool({"click", "--clearmodifiers", "1"});  // a later event, so every event of the notch has arrived
  pump([&] { return !sink_.of<MouseUpEvent>().empty(); });
  auto scrolls = sink_.of<ScrollWheelEvent>();
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_GT(scrolls[0].delta.delta.y, 0.0f);
  EXPECT_EQ(scrolls[0].delta.delta.x, 0.0f);
}

TEST_F(X11PointerEvents, LeavingTheWindowEndsTheHover) {
  xdotool({"mousemove", "--sync", "50", "50"});
  pump([&] { return !sink_.hovers.empty(); });
  // This point is outside the 300 by 300 window at the origin but still on the 640 by 480 screen.
  xdotool({"mousemove", "--sync", "500", "400"});
  pump([&] { return sink_.hovers.size() == 2; });
  EXPECT_EQ(sink_.hovers, (std::vector<bool>{true, false}));
  EXPECT_EQ(sink_.of<MouseExitEvent>().size(), 1u);
  EXPECT_FALSE(pointer_.mouse_focused_window());
}

}  // namespace pointer_xcb_test
}  // namespace
}  // namespace glaze::x11_input
