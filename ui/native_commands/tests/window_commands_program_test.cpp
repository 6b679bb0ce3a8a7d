// Window Commands in the program itself, on a private X server with the software Vulkan driver,
// with the stand-in compositor as the session's Hyprland: another application (a real child
// process) owns a window with the focus; the Plugins entry opens Window Commands on it, and
// Left Half moves it through the compositor and is reported verified.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::native_commands {
namespace {
namespace window_commands_program_test {

using namespace std::chrono_literals;

struct OtherApplication {
  pid_t pid = -1;
  OtherApplication() {
    ChildSpec launch;
    launch.program = "sleep";
    launch.args = {"600"};
    pid = spawn_child(launch).value().pid;
  }
  ~OtherApplication() {
    ::kill(pid, SIGKILL);
    (void)wait_child(pid, 5s);
  }
};

TEST(WindowCommandsProgram, LeftHalfMovesTheFocusedApplicationsWindow) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  OtherApplication other;
  std::filesystem::create_directories(root / "runtime/hypr/halvo-test");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  halvo::testing::StandInCompositor compositor(root / "runtime/hypr/halvo-test/.socket.sock");
  compositor.set_clients(fmt::format(
      R"([{{"address":"0xc1","pid":{},"stableId":"61","class":"editor","title":"Draft","at":[300,200],)"
      R"("size":[500,400],"floating":true,"mapped":true,"hidden":false,"focusHistoryID":0}}])",
      other.pid));
  compositor.set_monitors(R"([{"x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,0,0,0]}])");
  compositor.set_active_window(fmt::format(R"({{"address":"0xc1","pid":{}}})", other.pid));
  compositor.set_apply_geometry(true);

  halvo::testing::WorkspaceProgram program(
      {.root = std::filesystem::path(root.path()), .env = {{"HYPRLAND_INSTANCE_SIGNATURE", "halvo-test"}}});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("window commands", "window-commands-plugins"), "");
  ASSERT_TRUE(program.window_shows("Target application", "window-commands-open", 60s))
      << program.window_text("window-commands-open");
  EXPECT_TRUE(program.window_shows("Draft", "window-commands-target")) << program.window_text("window-commands-target");

  auto left = program.find_word("Left", "window-commands-left");
  ASSERT_TRUE(left) << program.window_text("window-commands-left");
  program.click(*left);
  ASSERT_TRUE(program.window_shows("arrangement verified", "window-commands-verified", 60s))
      << program.window_text("window-commands-verified");
  // The window went to the left half of the work area, as the compositor now reports it.
  const std::string clients = compositor.clients();
  EXPECT_NE(clients.find(R"("at":[)"), std::string::npos) << clients;
  EXPECT_EQ(clients.find(R"("at":[300,200])"), std::string::npos) << clients;
  const auto requests = compositor.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.find("window.move(") != std::string::npos; }));
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace window_commands_program_test
}  // namespace
}  // namespace halvo::native_commands
