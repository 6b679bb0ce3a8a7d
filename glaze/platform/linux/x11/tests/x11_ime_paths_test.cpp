// The X11 window's text paths on a real Xvfb: typed, committed and composed text, focus loss and
// the candidate-window placement reach the window's input handler in order, and every path
// ends with its own handler back in the window; then the same through a real XIM exchange with
// an input method server of our own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/platform/linux/x11/input_wiring.h"
#include "glaze/platform/linux/x11/window.h"
#include "testing/run_program.h"
#include "testing/xim/input_method_server.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::x11 {
namespace {
namespace x11_ime_paths_test {

using Log = std::vector<std::string>;

// Drives the window's text paths and checks which calls reach its PlatformInputHandler, and in
// what order. RecordingHandler appends a line per call to a log it shares with the fixture, and
// the tests compare that log. The first fixture calls the path functions directly on the window
// state. The second starts its own X server and input method server, types with xdotool and pumps
// the client until the effects arrive. There the input method server must be running before the
// client is created, and the input context exists only after a focus-in.
std::string describe(std::optional<Utf16Range> range) {
  return range ? std::to_string(range->start) + "-" + std::to_string(range->end) : "none";
}

// Writes every forwarding it receives to a shared log; `on_forward` runs before each one.
class RecordingHandler final : public PlatformInputHandler {
 public:
  // The log is shared because the handler writes to it from its destructor too, possibly after the
  // window has dropped it.
  RecordingHandler(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  // This entry is how a test sees that the window destroyed a handler, and at which point.
  ~RecordingHandler() override { note("destroyed"); }

  InputOwnerIdentity owner_identity() const override { return {1, 1}; }
  std::optional<InputSelection> selected_range(bool flag) override {
    note(std::string("selected_range ") + (flag ? "true" : "false"));
    return selection;
  }
  std::optional<Utf16Range> marked_range() override {
    note("marked_range");
    return marked;
  }
  void replace_range(std::optional<Utf16Range> range, const std::string& text) override {
    note("replace_range " + describe(range) + " '" + text + "'");
  }
  void replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                              std::optional<Utf16Range> new_selection) override {
    note("replace_and_mark_range " + describe(range) + " '" + text + "' " + describe(new_selection));
  }
  void unmark() override { note("unmark"); }
  std::optional<Bounds<float>> bounds_of_range(Utf16Range range) override {
    note("bounds_of_range " + describe(range));
    return bounds;
  }

  // The answers the handler gives, set directly by the tests. An empty one makes the matching
  // query return nullopt, as a view without selection or marked text would.
  std::optional<InputSelection> selection;
  std::optional<Utf16Range> marked;
  std::optional<Bounds<float>> bounds;
  // Runs once, ahead of the next entry, and is then gone; set it again for another run.
  std::function<void()> on_forward;

 private:
  void note(const std::string& entry) {
    // The callback is taken out before it is called, so an entry written while it runs cannot
    // start it again. Whatever it logs comes before the entry that triggered it.
    if (auto forward = std::exchange(on_forward, nullptr)) forward();
    log_->push_back(name_ + " " + entry);
  }
  std::string name_;
  std::shared_ptr<Log> log_;
};

class X11TextPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { halvo::testing::shared_xvfb(); }
  void SetUp() override {
    ::setenv("GLAZE_X11_SCALE_FACTOR", "2", 1);
    linux_platform::LinuxCommonOptions options;
    options.workers = 1;
    // The scale override is in the environment just for this call. The window opened later still
    // has to report 2, which the last line of SetUp checks before any test relies on doubled
    // coordinates.
    auto created = X11Client::create(options);
    ::unsetenv("GLAZE_X11_SCALE_FACTOR");
    ASSERT_TRUE(created) << created.error().describe();
    client = *created;
    WindowOptions window_options;
    window_options.bounds = Bounds<float>{{10, 10}, {200, 100}};
    auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, window_options);
    ASSERT_TRUE(opened) << opened.error().describe();
    // open_window returns the platform interface. Ownership moves into a pointer of the concrete
    // type, since the tests need state() and the other X11 members.
    window.reset(static_cast<X11Window*>(opened->release()));
    ASSERT_EQ(window->scale_factor(), 2.0f);
  }
  // The window goes first, while the client that opened it is still alive.
  void TearDown() override { window.reset(); }

