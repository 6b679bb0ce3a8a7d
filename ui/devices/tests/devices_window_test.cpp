// The Devices view in the program as a user reaches it: `halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan. Alt+D opens System, its "Devices" button the Devices view; "Connect"
// starts a session to the configured device, which this machine cannot reach, so the view
// comes back disconnected with the session's own reason; Escape returns to System.

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::devices {
namespace {

using namespace std::chrono_literals;

bool click(const testing::WorkspaceProgram& program, const std::string& word, const std::string& artifact) {
  auto found = program.find_word(word, artifact);
  if (!found) return false;
  program.click(*found);
  return true;
}

TEST(DevicesWindow, ConnectingToAnUnreachableDeviceShowsWhyAndEscapeLeavesTheView) {
  testing::TempDir home;
  testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+d");
  ASSERT_TRUE(program.window_shows("This computer", "devices-system")) << program.errors();
  ASSERT_TRUE(click(program, "Devices", "devices-button")) << program.errors();
  ASSERT_TRUE(program.window_shows("Connect to view the desktop.", "devices-open")) << program.errors();
  EXPECT_TRUE(program.window_shows("Disconnected", "devices-disconnected")) << program.errors();
  ASSERT_TRUE(click(program, "Connect", "devices-connect")) << program.errors();
  // The session reports why it ended (the host is unknown here, or the lookup timed out) and
  // the view is reset: Connect is offered again.
  EXPECT_TRUE(program.window_shows("SSH", "devices-failed", 60s)) << program.errors();
  EXPECT_TRUE(program.window_shows("Disconnected", "devices-reset")) << program.errors();
  program.key("Escape");
  EXPECT_TRUE(program.window_shows("This computer", "devices-back")) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::devices
