// The program's window read and driven by a real assistive-technology client: `halvo-glaze` on
// Xvfb publishes its semantic scene through the AT-SPI adapter onto a private accessibility bus,
// and pyatspi finds the window, reads the bar's composer and sets its text, which the workspace
// routes into the field and shows in the next published tree, then presses the bar's tray
// button, whose verb opens the workspace with its window controls.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr auto kClientDeadline = 20s;

TEST(WorkspaceAccessibility, AClientFindsTheWindowSetsTheComposerAndPressesAControl) {
  // First, so that the accessibility bus is announced on the private X server.
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);

  halvo::testing::ProgramOptions options;
  options.args = {"--state-directory", dir / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"XDG_CACHE_HOME", dir / "cache"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt}};
  options.deadline = 120s;
  halvo::testing::ProgramRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });
  std::optional<std::string> window;
  halvo::testing::wait_for(
      [&] {
        auto found = halvo::testing::run_program(
            "/usr/bin/xdotool", {.args = {"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"},
                                 .env = {{"DISPLAY", xvfb.display()}}});
        if (found.out.empty()) return ended.load();
        window = found.out.substr(0, found.out.find('\n'));
        return true;
      },
      60s);
  // The program starts in the Search bar: its composer is the entry named after the mode.
  auto client = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {HALVO_WORKSPACE_ATSPI_CLIENT, "halvo-glaze", "Search",
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())},
       .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = kClientDeadline + 10s});
  if (window)
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", *window, "key", "ctrl+q"},
                                                     .env = {{"DISPLAY", xvfb.display()}}});
  const bool quit = halvo::testing::wait_for([&] { return ended.load(); }, 30s);
  if (!quit && window) halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(*window)));
  runner.join();
  ASSERT_TRUE(window.has_value()) << run.err;
  const std::string& out = client.out;
  EXPECT_EQ(client.exit_code, 0) << out << client.err << run.err;
  EXPECT_NE(out.find(R"("step": "app", "found": true, "role": "application")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "frame", "role": "frame", "name": "Halvo", "description": "Search")"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "entry", "found": true, "name": "Search", "text": "", "editable": true)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "set", "done": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "after", "text": "from assistive technology")"), std::string::npos) << out;
  // A press on a chrome control runs its verb through the shell router.
  EXPECT_NE(out.find(R"("step": "tray", "found": true, "pressed": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "opened", "close_control": true)"), std::string::npos) << out;
  EXPECT_TRUE(quit);
}

// In terminal mode the bar's tray button tells assistive technology what the focused pane's
// session is doing, in its accessible name.
TEST(WorkspaceAccessibility, TheTerminalTrayButtonNamesTheSessionsActivity) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "xdg-run").c_str(), 0700), 0);

  halvo::testing::ProgramOptions options;
  options.args = {"--state-directory", dir / "state", "--mode", "terminal"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"XDG_CACHE_HOME", dir / "cache"},
                 {"XDG_RUNTIME_DIR", dir / "xdg-run"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt}};
  options.deadline = 120s;
  halvo::testing::ProgramRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });
  std::optional<std::string> window;
  halvo::testing::wait_for(
      [&] {
        auto found = halvo::testing::run_program(
            "/usr/bin/xdotool", {.args = {"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"},
                                 .env = {{"DISPLAY", xvfb.display()}}});
        if (found.out.empty()) return ended.load();
        window = found.out.substr(0, found.out.find('\n'));
        return true;
      },
      60s);
  auto client = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {HALVO_WORKSPACE_TRAY_CLIENT, "halvo-glaze", "Open Terminal tray. ",
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())},
       .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = kClientDeadline + 10s});
  if (window)
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", *window, "key", "ctrl+q"},
                                                     .env = {{"DISPLAY", xvfb.display()}}});
  const bool quit = halvo::testing::wait_for([&] { return ended.load(); }, 30s);
  if (!quit && window) halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(*window)));
  runner.join();
  ASSERT_TRUE(window.has_value()) << run.err;
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err << run.err;
  const std::string& out = client.out;
  const bool named = out.find(R"("name": "Open Terminal tray. Terminal command or foreground input active")") !=
                         std::string::npos ||
                     out.find(R"("name": "Open Terminal tray. Terminal producer ready")") != std::string::npos ||
                     out.find(R"("name": "Open Terminal tray. Terminal command activity unavailable")") !=
                         std::string::npos;
  EXPECT_TRUE(named) << out;
}

}  // namespace
}  // namespace halvo::workspace