  // A composing view with the selection 5-7 at (10, 20, 2, 16) window pixels.
  RecordingHandler* install(const std::string& name) {
    auto handler = std::make_unique<RecordingHandler>(name, log);
    handler->selection = InputSelection{{5, 7}, false};
    handler->marked = Utf16Range{3, 7};
    handler->bounds = Bounds<float>{{10, 20}, {2, 16}};
    // The window owns the handler from here on; the raw pointer is good only until the window
    // drops it or a test takes it out.
    RecordingHandler* raw = handler.get();
    window->set_input_handler(std::move(handler));
    return raw;
  }

  std::shared_ptr<X11Client> client;
  std::unique_ptr<X11Window> window;
  std::shared_ptr<Log> log = std::make_shared<Log>();
};

// Without text this is a key that types nothing, such as an arrow key.
KeyDownEvent typed(std::string key, std::optional<std::string> text, Modifiers modifiers = {}) {
  return KeyDownEvent{Keystroke{modifiers, std::move(key), std::move(text)}, false, 255};
}

// One handler serves all the rows, so a path that failed to put it back would leave the logs of
// the later rows empty. Shift still types, while control and alt turn the same key into a shortcut
// that inserts nothing.
TEST_F(X11TextPathsTest, EachPathForwardsItsOperationsInOrder) {
  std::vector<Bounds<float>> placed;
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<WindowState>&)> run;
    Log expected;
  };
  const Case cases[] = {
      {"typed text", [](auto& w) { deliver_input(w, typed("a", "a")); }, {"view replace_range none 'a'"}},
      {"typed with shift", [](auto& w) { deliver_input(w, typed("a", "A", Modifiers{.shift = true})); },
       {"view replace_range none 'A'"}},
      {"typed with control", [](auto& w) { deliver_input(w, typed("a", "a", Modifiers{.control = true})); }, {}},
      {"typed with alt", [](auto& w) { deliver_input(w, typed("a", "a", Modifiers{.alt = true})); }, {}},
      {"key without text", [](auto& w) { deliver_input(w, typed("left", std::nullopt)); }, {}},
      {"committed text", [](auto& w) { ime_commit(w, "\xc3\xa9"); }, {"view replace_range none '\xc3\xa9'"}},
      {"compose pre-edit", [](auto& w) { ime_preedit(w, "\xc2\xb4"); },
       {"view replace_and_mark_range none '\xc2\xb4' none"}},
      {"input-method pre-edit",
       [&](auto& w) { input_method_preedit(w, "\xe3\x81\x8b", [&](Bounds<float> area) { placed.push_back(area); }); },
       {"view replace_and_mark_range none '\xe3\x81\x8b' none", "view selected_range true", "view bounds_of_range 5-7"}},
      {"focus loss", [](auto& w) { remove_marked_text(w); }, {"view marked_range", "view replace_range 3-7 ''"}},
      {"button press while composing", [](auto& w) { unmark_text(w); }, {"view unmark"}},
  };
  install("view");
  // run gets the shared window state, as the paths do in normal use, and the log is emptied first
  // so that a row sees its own calls alone.
  for (const Case& c : cases) {
    log->clear();
    c.run(window->state());
    EXPECT_EQ(*log, c.expected) << c.name;
  }
  // The candidate window goes to the selection's bounds in device pixels.
  ASSERT_EQ(placed.size(), 1u);
  // The handler's (10, 20, 2, 16) doubled by the scale of 2. input_method_area has to arrive at
  // the same rectangle when asked directly.
  EXPECT_EQ(placed[0], (Bounds<float>{{20, 40}, {4, 32}}));
  EXPECT_EQ(input_method_area(window->state()), (Bounds<float>{{20, 40}, {4, 32}}));
}

