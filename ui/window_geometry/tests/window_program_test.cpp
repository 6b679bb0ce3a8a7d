// The workspace window in the program itself, on a private X server with openbox and the
// software Vulkan driver: a window at rest draws nothing, and a window that grows for a mode stays
// where the user sees it and on the screen. Frames are seen through the server's damage reports
// for the window, its place through xwininfo, so nothing is asked of the program under test.

#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/window_damage.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::window_geometry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The test's own connection to the server, and the window's damage reports on it.
class WindowDamage {
 public:
  WindowDamage(const std::string& display, std::uint32_t window) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (!xcb_connection_has_error(c_)) damage_.emplace(c_, window);
  }
  ~WindowDamage() {
    damage_.reset();
    xcb_disconnect(c_);
  }
  bool ready() const { return damage_ && damage_->ready(); }
  std::size_t take() { return damage_->take(); }
  bool settle(Clock::duration quiet, Clock::duration deadline) { return damage_->settle(quiet, deadline); }
  std::size_t count_over(Clock::duration span) { return damage_->count_over(span); }

 private:
  xcb_connection_t* c_;
  std::optional<halvo::testing::Damage> damage_;
};

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
  bool on_screen() const { return x >= 0 && y >= 0 && x + width <= kScreenWidth && y + height <= kScreenHeight; }
  friend bool operator==(const Frame&, const Frame&) = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << f.width << "x" << f.height << "+" << f.x << "+" << f.y;
}

int member_after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

std::ostream& operator<<(std::ostream& out, const Extents& e) {
  return out << e.left << ", " << e.right << ", " << e.top << ", " << e.bottom;
}

// The frame openbox draws around the window, as its _NET_FRAME_EXTENTS say; none until it has
// taken the window in.
std::optional<Extents> frame_extents(const halvo::testing::WorkspaceProgram& program) {
  auto run = halvo::testing::run_program(
      "/usr/bin/xprop", {.args = {"-display", program.display(), "-id", std::to_string(program.window()),
                                  "_NET_FRAME_EXTENTS"},
                         .deadline = 10s});
  Extents e;
  auto at = run.out.find('=');
  if (run.exit_code != 0 || at == std::string::npos ||
      std::sscanf(run.out.c_str() + at + 1, " %d, %d, %d, %d", &e.left, &e.right, &e.top, &e.bottom) != 4)
    return std::nullopt;
  return e;
}

