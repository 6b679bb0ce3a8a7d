// The X11 client with its input and clipboard wired in, on a real Xvfb with openbox: a key typed
// by another client reaches the focused window's input callback, and text crosses the clipboard
// both ways with xclip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/platform/linux/x11/input_wiring.h"
#include "glaze/platform/linux/x11/window.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::x11 {
namespace {
namespace x11_input_wiring_test {

using namespace std::chrono_literals;

// Runs the client against a real X server and window manager, with xdotool and xclip acting as the
// other applications. The fixture makes a client per test, and open_mapped() returns a window that
// is mapped and framed. The input tests register callbacks, start the tool, then pump the client
// until the callbacks have seen the effect. Events are handled in that pump, so a check made
// before it would see nothing. The last test needs no server: it looks up the focused window in a
// bare ClientState.
constexpr Duration kDeadline = 20s;

class X11BackendInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { halvo::testing::shared_xvfb(); }
  // An override left in the environment would change the scale, and the pointer test expects
  // window coordinates equal to the ones it gives xdotool.
  void SetUp() override {
    ::unsetenv("GLAZE_X11_SCALE_FACTOR");
    linux_platform::LinuxCommonOptions options;
    options.workers = 2;
    auto created = X11Client::create(options);
    ASSERT_TRUE(created) << created.error().describe();
    client = *created;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure to
  // open it returns null, which callers have to check.
  std::unique_ptr<X11Window> open_mapped() {
    WindowOptions options;
    options.bounds = Bounds<float>{{100, 100}, {300, 200}};
    options.title = "glaze input test window";
    auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, options);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().describe());
    if (!opened) return nullptr;
    std::unique_ptr<X11Window> window(static_cast<X11Window*>(opened->release()));
    EXPECT_TRUE(window->map_window());
    std::uint32_t id = window->x_window();
    EXPECT_TRUE(client->pump_until(
        [&] {
          auto& record = client->state()->windows.at(id);
          // A top extent above zero shows that the window manager has added its frame. Waiting for
          // the map alone could let a test start while the window is still being moved into that
          // frame.
          return record.mapped && window->state()->extents.top > 0;
        },
        kDeadline));
    return window;
  }
  // Blocks until the program ends and does not pump the client meanwhile; the events the program
  // causes wait for the next pump_until.
  halvo::testing::ProgramRun run(const std::string& program, std::vector<std::string> args,
                                 std::string input = {}) {
    halvo::testing::ProgramOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    return halvo::testing::run_program(program, options);
  }
  std::shared_ptr<X11Client> client;
};

TEST_F(X11BackendInputTest, KeyTypedByAnotherClientReachesTheFocusedWindowsInput) {
  auto window = open_mapped();
  ASSERT_TRUE(window);
  std::vector<KeyDownEvent> downs;
  bool released = false;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    if (const auto* down = std::get_if<KeyDownEvent>(&event)) downs.push_back(*down);
    if (std::holds_alternative<KeyUpEvent>(event)) released = true;
    return std::nullopt;
  });
  std::string id = std::to_string(window->x_window());
  auto focused = run("/usr/bin/xdotool", {"windowfocus", "--sync", id});
  ASSERT_EQ(focused.exit_code, 0) << focused.err;
  // xdotool sends keys to whatever has the focus, and the client must know by then that it is this
  // window.
  ASSERT_TRUE(client->pump_until([&] { return client->state()->keyboard_focused == window->x_window(); }, kDeadline));

  // --clearmodifiers keeps a modifier that is already down from joining the shift asked for here.
  auto typed = run("/usr/bin/xdotool", {"key", "--clearmodifiers", "shift+g"});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  // Waiting for the key-up as well gives a second, unwanted key-down the time to show up before
  // they are counted.
  ASSERT_TRUE(client->pump_until([&] { return !downs.empty() && released; }, kDeadline));
  ASSERT_EQ(downs.size(), 1u);  // the shift key itself is no key-down
  // key names the key without shift and key_char holds the text it types, so the two differ in
  // case.
  EXPECT_EQ(downs[0].keystroke.key, "g");
  EXPECT_EQ(downs[0].keystroke.key_char, std::optional<std::string>("G"));
  EXPECT_TRUE(downs[0].keystroke.modifiers.shift);
  EXPECT_FALSE(downs[0].keystroke.modifiers.control);
}

