// The window from the keyboard alone, as a screen-reader user meets it: Keyboard navigation is
// turned on and saved in Settings with Tab, Space and Enter; then in System and Sources Tab moves
// the focus that the AT-SPI client reports from control to control, each press to another one,
// and Shift+Tab walks back the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "testing/focus_walk.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {

using namespace std::chrono_literals;
using halvo::testing::describe;

struct ModeWalk {
  const char* mode;
  // Controls the walk reaches, in this order.
  std::vector<std::string> reached;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KeyboardWalk, WithKeyboardNavigationOnTabReachesEachModesControlsAndShiftTabWalksBack) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  const auto started = [&](const char* mode) {
    return std::make_unique<halvo::testing::WorkspaceProgram>(halvo::testing::WorkspaceProgramOptions{
        .root = dir.path(), .args = {"--mode", mode}, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 180s});
  };
  auto shown = started("settings");
  auto& program = *shown;
  ASSERT_TRUE(program.shown()) << program.errors();
  const halvo::testing::WorkspaceProgram* current = &program;
  const auto walk = [&](const std::string& key, int count) {
    return halvo::testing::walk_focus(
        {.display = xvfb.display(), .bus_address = bus.address(), .window = current->window(), .key = key, .count = count});
  };
  ASSERT_TRUE(program.window_shows("Settings", "walk-settings")) << program.errors();

  // Settings › General: Tab to "Keyboard navigation", Space, Tab on to "Save settings", Enter.
  std::optional<halvo::testing::FocusedControl> at;
  for (int i = 0; i < 24 && !(at && at->name.ends_with("Keyboard navigation")); ++i) {
    auto step = walk("Tab", 1);
    if (!step.empty() && step[0]) at = step[0];
  }
  ASSERT_TRUE(at && at->name.ends_with("Keyboard navigation")) << (at ? at->name : "nothing focused");
  program.key("space");
  for (int i = 0; i < 24 && !(at && at->name == "Save settings"); ++i) {
    auto step = walk("Tab", 1);
    if (!step.empty() && step[0]) at = step[0];
  }
  ASSERT_TRUE(at && at->name == "Save settings") << (at ? at->name : "nothing focused");
  program.key("Return");
  const auto preferences = program.state() / "Settings" / "preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(preferences).find("\"fullKeyboardAccess\":true") != std::string::npos; }, 20s))
      << read_file(preferences);

  const std::vector<ModeWalk> modes{
      {"system", {"Heatmap", "Table", "Storage"}},
      {"sources", {"Content", "Meaning", "Search", "Ask Chat from results"}},
  };
  EXPECT_TRUE(program.quit());
  // Each mode as the next start opens it, with the saved preference.
  for (const ModeWalk& m : modes) {
    SCOPED_TRACE(m.mode);
    auto next = started(m.mode);
    ASSERT_TRUE(next->shown()) << next->errors();
    current = next.get();
    std::this_thread::sleep_for(1s);
    const auto forward = walk("Tab", 14);
    ASSERT_EQ(forward.size(), 14u);
    for (const auto& step : forward) EXPECT_TRUE(step.has_value()) << "the focus stayed: " << describe(forward);
    auto from = forward.begin();
    for (const std::string& name : m.reached) {
      from = std::find_if(from, forward.end(), [&](const auto& step) { return step && step->name == name; });
      EXPECT_NE(from, forward.end()) << name << " not reached in order: " << describe(forward);
      if (from == forward.end()) break;
    }
    const auto back = walk("shift+Tab", 3);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < back.size(); ++i)
      EXPECT_EQ(back[i], forward[forward.size() - 2 - i]) << describe(back) << " after " << describe(forward);
    EXPECT_TRUE(next->quit());
  }
}

}  // namespace
}  // namespace halvo::workspace
