// The Devices view in a headless window over a stand-in session: the frame drawn to fit the
// desktop area and a click there reaching the remote at the picture's pixel, and control given
// back when the window stops being active or keyboard focus leaves the desktop.

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/wait_for.h"
#include "ui/devices/devices_view.h"
#include "ui/devices/tests/stand_in_session.h"

namespace halvo::devices {
namespace {
namespace devices_view_test {

using glaze::App;
using DCx = glaze::Context<Devices>;
using namespace std::chrono_literals;

class DevicesViewTest : public ::testing::Test, public glaze::test::WindowTest {
 public:
  template <typename F>
  decltype(auto) on_view(F&& f) {
    // Gives the view without a window, which is enough to read the model or tick the pump. Actions
    // go through in_window, so that a focus move has a window to act on.
    return with([&](App& app) { return view->update(app, [&](Devices& d, DCx& cx) { return f(d, cx); }); });
  }
  // On the window, as a control or a listener would run it.
  template <typename F>
  decltype(auto) in_window(F&& f) {
    return update_window([&](glaze::Window& w, App& app) {
      return view->update(app, [&](Devices& d, DCx& cx) { return f(d, w, cx); });
    });
  }
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    // Created before the window opens, because the root builder below dereferences the optional
    // each time it runs.
    view = with([&](App& app) { return new_devices(app, nullptr, test::stand_in_body(stand_in)); });
    open([this](glaze::Window&, App&) { return glaze::into_any_element(glaze::div().size_full().child(*view)); }, 1,
         {960, 960});
    // Losing activation gives control back, so the window is made active before any test takes it.
    native->simulate_active(true);
    settle();
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  void settle() {
    // Two rounds are run because drawing can queue work of its own, such as reactions to a focus
    // change. The second drain runs that work and the second frame shows its result.
    platform->dispatcher()->run_until_parked();
    frame();
    platform->dispatcher()->run_until_parked();
    frame();
  }
  // Connected and live with a 1,920 × 1,080 frame, control taken.
  void take_control() {
    // Connecting has to come first, since leave_frame writes into the session's own slot.
    ASSERT_TRUE(in_window([](Devices& d, glaze::Window& w, DCx& cx) { return d.handle_action("connect", &w, cx); }));
    on_view([](Devices& d, DCx&) { test::leave_frame(d.model, 1920, 1080); });
    // Ticks the pump by hand, so the frame is taken now instead of whenever the 16 ms timer fires.
    ASSERT_TRUE(on_view([](Devices& d, DCx& cx) { return d.pump_once(cx); }));
    // The frame must be drawn before the pointer is used: until the desktop area has painted
    // bounds, no window position maps to a remote pixel.
    settle();
    ASSERT_TRUE(in_window([](Devices& d, glaze::Window& w, DCx& cx) { return d.handle_action("take-control", &w, cx); }));
    settle();
  }
  bool in_control() {
    return on_view([](Devices& d, DCx&) { return d.model.in_control(); });
  }

  std::shared_ptr<test::StandIn> stand_in = std::make_shared<test::StandIn>();
  // Empty until SetUp, as creating the entity needs the running App.
  std::optional<glaze::Entity<Devices>> view;
};

TEST_F(DevicesViewTest, TheFrameFitsTheDesktopAreaAndAClickReachesItsPixel) {
  take_control();
  const DesktopBounds painted = on_view([](Devices& d, DCx&) { return d.model.desktop_bounds; });
  // The scale is 960 / 1,920, so the height follows as 1,080 / 2 = 540.
  ASSERT_FLOAT_EQ(painted.width, 960) << "a wide frame fills the area's width";
  EXPECT_FLOAT_EQ(painted.height, 540);
  EXPECT_GT(painted.y, 0) << "centred below the buttons";
  EXPECT_TRUE(on_view([](Devices& d, DCx&) { return d.frame_image() != nullptr; }));

  ASSERT_TRUE(in_control());
  // Taken from the painted bounds, so it maps to remote pixel 960, 540 however much height the
  // buttons above use.
  const glaze::Point<float> centre{painted.x + painted.width / 2, painted.y + painted.height / 2};
  native->simulate_input(glaze::MouseMoveEvent{centre, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, centre, {}, 1, false});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, centre, {}, 1});
  EXPECT_TRUE(testing::wait_for(
      [&] {
        const auto log = stand_in->log();
        return std::find(log.begin(), log.end(), "pointer 1 960 540") != log.end() &&
               std::find(log.begin(), log.end(), "pointer 0 960 540") != log.end();
      },
      10s))
      << fmt::format("{}", fmt::join(stand_in->log(), "; ")) << " in control " << in_control() << " held "
      << int(on_view([](Devices& d, DCx&) { return d.model.held_buttons(); }));
}

TEST_F(DevicesViewTest, ControlIsGivenBackWhenTheWindowOrTheDesktopLosesFocus) {
  take_control();
  ASSERT_TRUE(in_control());
  native->simulate_active(false);
  settle();
  EXPECT_FALSE(in_control()) << "the window stopped being active";

  native->simulate_active(true);
  settle();
  // Control was lost with the activation, so it is taken anew to test the second way of losing it.
  ASSERT_TRUE(in_window([](Devices& d, glaze::Window& w, DCx& cx) { return d.handle_action("take-control", &w, cx); }));
  settle();
  ASSERT_TRUE(in_control());
  // The Connect button belongs to the same view, so this shows that focus must stay on the desktop
  // itself, not merely within the view.
  update_window([&](glaze::Window& w, App& app) { w.focus(view->read(app).connect_focus.id()); });
  settle();
  EXPECT_FALSE(in_control()) << "focus moved to a button of the view";
  // Giving control back leaves the connection up; the view returns to watching.
  EXPECT_TRUE(on_view([](Devices& d, DCx&) { return d.model.has_session(); }));
}

}  // namespace devices_view_test
}  // namespace
}  // namespace halvo::devices