// Characters the keymap had no key for when the window opened, bound to spare key codes (a
// keymap change the window must follow) and typed in one burst, arrive whole while the window
// reads its events.
TEST_F(X11BackendInputTest, TextTypedByAnInputToolArrivesWhole) {
  auto window = open_mapped();
  ASSERT_TRUE(window);
  // Bound after the window is open, so the client has already read a keymap without these two
  // characters.
  auto keys = halvo::testing::SpareKeys::bind(halvo::testing::shared_xvfb().display(), {0x00e9, 0x20ac});
  ASSERT_TRUE(keys) << keys.error().message;
  std::string typed;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    if (const auto* down = std::get_if<KeyDownEvent>(&event)) typed += down->keystroke.key_char.value_or("");
    return std::nullopt;
  });
  std::string id = std::to_string(window->x_window());
  auto focused = run("/usr/bin/xdotool", {"windowfocus", "--sync", id});
  ASSERT_EQ(focused.exit_code, 0) << focused.err;
  ASSERT_TRUE(client->pump_until([&] { return client->state()->keyboard_focused == window->x_window(); }, kDeadline));
  const std::string text = "abc\u00e9def ghi\u20acjkl";
  halvo::ChildSpec tool;
  tool.program = "/usr/bin/xdotool";
  tool.args = {"type", text};
  // Started as a child and not through run(), which would block: the window has to read its events
  // while the typing is still going on.
  auto typing = halvo::spawn_child(tool);
  ASSERT_TRUE(typing) << typing.error().describe();
  // The result is not checked here, because the child must be waited for even after a timeout. The
  // comparison at the end reports the failure, with the text received so far.
  client->pump_until([&] { return typed == text; }, kDeadline);
  (void)halvo::wait_child(typing->pid, std::chrono::seconds(20));
  // The tool may exit with its last events still unread; this gives them one more second.
  client->pump_until([&] { return typed == text; }, 1s);
  EXPECT_EQ(typed, text);
}

TEST_F(X11BackendInputTest, PointerMovedInAndClickedByAnotherClientReachesTheWindow) {
  auto window = open_mapped();
  ASSERT_TRUE(window);
  bool hovered = false;
  window->on_hover_status_change([&](bool now) { hovered = now; });
  std::optional<MouseMoveEvent> moved;
  std::optional<MouseDownEvent> pressed;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    if (const auto* move = std::get_if<MouseMoveEvent>(&event)) moved = *move;
    if (const auto* down = std::get_if<MouseDownEvent>(&event)) pressed = *down;
    return std::nullopt;
  });
  // The pointer may start over the new window; it leaves first so that entering is a change.
  auto away = run("/usr/bin/xdotool", {"mousemove", "1919", "1079"});
  ASSERT_EQ(away.exit_code, 0) << away.err;
  ASSERT_TRUE(client->pump_until([&] { return !window->is_hovered(); }, kDeadline));
  // Opening the window under the pointer may already have set these, so they are cleared once the
  // pointer is known to be outside.
  hovered = false;
  moved.reset();
  std::string id = std::to_string(window->x_window());
  // One command moves and clicks, with the position relative to the window's own corner.
  auto entered = run("/usr/bin/xdotool", {"mousemove", "--window", id, "40", "30", "click", "1"});
  ASSERT_EQ(entered.exit_code, 0) << entered.err;
  ASSERT_TRUE(client->pump_until([&] { return hovered && pressed.has_value(); }, kDeadline));
  EXPECT_EQ(client->state()->pointer_window, std::optional<xcb_window_t>(window->x_window()));
  ASSERT_TRUE(moved);
  // One pixel of tolerance is allowed on each axis.
  EXPECT_NEAR(moved->position.x, 40, 1);
  EXPECT_NEAR(moved->position.y, 30, 1);
  EXPECT_EQ(pressed->button, MouseButton::Left);
  EXPECT_EQ(pressed->click_count, 1u);
}

TEST_F(X11BackendInputTest, ClipboardTextRoundTripsWithXclip) {
  client->write_to_clipboard(ClipboardItem{{ClipboardString{"written by glaze \xc3\xa9", std::nullopt}}});
  // Nothing pumps the client while xclip waits for the text, so the request has to be answered
  // without pump_until.
  auto read = run("/usr/bin/xclip", {"-selection", "clipboard", "-o"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "written by glaze \xc3\xa9");

  // xclip stays behind as the owner until someone else takes the selection.
  auto written = run("/bin/sh", {"-c", "xclip -selection clipboard -i >/dev/null 2>&1"}, "written by xclip");
  ASSERT_EQ(written.exit_code, 0) << written.err;
  // xclip takes the selection from its background child, after the parent has returned.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return run("/usr/bin/xclip", {"-selection", "clipboard", "-o"}).out == "written by xclip"; }, 20s, 20ms));
  auto item = client->read_from_clipboard();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), std::optional<std::string>("written by xclip"));
  // Losing the selection makes the background xclip exit, so no process is left behind by the
  // test.
  client->write_to_clipboard(ClipboardItem{{ClipboardString{"taken back", std::nullopt}}});
}

// A prompt's parent is the focused window only while the client still knows it.
TEST(X11WindowIdentifier, IsTheFocusedWindowWhileItIsKnown) {
  // A default ClientState has no focused window, which is the first case.
  ClientState client;
  EXPECT_EQ(window_identifier(client), std::nullopt);
  // An id with focus but no entry in windows must give nullopt. Adding the record below is the one
  // change that makes the same id valid.
  client.keyboard_focused = 0x4a0002bu;
  EXPECT_EQ(window_identifier(client), std::nullopt);  // closed meanwhile
  client.windows.emplace(0x4a0002bu, ClientWindowRecord{});
  EXPECT_EQ(window_identifier(client), std::optional<std::uint32_t>(0x4a0002bu));
}

}  // namespace x11_input_wiring_test
}  // namespace
}  // namespace glaze::x11
