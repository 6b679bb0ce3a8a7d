// The Devices view's state against a real remote machine on loopback (testing/remote_rig: sshd,
// headless sway and WayVNC): connecting shows the remote output live, control is taken and
// input forwarded without the session stopping, and disconnecting ends the session thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/remote_rig/remote_rig.h"
#include "testing/wait_for.h"
#include "ui/devices/devices_model.h"

namespace halvo::devices {
namespace {

using namespace std::chrono_literals;
using halvo::testing::wait_for;

TEST(DevicesRig, ShowsTheRemoteDesktopAndForwardsControlUntilDisconnected) {
  ::unsetenv("XDG_RUNTIME_DIR");  // the session directory is the /tmp one, inside the rig's /tmp
  auto rig = halvo::testing::RemoteRig::get();
  if (!rig) GTEST_SKIP() << "remote desktop rig unavailable: " << rig.error().message;

  DevicesModel model;  // the real session on its own "halvo-devices" thread
  ASSERT_TRUE(model.handle_action("connect", true));
  EXPECT_EQ(model.connection_text(), "Connecting\u2026");
  std::optional<remote_desktop::RemoteFrame> frame;
  bool ended = false;
  // The event pump's 16 ms tick, as the view runs it.
  ASSERT_TRUE(wait_for(
      [&] {
        auto step = model.pump();
        if (step.frame) frame = std::move(step.frame);
        ended = step.ended;
        return frame.has_value() || ended;
      },
      90s, 16ms));
  ASSERT_TRUE(frame) << model.status().value_or("the session ended without a frame");
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 720);
  EXPECT_EQ(frame->bytes.size(), std::size_t{1280} * 720 * 4);
  EXPECT_TRUE(model.live());
  EXPECT_EQ(model.connection_text(), "Live \u00b7 View only");

  // Control, a click in the middle of the painted desktop, and control given back.
  model.desktop_bounds = {0, 0, 640, 360};
  ASSERT_TRUE(model.handle_action("take-control", true));
  EXPECT_TRUE(model.in_control());
  model.pointer_move({320, 180});
  model.forward_button(kLeftButton, true, {320, 180});
  EXPECT_EQ(model.held_buttons(), kLeftButton);
  model.forward_button(kLeftButton, false, {320, 180});
  EXPECT_EQ(model.held_buttons(), 0);
  // The session keeps running and publishing: no refusal, no end, for a few pump ticks.
  for (int i = 0; i < 30; ++i) {
    auto step = model.pump();
    ASSERT_FALSE(step.ended) << model.status().value_or("");
    std::this_thread::sleep_for(16ms);
  }
  EXPECT_TRUE(model.live());
  EXPECT_EQ(model.status(), std::nullopt);
  ASSERT_TRUE(model.handle_action("release-control", true));
  EXPECT_FALSE(model.in_control());

  ASSERT_TRUE(model.handle_action("disconnect", true));
  EXPECT_FALSE(model.has_session());
  EXPECT_EQ(model.connection_text(), "Disconnected");
}

}  // namespace
}  // namespace halvo::devices
