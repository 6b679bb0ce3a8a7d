#include "glaze/platform/linux/x11_input/input_method.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "glaze/platform/linux/x11_input/tests/x_server.h"
#include "testing/run_program.h"
#include "testing/xim/input_method_server.h"

namespace glaze::x11_input {
namespace {
namespace input_method_test {

using halvo::testing::InputMethodServerStandIn;

// Flattens the callbacks into one ordered list of strings, ignoring the window. A returned key is
// logged by its keycode, such as "back:53".
struct RecordingSink final : InputMethodSink {
  std::vector<std::string> log;
  void commit(xcb_window_t, const std::string& text) override { log.push_back("commit:" + text); }
  void preedit(xcb_window_t, const std::string& text) override { log.push_back("preedit:" + text); }
  void key_handed_back(const xcb_key_press_event_t& event) override {
    log.push_back("back:" + std::to_string(event.detail));
  }
};

class X11InputMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    server_im_.emplace();
    ASSERT_TRUE(server_im_->opened());
    c_ = xcb_connect(nullptr, &screen_);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c_, window_);
    // The reply is thrown away; waiting for it ensures that the server has carried out the map
    // request. Focus can only be given to a viewable window, and xdotool's keys go to the focused
    // one.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    method_ = InputMethod::open(c_, screen_, "@im=halvo_test", sink_);
    ASSERT_TRUE(method_);
    // open() returns before the connection is established, since the server's half of the exchange
    // runs only inside pump(). The assertion that follows catches a wait that timed out.
    pump([&] { return method_->connected(); });
    ASSERT_TRUE(method_->connected());
    method_->enable(window_, xcb_point_t{10, 20});
    pump([&] { return method_->has_context(); });
    ASSERT_TRUE(method_->has_context());
  }
  void TearDown() override {
    method_.reset();
    if (c_) xcb_disconnect(c_);
    server_im_.reset();
  }

  // The client's events go through the input method first; key events it does not consume are
  // forwarded, as the X11 client does.
  void pump(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      bool any = false;
      while (auto* event = xcb_poll_for_event(c_)) {
        any = true;
        if (method_ && method_->filter(event) == InputMethod::Filtered::NotConsumed) {
          std::uint8_t type = event->response_type & ~0x80;
          // Press and release events share one layout in xcb, so a single cast serves both.
          if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
            method_->forward(reinterpret_cast<xcb_key_press_event_t*>(event));
        }
        free(event);
      }
      while (auto* event = xcb_poll_for_event(server_im_->connection())) {
        any = true;
        server_im_->handle(event);
        free(event);
      }
      // Sleeps only when neither side had an event, and for at most 20 ms, so that done() and the
      // deadline are checked again.
      if (!any) {
        pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0},
                         {xcb_get_file_descriptor(server_im_->connection()), POLLIN, 0}};
        ::poll(fds, 2, 20);
      }
    }
  }

  bool logged(const std::string& entry) const {
    return std::find(sink_.log.begin(), sink_.log.end(), entry) != sink_.log.end();
  }

  XServer server_;
  std::optional<InputMethodServerStandIn> server_im_;
  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  xcb_window_t window_ = 0;
  RecordingSink sink_;
  std::unique_ptr<InputMethod> method_;
};

// The program has exited on return, but its key events wait until the next pump(). A failed
// assertion ends only this helper, and the calling test carries on.
void xdotool_key(const char* key) {
  halvo::testing::ProgramOptions options;
  options.args = {"key", key};
  ASSERT_EQ(halvo::testing::run_program("xdotool", options).exit_code, 0);
}

// The texts are the server's answers, not what the keys would type. Composing must be true while
// the preedit stands and false once the commit arrives.
TEST_F(X11InputMethod, PreeditThenCommitComeBackFromTheInputMethod) {
  xdotool_key("k");
  pump([&] { return logged("preedit:か"); });
  EXPECT_TRUE(logged("preedit:か")) << ::testing::PrintToString(sink_.log);
  EXPECT_TRUE(method_->composing());
  xdotool_key("a");
  pump([&] { return logged("commit:あ"); });
  EXPECT_TRUE(logged("commit:あ"));
  EXPECT_FALSE(method_->composing());
}

TEST_F(X11InputMethod, KeysTheInputMethodDoesNotWantAreHandedBack) {
  xdotool_key("x");
  // 53 is the X keycode of x in the evdev keymap, the kernel's code 45 plus 8.
  pump([&] { return logged("back:53"); });
  EXPECT_TRUE(logged("back:53"));
  // Shows that the key really went to the server before it came back. The bound is a minimum
  // because pump() forwards releases too.
  EXPECT_GE(server_im_->forwarded(), 1);
}

TEST(X11InputMethodAbsent, CaretSpotsAreDevicePixelsWithinSixteenBits) {
  struct Case {
    float left, top, width, height, scale;
    std::int16_t x, y;
  };
  // The spot is the caret's bottom right corner times the scale, clamped to 0 through 32767. In
  // the first case x is (10 + 2) * 2 = 24 and y is (20 + 18) * 2 = 76; in the second, -28 and -4
  // both become 0; in the third, 40000 becomes 32767.
  const Case cases[] = {{10, 20, 2, 18, 2, 24, 76}, {-30, -5, 2, 1, 1, 0, 0}, {40000, 10, 0, 0, 1, INT16_MAX, 10}};
  for (const auto& c : cases) {
    auto spot = ime_spot(c.left, c.top, c.width, c.height, c.scale);
    EXPECT_EQ(spot.x, c.x);
    EXPECT_EQ(spot.y, c.y);
  }
}

// Only an X server runs here, and open() must give a null pointer rather than a client that waits
// for a connection.
TEST(X11InputMethodAbsent, NoInputMethodNamedMeansNone) {
  XServer server;
  ASSERT_TRUE(server.running());
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  RecordingSink sink;
  EXPECT_EQ(InputMethod::open(c, 0, "", sink), nullptr);
  xcb_disconnect(c);
}

}  // namespace input_method_test
}  // namespace
}  // namespace glaze::x11_input