// The client area's place on the screen, with the frame openbox draws around it.
std::optional<Frame> outer_frame(const halvo::testing::WorkspaceProgram& program) {
  auto run = halvo::testing::run_program("/usr/bin/xwininfo", {.args = {"-display", program.display(), "-id",
                                                                        std::to_string(program.window())},
                                                               .deadline = 10s});
  if (run.exit_code != 0) return std::nullopt;
  const std::string& s = run.out;
  Frame client{member_after(s, "Absolute upper-left X:"), member_after(s, "Absolute upper-left Y:"),
               member_after(s, "Width:"), member_after(s, "Height:")};
  // "Corners:" and the frame extents are not needed: openbox's frame is what _NET_FRAME_EXTENTS says.
  auto extents = halvo::testing::run_program(
      "/usr/bin/xprop", {.args = {"-display", program.display(), "-id", std::to_string(program.window()),
                                  "_NET_FRAME_EXTENTS"},
                         .deadline = 10s});
  int left = 0, right = 0, top = 0, bottom = 0;
  if (auto at = extents.out.find('='); at != std::string::npos)
    std::sscanf(extents.out.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
  return Frame{client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
}

std::string receipt_member(const std::string& receipt, const char* key) {
  auto parsed = json::parse(receipt);
  if (!parsed) return {};
  const json::Value* v = parsed->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Waits until the window's frame has stopped changing (the same for a second) and returns it.
std::optional<Frame> settled_frame(const halvo::testing::WorkspaceProgram& program, const Frame& before) {
  std::optional<Frame> last;
  auto since = Clock::now();
  const auto started = Clock::now();
  while (Clock::now() - started < 30s) {
    auto now = outer_frame(program);
    if (now != last) {
      last = now;
      since = Clock::now();
    }
    if (last && *last != before && Clock::now() - since >= 1s) return last;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

// How often the program's threads of these names have been switched out so far: a sleeping
// thread that wakes counts one each time.
std::uint64_t thread_wakeups(std::uint32_t pid, std::initializer_list<std::string_view> names) {
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return total;
}

class WindowProgram : public ::testing::Test {
 protected:
  halvo::testing::TempDir root;
};

// Idle means no frame: neither the bar nor the Chat window with its caret in the composer draws
// anything over ten seconds once the start is over. On a loaded machine the start's last answers
// (an icon decoded, the desktop portal's reply) can come after three quiet seconds, and each is
// drawn once; a window that keeps drawing draws in every one of three such spans.
TEST_F(WindowProgram, AWindowAtRestDrawsNothing) {
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  WindowDamage damage(program.display(), program.window());
  ASSERT_TRUE(damage.ready());
  const auto pid = program.pid();
  ASSERT_TRUE(pid.has_value());
  // The frames drawn in each quiet span, up to the first span with none.
  const auto at_rest = [&](std::vector<std::size_t>& drawn) {
    for (int span = 0; span < 3; ++span) {
      if (!damage.settle(3s, 90s)) return false;
      drawn.push_back(damage.count_over(10s));
      if (drawn.back() == 0) return true;
    }
    return false;
  };
  const auto listed = [](const std::vector<std::size_t>& counts) {
    std::ostringstream out;
    for (std::size_t i = 0; i < counts.size(); ++i) out << (i ? ", " : "") << counts[i];
    return out.str();
  };
  std::vector<std::size_t> drawn;
  ASSERT_TRUE(damage.settle(3s, 90s)) << "the bar never stopped drawing";
  // The window's own helper threads sleep with it: nothing is asked of them while nothing is drawn
  // or copied.
  const std::uint64_t helpers_before = thread_wakeups(*pid, {"halvo-contour", "Clipboard"});
  EXPECT_TRUE(at_rest(drawn)) << "the idle bar drew in each span: " << listed(drawn);
  if (drawn.size() == 1) {
    EXPECT_LE(thread_wakeups(*pid, {"halvo-contour", "Clipboard"}) - helpers_before, 2u)
        << "the contour worker or the clipboard thread woke while the window was idle";
  }

  program.key("alt+h");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "chat"; }, 30s))
      << program.receipt();
  drawn.clear();
  EXPECT_TRUE(at_rest(drawn)) << "the idle Chat window drew in each span: " << listed(drawn);
  // A key still draws at once: the window rests, it is not stuck.
  program.type("x");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return damage.take() > 0; }, 20s)) << "a typed key drew nothing";
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The bar sits in the middle of the screen. A mode that needs a large window grows it around the
// bar's centre, on the screen; a wider mode afterwards keeps the window's place.
TEST_F(WindowProgram, AWindowGrowingForAModeKeepsItsPlaceOnTheScreen) {
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  auto bar = settled_frame(program, Frame{});
  ASSERT_TRUE(bar);
  ASSERT_TRUE(bar->on_screen()) << *bar;

  program.key("alt+h");  // Chat: a workspace window, taller than the bar
  auto chat = settled_frame(program, *bar);
  ASSERT_TRUE(chat && *chat != *bar) << "the window did not grow for Chat";
  EXPECT_TRUE(chat->on_screen()) << *chat;
  EXPECT_NEAR(chat->centre_x(), bar->centre_x(), 2) << *bar << " -> " << *chat;
  EXPECT_NEAR(chat->centre_y(), bar->centre_y(), 2) << *bar << " -> " << *chat;

  program.key("alt+t");  // Terminal: wider, the same height
  auto terminal = settled_frame(program, *chat);
  ASSERT_TRUE(terminal && terminal->width > chat->width) << "the window did not widen for Terminal";
  EXPECT_TRUE(terminal->on_screen()) << *terminal;
  EXPECT_EQ(terminal->x, chat->x) << *chat << " -> " << *terminal;
  EXPECT_EQ(terminal->y, chat->y) << *chat << " -> " << *terminal;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The window draws its own controls, so the window manager draws no frame of its own: under
// openbox, which has no compositor, a second title bar stood above the window's own.
TEST_F(WindowProgram, TheWindowManagerAddsNoTitleBarToTheWindowsOwn) {
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  std::optional<Extents> extents;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (extents = frame_extents(program)).has_value(); }, 30s))
      << "openbox never framed the window";
  EXPECT_EQ(*extents, Extents{}) << "the bar has a frame";
  program.key("alt+t");  // a mode's workspace, with the window's own minimize, zoom and close
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "terminal"; }, 30s))
      << program.receipt();
  EXPECT_EQ(frame_extents(program), Extents{}) << "the Terminal window has a frame";
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Enter in Chat without an account says why nothing was sent, once, and the composer keeps the
// text.
TEST_F(WindowProgram, EnterInChatWithoutAnAccountSaysWhyAndKeepsTheText) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+h");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "chat"; }, 30s))
      << program.receipt();
  ASSERT_TRUE(program.window_shows("Ask away", "chat-empty")) << program.window_text("chat-empty");
  program.type("kept words");
  ASSERT_TRUE(program.window_shows("kept words", "chat-typed")) << program.window_text("chat-typed");
  program.key("Return");
  EXPECT_TRUE(program.window_shows("before sending", "chat-refused")) << program.window_text("chat-refused");
  const std::string refused = program.window_text("chat-refused-once");
  std::size_t times = 0;
  for (auto at = refused.find("before sending"); at != std::string::npos; at = refused.find("before sending", at + 1)) ++times;
  EXPECT_EQ(times, 1u) << refused;
  EXPECT_TRUE(program.window_shows("kept words", "chat-kept")) << program.window_text("chat-kept");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::window_geometry
