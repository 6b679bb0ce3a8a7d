// The program's window read and driven by a real assistive-technology client: `halvo-glaze` on
// Xvfb publishes its semantic scene through the AT-SPI adapter onto a private accessibility bus,
// and pyatspi finds the window, reads the bar's composer and sets its text, which the workspace
// routes into the field and shows in the next published tree, then presses the bar's tray
// button, whose verb opens the workspace with its window controls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace workspace_accessibility_x11_test {

using namespace std::chrono_literals;

inline constexpr auto kClientDeadline = 20s;

TEST(WorkspaceAccessibility, AClientFindsTheWindowSetsTheComposerAndPressesAControl) {
  // First, so that the accessibility bus is announced on the private X server.
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));

  halvo::testing::WorkspaceProgram program(
      {.root = dir.path(),
       .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = 120s});
  // The program starts in the Search bar: its composer is the entry named after the mode.
  auto client = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {HALVO_WORKSPACE_ATSPI_CLIENT, "halvo-glaze", "Search",
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())},
       .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = kClientDeadline + 10s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const bool quit = program.quit();
  const std::string& out = client.out;
  EXPECT_EQ(client.exit_code, 0) << out << client.err << program.errors();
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
  halvo::testing::WorkspaceProgram program(
      {.root = dir.path(),
       .args = {"--mode", "terminal"},
       .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = 120s});
  auto client = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {HALVO_WORKSPACE_TRAY_CLIENT, "halvo-glaze", "Open Terminal tray. ",
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())},
       .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       .deadline = kClientDeadline + 10s});
  ASSERT_TRUE(program.shown()) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err << program.errors();
  const std::string& out = client.out;
  const bool named = out.find(R"("name": "Open Terminal tray. Terminal command or foreground input active")") !=
                         std::string::npos ||
                     out.find(R"("name": "Open Terminal tray. Terminal producer ready")") != std::string::npos ||
                     out.find(R"("name": "Open Terminal tray. Terminal command activity unavailable")") !=
                         std::string::npos;
  EXPECT_TRUE(named) << out;
}

// A press from assistive technology on a panel's own control reaches that panel, which the next
// tree shows: a Finder row of the Search workspace becomes the selected row, a Settings rail
// group the selected group, a System surface tab the selected tab (and a tab asked for the
// focus the focused one), the music launcher's "Open player" shows the player, whose menu opens
// with its entries, and the compact chat bar's send shows its refusal below the bar.
TEST(WorkspaceAccessibility, PressesOnAFinderRowASettingsGroupAndTheMusicMenuReachTheirPanels) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* control;
    const char* effect;
  };
  const Case cases[] = {
      {"finder", {}, "beta-note.txt", R"("step": "after", "selected": true)"},
      // A group whose first page is no preference page, so the rail stays drawn.
      {"settings", {"--mode", "settings"}, "Workspace & Tools", R"("step": "after", "selected": true)"},
      // A System surface tab runs its "system:" command, and another takes the focus it is asked for.
      {"system", {"--mode", "system"}, "Table", R"("step": "focus", "focused": true)"},
      // The client ends well only once the menu's entries showed.
      {"music", {"--mode", "music"}, "", R"("rows": {"Recently played": true, "Open player": true, "Settings": true})"},
      // Without an account the bar offers the set-up and refuses the send.
      {"chat", {"--mode", "chat"}, "Connect an account before sending.", R"({"step": "setup", "found": true})"},
  };
  for (const auto& k : cases) {
    halvo::testing::SessionBus bus;
    halvo::testing::TempDir dir;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
    // The Search workspace opens on the home folder: two files to choose between.
    std::filesystem::create_directories(dir / "user");
    for (const char* name : {"alpha-note.txt", "beta-note.txt"})
      std::ofstream(std::filesystem::path(dir / "user") / name) << name << "\n";
    halvo::testing::WorkspaceProgram program(
        {.root = dir.path(), .args = k.args, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 120s});
    auto client = halvo::testing::run_program(
        "/usr/bin/python3",
        {.args = {HALVO_PANEL_CONTROLS_CLIENT, "halvo-glaze", k.what,
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count()), k.control},
         .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
         .deadline = kClientDeadline + 10s});
    ASSERT_TRUE(program.shown()) << k.what << program.errors();
    const bool quit = program.quit();
    EXPECT_EQ(client.exit_code, 0) << k.what << client.out << client.err << program.errors();
    EXPECT_NE(client.out.find(k.effect), std::string::npos) << k.what << client.out;
    EXPECT_TRUE(quit) << k.what;
  }
}

// Window chrome pressed through assistive technology in the running program: the work
// presentation's × shows the bar and the program goes on running; the Chat view's provider chip
// opens Settings expanded.
TEST(WorkspaceAccessibility, TheCloseControlKeepsTheProgramAndTheProviderChipOpensSettings) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<const char*> presses;
    const char* mode;
    const char* presentation;
  };
  const Case cases[] = {
      {"close", {}, {"Open Search tray", "Close workspace"}, "files", "CommandBar"},
      {"chip", {"--mode", "chat"}, {"Open Chat tray", "Chat provider"}, "settings", "Expanded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    halvo::testing::SessionBus bus;
    halvo::testing::TempDir dir;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
    halvo::testing::WorkspaceProgram program(
        {.root = dir.path(), .args = c.args, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 120s});
    ASSERT_TRUE(program.shown()) << program.errors();
    for (const char* name : c.presses) {
      auto pressed = halvo::testing::run_program(
          "/usr/bin/python3",
          {.args = {HALVO_PRESS_CLIENT, "halvo-glaze", "press", name,
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())},
           .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
           .deadline = kClientDeadline + 10s});
      EXPECT_EQ(pressed.exit_code, 0) << name << pressed.out << pressed.err << program.errors();
    }
    std::string receipt;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          receipt = program.receipt();
          return halvo::testing::receipt_member(receipt, "mode") == c.mode &&
                 halvo::testing::receipt_member(receipt, "presentation") == c.presentation;
        },
        30s, 200ms))
        << receipt;
    EXPECT_FALSE(program.ended()) << program.errors();
    EXPECT_TRUE(program.quit());
  }
}

}  // namespace workspace_accessibility_x11_test
}  // namespace
}  // namespace halvo::workspace