TEST_F(X11TextPathsTest, WithoutSelectionOrHandlerNothingIsPlaced) {
  RecordingHandler* view = install("view");
  view->selection.reset();
  view->marked.reset();
  bool placed = false;
  input_method_preedit(window->state(), "x", [&](Bounds<float>) { placed = true; });
  remove_marked_text(window->state());
  EXPECT_FALSE(placed);
  // With no selection the pre-edit is still marked, but bounds_of_range is not called and nothing
  // is placed. With no marked range, focus loss stops after the question and replaces nothing.
  EXPECT_EQ(*log, (Log{"view replace_and_mark_range none 'x' none", "view selected_range true", "view marked_range"}));

  // Taking the handler out and resetting it logs "view destroyed", so the log is cleared after
  // this and not before.
  window->take_input_handler().reset();
  log->clear();
  input_method_preedit(window->state(), "x", [&](Bounds<float>) { placed = true; });
  ime_commit(window->state(), "x");
  deliver_input(window->state(), typed("a", "a"));
  EXPECT_FALSE(placed);
  EXPECT_EQ(input_method_area(window->state()), std::nullopt);
  EXPECT_TRUE(log->empty()) << ::testing::PrintToString(*log);
}

TEST_F(X11TextPathsTest, TypedTextTheWindowHandledIsNotInserted) {
  install("view");
  // With {false, true} the callback has dealt with the key and the text must not be inserted as
  // well. {true, false}, further down, lets the insertion go ahead.
  window->on_input([](const InputEvent&) -> std::optional<DispatchEventResult> { return DispatchEventResult{false, true}; });
  deliver_input(window->state(), typed("a", "a"));
  EXPECT_TRUE(log->empty()) << ::testing::PrintToString(*log);
  window->on_input([](const InputEvent&) -> std::optional<DispatchEventResult> { return DispatchEventResult{true, false}; });
  deliver_input(window->state(), typed("a", "a"));
  EXPECT_EQ(*log, (Log{"view replace_range none 'a'"}));
}

// A forwarding runs a window update, and a draw inside it hands the window a new handler through
// the same slot; the path still ends with the handler it took, and the newcomer is dropped.
TEST_F(X11TextPathsTest, EveryPathPutsBackTheHandlerItTookAndDropsTheOneInstalledMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<WindowState>&)> run;
  };
  const Case cases[] = {
      {"typed text", [](auto& w) { deliver_input(w, typed("a", "a")); }},
      {"committed text", [](auto& w) { ime_commit(w, "x"); }},
      {"compose pre-edit", [](auto& w) { ime_preedit(w, "x"); }},
      {"input-method pre-edit", [](auto& w) { input_method_preedit(w, "x", [](Bounds<float>) {}); }},
      {"focus loss", [](auto& w) { remove_marked_text(w); }},
      {"button press while composing", [](auto& w) { unmark_text(w); }},
      {"candidate window", [](auto& w) { (void)input_method_area(w); }},
  };
  for (const Case& c : cases) {
    RecordingHandler* taken = install("taken");
    // Runs inside the path's first forwarding, while the path has the handler out of the window.
    // That is why install() sets a selection and a marked range: all paths then have something to
    // forward.
    taken->on_forward = [&] {
      auto newcomer = std::make_unique<RecordingHandler>("newcomer", log);
      window->set_input_handler(std::move(newcomer));
    };
    log->clear();
    c.run(window->state());
    // The newcomer must be gone by the time the path returns, and the handler it would have
    // displaced must not be.
    EXPECT_NE(std::find(log->begin(), log->end(), "newcomer destroyed"), log->end()) << c.name;
    EXPECT_EQ(std::find(log->begin(), log->end(), "taken destroyed"), log->end()) << c.name;
    // Comparing pointers proves it is the same object and not an equal one. held dies at the end
    // of the round, so the next install() starts with an empty slot.
    std::unique_ptr<PlatformInputHandler> held = window->take_input_handler();
    EXPECT_EQ(held.get(), taken) << c.name;
  }
}

