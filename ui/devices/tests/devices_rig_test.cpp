// The Devices view against a real remote machine on loopback (testing/remote_rig: sshd,
// headless sway and WayVNC): connecting shows the remote output live, control is taken and
// input forwarded without the session stopping, and disconnecting ends the session thread; in a
// window, the remote's frame is drawn fitted to the desktop area.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/remote_rig/remote_rig.h"
#include "testing/wait_for.h"
#include "ui/devices/devices_model.h"
#include "ui/devices/devices_view.h"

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

class DevicesRigView : public ::testing::Test, public glaze::test::WindowTest {};

TEST_F(DevicesRigView, DrawsTheRemoteFrameFittedToTheDesktopArea) {
  ::unsetenv("XDG_RUNTIME_DIR");
  auto rig = halvo::testing::RemoteRig::get();
  if (!rig) GTEST_SKIP() << "remote desktop rig unavailable: " << rig.error().message;
  using DCx = glaze::Context<Devices>;
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  auto view = with([&](glaze::App& app) { return new_devices(app, nullptr); });
  open([&](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::div().size_full().child(view)); }, 1,
       {960, 960});
  native->simulate_active(true);
  const auto frame = [&] {
    platform->dispatcher()->run_until_parked();
    with([](glaze::App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  };
  frame();
  ASSERT_TRUE(update_window([&](glaze::Window& w, glaze::App& app) {
    return view.update(app, [&](Devices& d, DCx& cx) { return d.handle_action("connect", &w, cx); });
  }));
  // The view's own pump, one tick per redraw, until the remote output is drawn.
  const auto drawn = [&] {
    return with([&](glaze::App& app) {
      return view.update(app, [](Devices& d, DCx& cx) {
        (void)d.pump_once(cx);
        return d.frame_image() != nullptr;
      });
    });
  };
  ASSERT_TRUE(wait_for([&] {
    frame();
    return drawn();
  }, 90s, 16ms)) << with([&](glaze::App& app) { return view.read(app).model.status().value_or("no status"); });
  frame();
  const auto bounds = with([&](glaze::App& app) { return view.read(app).model.desktop_bounds; });
  // 1,280 × 720 in a 960-wide area: the width filled, the height in proportion.
  EXPECT_FLOAT_EQ(bounds.width, 960);
  EXPECT_FLOAT_EQ(bounds.height, 540);
  EXPECT_EQ(with([&](glaze::App& app) { return view.read(app).model.connection_text(); }), "Live \u00b7 View only");
  ASSERT_TRUE(update_window([&](glaze::Window& w, glaze::App& app) {
    return view.update(app, [&](Devices& d, DCx& cx) { return d.handle_action("disconnect", &w, cx); });
  }));
}

}  // namespace
}  // namespace halvo::devices
