#include "glaze/platform/linux/x11_input/keyboard_xcb.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>

#include "foundation/child_process.h"
#include "glaze/platform/linux/x11_input/tests/x_server.h"
#include "testing/run_program.h"

namespace glaze::x11_input {
namespace {
namespace keyboard_xcb_test {

struct RecordingSink final : KeyboardSink {
  KeyWindow window = 0;
  std::vector<KeyDownEvent> downs;
  std::vector<std::string> preedits;
  int layout_changes = 0;
  bool has_window(KeyWindow w) override { return w == window; }
  void deliver(KeyWindow, InputEvent event) override {
    if (auto* down = std::get_if<KeyDownEvent>(&event)) downs.push_back(*down);
  }
  void ime_preedit(KeyWindow, const std::string& text) override { preedits.push_back(text); }
  void ime_commit(KeyWindow, const std::string&) override {}
  void layout_changed() override { ++layout_changes; }
};

void run(const char* program, const std::vector<std::string>& args) {
  halvo::testing::ProgramOptions options;
  options.args = args;
  auto result = halvo::testing::run_program(program, options);
  ASSERT_EQ(result.exit_code, 0) << program << ": " << result.err;
}

class X11KeyboardEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    auto made = KeyboardInput::from_server(sink_, c_, {"en_US.UTF-8"});
    ASSERT_TRUE(made.has_value()) << made.error().describe();
    keyboard_ = std::move(*made);
    auto first = select_keyboard_events(c_);
    ASSERT_TRUE(first.has_value()) << first.error().describe();
    xkb_first_ = *first;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c_, window_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    sink_.window = window_;
    keyboard_->set_keyboard_focus(window_);
  }
  void TearDown() override {
    keyboard_.reset();
    if (c_) xcb_disconnect(c_);
  }

  void pump(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      auto* event = xcb_poll_for_event(c_);
      if (!event) {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      dispatch_keyboard_event(*keyboard_, xkb_first_, event);
      free(event);
    }
  }

  XServer server_;
  xcb_connection_t* c_ = nullptr;
  std::uint8_t xkb_first_ = 0;
  xcb_window_t window_ = 0;
  RecordingSink sink_;
  std::unique_ptr<KeyboardInput> keyboard_;
};

TEST_F(X11KeyboardEvents, TypedKeysFollowTheServerState) {
  run("xdotool", {"key", "a", "shift+a", "ctrl+bracketleft"});
  pump([&] { return sink_.downs.size() == 3; });
  ASSERT_EQ(sink_.downs.size(), 3u);
  EXPECT_EQ(sink_.downs[0].keystroke.key_char, std::optional<std::string>("a"));
  EXPECT_EQ(sink_.downs[1].keystroke.key, "a");
  EXPECT_TRUE(sink_.downs[1].keystroke.modifiers.shift);
  EXPECT_EQ(sink_.downs[1].keystroke.key_char, std::optional<std::string>("A"));
  EXPECT_EQ(sink_.downs[2].keystroke.key, "[");
  EXPECT_TRUE(sink_.downs[2].keystroke.modifiers.control);
}

TEST_F(X11KeyboardEvents, DeadKeysComposeAfterALayoutChange) {
  run("setxkbmap", {"us", "-variant", "intl"});
  pump([&] { return sink_.layout_changes > 0; });
  EXPECT_GE(sink_.layout_changes, 1);
  run("xdotool", {"key", "dead_acute", "e"});
  pump([&] { return sink_.downs.size() == 2; });
  ASSERT_EQ(sink_.downs.size(), 2u);
  EXPECT_EQ(sink_.downs[0].keystroke.key_char, std::nullopt);
  EXPECT_EQ(sink_.downs[1].keystroke.key_char, std::optional<std::string>("é"));
  ASSERT_FALSE(sink_.preedits.empty());
  EXPECT_EQ(sink_.preedits[0], "´");
}


// xdotool types a character the keymap lacks by binding it to a spare key code for that one key
// and binding the code back right after (keymap changes the window reads while they come, as a
// program's event loop does): the text arrives whole and in order, and so does the next burst.
// A key is looked up in the keymap the server holds when the window reads the change, so a
// window that reads a key only after the tool has bound its code back sees another key: that is
// X11's, not the window's. The tool waits 150 ms per key, long enough for a window read on a
// machine busy with a whole test run (40 ms was not).
TEST_F(X11KeyboardEvents, TextTypedThroughARemappedKeyArrivesWhole) {
  const auto typed_while_pumping = [&](const std::string& typed) {
    sink_.downs.clear();
    halvo::ChildSpec xdotool;
    xdotool.program = "xdotool";
    xdotool.args = {"type", "--delay", "150", typed};
    auto child = halvo::spawn_child(xdotool);
    EXPECT_TRUE(child.has_value());
    std::string text;
    pump([&] {
      text.clear();
      for (const auto& down : sink_.downs)
        if (down.keystroke.key_char) text += *down.keystroke.key_char;
      return text == typed;
    });
    if (child) (void)halvo::wait_child(child->pid, std::chrono::seconds(20));
    return text;
  };
  EXPECT_EQ(typed_while_pumping("abc\u00e9def ghi\u20acjkl"), "abc\u00e9def ghi\u20acjkl");
  EXPECT_EQ(typed_while_pumping("xyz"), "xyz");
  // With two layouts the tool latches the spare key's group around it: the letters after it
  // still type in the first.
  run("setxkbmap", {"-layout", "us,ru"});
  pump([&] { return sink_.layout_changes > 0; });
  EXPECT_EQ(typed_while_pumping("abc\u00e9def ghi\u20acjkl"), "abc\u00e9def ghi\u20acjkl");
  EXPECT_EQ(typed_while_pumping("xyz"), "xyz");
}

}  // namespace keyboard_xcb_test
}  // namespace
}  // namespace glaze::x11_input