// The whole exchange with an input method: the client finds the server through XMODIFIERS,
// forwards the keys of the focused window, and the server's pre-edit and commit come back
// through the window's handler; the candidate window follows the selection in device pixels.
class X11InputMethodExchangeTest : public ::testing::Test {
 protected:
  // The limit for a single wait. A wait ends as soon as its condition holds, so a long limit costs
  // time only on failure.
  static constexpr Duration kDeadline = std::chrono::seconds(30);
  // A server of its own without a window manager, so that the focus moves only when the test
  // moves it.
  static void SetUpTestSuite() {
    // Copied into a string before setenv replaces the value; the pointer from getenv may not
    // outlive that.
    if (const char* display = std::getenv("DISPLAY")) previous_display = display;
    halvo::testing::XvfbOptions options;
    options.window_manager = false;
    auto started = halvo::testing::XvfbServer::start(options);
    ASSERT_TRUE(started) << started.error().describe();
    x_server = std::move(*started);
    ::setenv("DISPLAY", x_server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Other suites in the same process may use the former display, so it is put back, or removed
    // if there was none.
    if (previous_display)
      ::setenv("DISPLAY", previous_display->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    x_server.reset();
  }
  void SetUp() override {
    // A failed ASSERT in SetUpTestSuite does not keep the tests from starting, so a missing server
    // is caught here.
    ASSERT_TRUE(x_server);
    server.emplace("halvo_backend_test");
    ASSERT_TRUE(server->opened());
    // The server answers in the background because the test's own thread is busy pumping the
    // client.
    server->serve_in_background();
    ::setenv("XMODIFIERS", "@im=halvo_backend_test", 1);
    ::setenv("GLAZE_X11_SCALE_FACTOR", "2", 1);
    linux_platform::LinuxCommonOptions options;
    options.workers = 1;
    // Both variables are set for this call alone: XMODIFIERS names the input method to connect to,
    // and the other fixes the scale at 2.
    auto created = X11Client::create(options);
    ::unsetenv("GLAZE_X11_SCALE_FACTOR");
    ::unsetenv("XMODIFIERS");
    ASSERT_TRUE(created) << created.error().describe();
    client = *created;

    WindowOptions window_options;
    window_options.bounds = Bounds<float>{{50, 50}, {200, 100}};
    auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, window_options);
    ASSERT_TRUE(opened) << opened.error().describe();
    window.reset(static_cast<X11Window*>(opened->release()));
    ASSERT_TRUE(window->map_window());
    std::uint32_t id = window->x_window();
    // Focus can be given only to a window that is viewable, so the tests start once the client
    // itself has seen the map event.
    ASSERT_TRUE(client->pump_until([&] { return client->state()->windows.at(id).mapped; }, kDeadline));
  }
  // Reverse order of creation: the window before its client, and the client before the input
  // method server it is connected to.
  void TearDown() override {
    window.reset();
    client.reset();
    server.reset();
  }
  bool xdotool(std::vector<std::string> args) {
    halvo::testing::ProgramOptions options;
    options.args = std::move(args);
    return halvo::testing::run_program("/usr/bin/xdotool", options).exit_code == 0;
  }
  // Focus goes to the root window, as there is no window manager to hand it to another one.
  // Returning after xdotool alone would be too early: the client must have read the focus-out as
  // well.
  bool unfocus() {
    std::string root = std::to_string(client->state()->screen()->root);
    return xdotool({"windowfocus", root}) &&
           client->pump_until([&] { return !client->state()->keyboard_focused; }, kDeadline);
  }
  bool focus() {
    // --sync waits until the X server has moved the focus; the pump then waits until the client
    // knows of it.
    return xdotool({"windowfocus", "--sync", std::to_string(window->x_window())}) &&
           client->pump_until([&] { return client->state()->keyboard_focused == window->x_window(); }, kDeadline);
  }
  InputMethodStatus status() const { return input_method_status(*client->state()); }
  std::optional<xcb_point_t> last_spot(halvo::testing::InputMethodServerStandIn::Request request) {
    auto received = server->received();
    // Searched from the newest request back, so a spot sent earlier cannot hide a later one.
    // nullopt means no such request has arrived yet.
    for (auto it = received.rbegin(); it != received.rend(); ++it)
      if (it->request == request) return it->spot;
    return std::nullopt;
  }
  bool logged(const std::string& entry) const { return std::find(log->begin(), log->end(), entry) != log->end(); }

  static inline std::unique_ptr<halvo::testing::XvfbServer> x_server;
  static inline std::optional<std::string> previous_display;
  std::optional<halvo::testing::InputMethodServerStandIn> server;
  std::shared_ptr<X11Client> client;
  std::unique_ptr<X11Window> window;
  std::shared_ptr<Log> log = std::make_shared<Log>();
};

TEST_F(X11InputMethodExchangeTest, PreeditPlacesTheCandidateWindowAndClickCommitAndFocusLossEndTheComposition) {
  using Request = halvo::testing::InputMethodServerStandIn::Request;
  auto handler = std::make_unique<RecordingHandler>("view", log);
  RecordingHandler* view = handler.get();
  view->selection = InputSelection{{5, 7}, false};
  view->marked = Utf16Range{3, 7};
  view->bounds = Bounds<float>{{10, 20}, {2, 16}};  // (20, 40, 4, 32) in device pixels
  window->set_input_handler(std::move(handler));

  // The input context is made on a focus-in once the input method is connected.
  ASSERT_TRUE(client->pump_until([&] { return status().connected; }, kDeadline));
  ASSERT_TRUE(focus());
  ASSERT_TRUE(client->pump_until([&] { return status().has_context; }, kDeadline));
  auto created = last_spot(Request::CreateContext);
  ASSERT_TRUE(created);
  // (10 + 2) * 2 = 24 and (20 + 16) * 2 = 72.
  EXPECT_EQ(created->x, 24);  // the area's bottom-right corner
  EXPECT_EQ(created->y, 72);

  // The selection moves so that the next spot, (30 + 2) * 2 = 64 and (10 + 16) * 2 = 52, cannot be
  // confused with the one sent at creation.
  view->bounds = Bounds<float>{{30, 10}, {2, 16}};  // (60, 20, 4, 32) in device pixels
  log->clear();
  ASSERT_TRUE(xdotool({"key", "k"}));
  ASSERT_TRUE(client->pump_until(
      [&] {
        auto spot = last_spot(Request::SetValues);
        return spot && spot->x == 64 && spot->y == 52;
      },
      kDeadline))
      << ::testing::PrintToString(*log);
  // The spot is computed from the answer to bounds_of_range, so once it has reached the server
  // these three entries are complete.
  EXPECT_EQ(*log, (Log{"view replace_and_mark_range none '\xe3\x81\x8b' none", "view selected_range true",
                       "view bounds_of_range 5-7"}));
  EXPECT_TRUE(status().composing);

  // A click while composing ends the composition: the view commits or drops its marked text.
  log->clear();
  // The point (20, 20) is relative to the window and lies inside it.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window->x_window()), "20", "20", "click", "1"}));
  ASSERT_TRUE(client->pump_until([&] { return logged("view unmark"); }, kDeadline)) << ::testing::PrintToString(*log);
  EXPECT_FALSE(status().composing);
  // The pointer leaves, so that the window gets no focus of its own while the root has it.
  ASSERT_TRUE(xdotool({"mousemove", "1900", "1000"}));

  // This key is committed at once with no pre-edit, so the text arrives through replace_range and
  // nothing is being composed afterwards.
  ASSERT_TRUE(xdotool({"key", "a"}));
  ASSERT_TRUE(client->pump_until([&] { return logged("view replace_range none '\xe3\x81\x82'"); }, kDeadline))
      << ::testing::PrintToString(*log);
  EXPECT_FALSE(status().composing);

  log->clear();
  ASSERT_TRUE(unfocus());
  ASSERT_TRUE(client->pump_until([&] { return logged("view replace_range 3-7 ''"); }, kDeadline))
      << ::testing::PrintToString(*log);
  // The recording handler keeps reporting 3-7 as marked, since its unmark() merely logs. So the
  // focus loss finds a range and replaces it with empty text.
  EXPECT_EQ(*log, (Log{"view marked_range", "view replace_range 3-7 ''"}));
}
}  // namespace x11_ime_paths_test
}  // namespace
}  // namespace glaze::x11
