#include <gtest/gtest.h>

#include <array>

#include "glaze/window/external_paths.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace pointer_dispatch_test {

class PointerDispatch : public ::testing::Test, public test::WindowTest {
 protected:
  // A root box and an inner box, each with a hitbox and a listener logging "<name> <phase>".
  void open_boxes(bool capture_stops = false) {
    open([this, capture_stops](Window&, App&) {
      test::BoxElement outer{test::sized(200, 200)};
      outer.hitbox = HitboxOcclusion::Transparent;
      // Registered at prepaint, before the inner box paints, as an ancestor's paint would be.
      outer.on_prepaint = [this, capture_stops](Bounds<float>, Window& window) {
        window.on_mouse_event([this, capture_stops](const InputEvent& event, DispatchPhase phase, Window&, App& app) {
          if (!std::holds_alternative<MouseDownEvent>(event)) return;
          log.push_back(phase == DispatchPhase::Capture ? "outer capture" : "outer bubble");
          if (capture_stops && phase == DispatchPhase::Capture) app.stop_propagation();
        });
        window.set_window_cursor_style(CursorStyle::IBeam);
      };
      test::BoxElement inner{test::sized(50, 50)};
      inner.hitbox = HitboxOcclusion::Transparent;
      inner.on_paint = [this](Bounds<float>, Window& window, App&) {
        window.on_mouse_event([this](const InputEvent& event, DispatchPhase phase, Window&, App&) {
          if (!std::holds_alternative<MouseDownEvent>(event)) return;
          log.push_back(phase == DispatchPhase::Capture ? "inner capture" : "inner bubble");
        });
      };
      outer.children.push_back(into_any_element(std::move(inner)));
      return into_any_element(std::move(outer));
    });
  }

  std::vector<std::string> log;
};

TEST_F(PointerDispatch, CaptureInOrderThenBubbleInReverse) {
  open_boxes();
  native->simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1, false});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble"}));
}

TEST_F(PointerDispatch, ACaptureListenerThatStopsEndsBothPhases) {
  open_boxes(true);
  native->simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1, false});
  EXPECT_EQ(log, std::vector<std::string>{"outer capture"});
}

TEST_F(PointerDispatch, ReleaseEndsADragAndTheCursorFollowsRequests) {
  open_boxes();
  with([&](App& app) {
    ActiveDrag drag;
    drag.value = AnyBox::make(42);
    app.active_drag = std::move(drag);
  });
  native->simulate_input(MouseUpEvent{MouseButton::Left, {10, 10}, {}, 1});
  EXPECT_FALSE(with([](App& app) { return app.active_drag.has_value(); }));

  // Outside the native window the cursor is never changed; inside, the whole-window request wins.
  native->simulate_input(MouseMoveEvent{{100, 100}, std::nullopt, {}});
  EXPECT_FALSE(platform->cursor_style.has_value());
  native->simulate_hover(true);
  native->simulate_input(MouseMoveEvent{{10, 10}, std::nullopt, {}});
  EXPECT_EQ(platform->cursor_style, CursorStyle::IBeam);
}

// Entering files start a drag of their paths whose view draws nothing; leaving ends it and
// redraws the window, so nothing of the drag stays on screen.
TEST_F(PointerDispatch, FilesDraggedInBecomeADragUntilExit) {
  open_boxes();
  const auto renders = [&] { return with([&](App& app) { return root.read(app).renders; }); };
  native->simulate_input(FileDropEvent{FileDropEvent::Entered{{10, 10}, {"/tmp/a.txt"}}});
  with([](App& app) {
    ASSERT_TRUE(app.active_drag);
    ASSERT_EQ(app.active_drag->value.type(), type_id<ExternalPaths>());
    EXPECT_EQ(static_cast<const ExternalPaths*>(app.active_drag->value.get())->paths,
              std::vector<std::string>{"/tmp/a.txt"});
    ASSERT_TRUE(app.active_drag->view);
    EXPECT_EQ(app.active_drag->view->entity.entity_type(), type_id<ExternalPaths>());
    EXPECT_EQ(app.active_drag->cursor_offset, (Point<float>{10, 10}));
    EXPECT_FALSE(app.active_drag->cursor_style);
  });
  native->simulate_frame_request();  // draws the drag's (empty) view
  // A second file drag while one is active leaves the first one in place.
  native->simulate_input(FileDropEvent{FileDropEvent::Entered{{20, 20}, {"/tmp/b.txt"}}});
  EXPECT_EQ(with([](App& app) { return app.active_drag->cursor_offset; }), (Point<float>{10, 10}));
  native->simulate_frame_request();

  const int before = renders();
  native->simulate_input(FileDropEvent{FileDropEvent::Exited{}});
  EXPECT_FALSE(with([](App& app) { return app.active_drag.has_value(); }));
  native->simulate_frame_request();
  EXPECT_EQ(renders(), before + 1);
}

// A listener too large for its inline room is kept in the frame's own room: it still runs in
// registration order among the small ones, and goes when its frame is replaced.
TEST_F(PointerDispatch, LargeListenersRunInOrderAndGoWithTheirFrame) {
  auto token = std::make_shared<int>(0);
  open([this, token](Window&, App&) {
    test::BoxElement box{test::sized(100, 100)};
    box.hitbox = HitboxOcclusion::Transparent;
    box.on_paint = [this, token](Bounds<float>, Window& window, App&) {
      const auto logger = [this](std::string name) {
        return [this, name](const InputEvent& event, DispatchPhase phase, Window&, App&) {
          if (std::holds_alternative<MouseDownEvent>(event) && phase == DispatchPhase::Capture) log.push_back(name);
        };
      };
      window.on_mouse_event(logger("small"));
      std::array<char, 96> ballast{};
      ballast[0] = 'L';
      window.on_mouse_event([this, token, ballast](const InputEvent& event, DispatchPhase phase, Window&, App&) {
        if (std::holds_alternative<MouseDownEvent>(event) && phase == DispatchPhase::Capture)
          log.push_back(std::string(1, ballast[0]) + "arge");
      });
      window.on_mouse_event(logger("last"));
    };
    return into_any_element(std::move(box));
  });
  native->simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1, false});
  EXPECT_EQ(log, (std::vector<std::string>{"small", "Large", "last"}));

  // Each frame holds its own copy; a replaced frame's copy is gone once the frame is done.
  const long held = token.use_count();
  const auto renders = [&] { return with([&](App& app) { return root.read(app).renders; }); };
  for (int i = 0; i < 3; ++i) {
    const int before = renders();
    update_window([](Window& window, App&) { window.refresh(); });
    native->simulate_frame_request();
    ASSERT_EQ(renders(), before + 1) << "frame " << i;
    EXPECT_EQ(token.use_count(), held) << "frame " << i;
  }
}

}  // namespace pointer_dispatch_test
}  // namespace
}  // namespace glaze
