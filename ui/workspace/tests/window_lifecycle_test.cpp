// The start's window preparation: its contour worker runs, and Control+Q quits even while the
// window's frame cannot take input; without a contour service neither happens.

#include <gtest/gtest.h>

#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"
#include "ui/actions/actions.h"
#include "ui/workspace/interface_start.h"

namespace halvo::workspace {
namespace {
namespace window_lifecycle_test {

using glaze::Modifiers;

constexpr glaze::InputOwnerIdentity kComposer{3, 7};

class WindowLifecycle : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    open([this](glaze::Window&, glaze::App&) {
      glaze::test::BoxElement box{glaze::test::sized(10, 10)};
      box.on_paint = [this](glaze::Bounds<float>, glaze::Window& w, glaze::App&) {
        if (configure_while_painting) configured_in_paint = w.configure_contour_worker();
      };
      return glaze::into_any_element(std::move(box));
    });
    with([&](glaze::App& app) { app.on_action<actions::workspace::Quit>([this](const auto&, glaze::App&) { ++quits; }); });
  }
  void give_contour_service() {
    update_window([](glaze::Window& w, glaze::App&) {
      w.set_frame_candidates(std::make_unique<glaze::ContourFrameCandidates>(
          std::array<std::uint32_t, 2>{w.handle.window_id.version, w.handle.window_id.index},
          std::make_shared<glaze::contour::WindowContours>()));
    });
  }
  std::optional<std::string> prepare() {
    return update_window([](glaze::Window& w, glaze::App&) { return prepare_window_lifecycle(w); });
  }
  // Control+Q while an input-context reset the platform refused keeps the frame from input.
  void press_ctrl_q_before_input() {
    update_window([](glaze::Window& w, glaze::App& app) { w.request_input_context_reset(kComposer, std::nullopt, app); });
    ASSERT_FALSE(update_window([](glaze::Window& w, glaze::App&) { return w.is_ready_for_input(); }));
    ASSERT_TRUE(native->simulate_input(
        glaze::KeyDownEvent{glaze::Keystroke{Modifiers{.control = true}, "q", std::nullopt}, false, 255}));
  }

  bool has_worker() {
    return update_window([](glaze::Window& w, glaze::App&) {
      auto* candidates = dynamic_cast<glaze::ContourFrameCandidates*>(w.frame_candidates());
      return candidates && candidates->contours()->worker() != nullptr;
    });
  }

  int quits = 0;
  bool configure_while_painting = false;
  std::optional<Status> configured_in_paint;
};

TEST_F(WindowLifecycle, ControlQQuitsBeforeTheFrameTakesInputOnceTheContourWorkerRuns) {
  give_contour_service();
  EXPECT_EQ(prepare(), std::nullopt);
  EXPECT_TRUE(has_worker());
  press_ctrl_q_before_input();
  EXPECT_EQ(quits, 1);
}

TEST_F(WindowLifecycle, WithoutAContourServiceTheFailureIsReportedAndControlQIsNotRegistered) {
  EXPECT_EQ(prepare(), std::string(glaze::kNoWindowContourService));
  press_ctrl_q_before_input();
  EXPECT_EQ(quits, 0);
}

// A draw is no place to start the worker: asked from a paint it is refused and none runs; the
// start afterwards runs it, and a second start keeps that one.
TEST_F(WindowLifecycle, TheContourWorkerIsRefusedInsideADrawAndStartsOnceOutsideIt) {
  give_contour_service();
  configure_while_painting = true;
  update_window([](glaze::Window& w, glaze::App&) { w.refresh(); });
  native->simulate_frame_request();
  configure_while_painting = false;
  ASSERT_TRUE(configured_in_paint.has_value());
  ASSERT_FALSE(configured_in_paint->has_value());
  EXPECT_EQ(configured_in_paint->error().message, "contour worker must be configured outside draw");
  EXPECT_FALSE(has_worker());

  EXPECT_TRUE(update_window([](glaze::Window& w, glaze::App&) { return w.configure_contour_worker().has_value(); }));
  auto* first = update_window([](glaze::Window& w, glaze::App&) {
    return dynamic_cast<glaze::ContourFrameCandidates*>(w.frame_candidates())->contours()->worker().get();
  });
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(update_window([](glaze::Window& w, glaze::App&) { return w.configure_contour_worker().has_value(); }));
  EXPECT_EQ(update_window([](glaze::Window& w, glaze::App&) {
              return dynamic_cast<glaze::ContourFrameCandidates*>(w.frame_candidates())->contours()->worker().get();
            }),
            first);
}

}  // namespace window_lifecycle_test
}  // namespace
}  // namespace halvo::workspace
