// The launcher preview in the program itself, on a private X server with the software Vulkan
// driver: fixture desktop entries in the user's applications folder, Up on the Search bar opens
// the recent applications, Right pages to a fixture whose command writes a marker file, Enter
// launches it through the real gio, and at the next opening it is the first row, read from the
// window by tesseract and through the accessibility bus by pyatspi. Then the terminal is asked
// about: its session goes to Chat, and Ctrl+[ returns to the terminal.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::launcher_preview {
namespace {
namespace launcher_program_test {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LauncherPreviewProgram, UpOpensTheApplicationsAndEnterLaunchesTheChosenOne) {
  if (::access("/usr/bin/tesseract", X_OK) != 0 || ::access("/usr/bin/gio", X_OK) != 0)
    GTEST_SKIP() << "tesseract or gio is not installed";
  // First, so that the accessibility bus is announced on the private X server.
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir root;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "run"));
  const std::filesystem::path home = std::filesystem::path(root.path()) / "user";
  const std::filesystem::path applications = home / ".local/share/applications";
  const std::filesystem::path marker = std::filesystem::path(root.path()) / "launched";
  // Four rows fill the first page ahead of anything the machine has installed; the fifth is on
  // the second page.
  for (const char* name : {"Aalto One", "Aalto Two", "Aalto Three", "Aalto Four"})
    root.write(fmt::format("user/.local/share/applications/{}.desktop", name),
               fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec=true\n", name));
  const std::string chosen = (applications / "abacus.desktop").string();
  root.write("user/.local/share/applications/abacus.desktop",
             fmt::format("[Desktop Entry]\nType=Application\nName=Abacus Marker\nExec=touch {}\n", marker.string()));

  halvo::testing::WorkspaceProgram program(
      {.root = std::filesystem::path(root.path()), .env = {{"XDG_DATA_HOME", (home / ".local/share").string()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.window_shows("Find any file", "launcher-bar", 60s)) << program.window_text("launcher-bar");

  program.key("Up");
  ASSERT_TRUE(program.window_shows("Aalto", "launcher-open", 60s)) << program.window_text("launcher-open");
  EXPECT_FALSE(program.window_text("launcher-first-page").find("Abacus") != std::string::npos);
  program.key("Right");
  ASSERT_TRUE(program.window_shows("Abacus", "launcher-second-page", 60s)) << program.window_text("launcher-second-page");
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::filesystem::exists(marker); }, 60s, 100ms))
      << program.window_text("launcher-launched");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(program.state() / "Launcher/applications.json") == fmt::format("[\"{}\"]", chosen); }, 30s,
      100ms))
      << read_file(program.state() / "Launcher/applications.json");

  // The launched application leads the first page at the next opening.
  program.key("Up");
  ASSERT_TRUE(program.window_shows("Abacus", "launcher-reopened", 60s)) << program.window_text("launcher-reopened");
  auto client = halvo::testing::run_program(
      "/usr/bin/python3", {.args = {HALVO_PREVIEW_ATSPI_CLIENT, "halvo-glaze", "Recent applications", "Abacus Marker", "60"},
                           .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                           .deadline = 90s});
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
  EXPECT_NE(client.out.find(R"("rows": ["Abacus Marker", "Aalto)"), std::string::npos) << client.out;
  program.key("Escape");

  // The terminal's live session is handed to Chat, and Ctrl+[ goes back to the terminal.
  const auto mode = [&] { return halvo::testing::receipt_member(program.receipt(), "mode"); };
  program.key("alt+t");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return mode() == "terminal"; }, 90s, 200ms)) << program.receipt();
  // The shell is set up: the pane's header says so (the expanded Terminal's composer has no
  // placeholder).
  ASSERT_TRUE(program.window_shows("Ready", "terminal-shown", 60s)) << program.window_text("terminal-shown");
  // The session may still be starting, when the ask is refused: ask again until it goes.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        program.key("ctrl+shift+a");
        return halvo::testing::wait_for([&] { return mode() == "chat"; }, 10s, 200ms);
      },
      90s, 500ms))
      << program.window_text("chat-not-asked");
  ASSERT_TRUE(program.window_shows("Context: Terminal", "chat-asked", 60s)) << program.window_text("chat-asked");
  program.key("ctrl+bracketleft");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return mode() == "terminal"; }, 60s, 200ms)) << program.receipt();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace launcher_program_test
}  // namespace
}  // namespace halvo::launcher_preview
