#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace window_control_test {

constexpr WindowControlArea kTitleBar = 1;
constexpr WindowControlArea kButton = 2;
constexpr WindowControlArea kCovered = 3;

class WindowControl : public ::testing::Test, public test::WindowTest {
 protected:
  // A 200x100 title bar holding a 50x50 button, both window-control areas; a plain hoverable
  // box beside it; and a third area whose upper half lies under a scroll-only occluder and whose
  // lower half under an opaque one.
  void SetUp() override {
    open([](Window&, App&) {
      return into_any_element(
          div()
              .flex()
              .flex_row()
              .w(Length::px(400))
              .h(Length::px(300))
              .child(div()
                         .w(Length::px(200))
                         .h(Length::px(100))
                         .window_control_area(kTitleBar)
                         .child(div().w(Length::px(50)).h(Length::px(50)).window_control_area(kButton)))
              .child(div().id(ElementId::name("hovered")).w(Length::px(100)).h(Length::px(100)).on_hover([](bool, Window&, App&) {}))
              .child(div()
                         .relative()
                         .w(Length::px(100))
                         .h(Length::px(100))
                         .window_control_area(kCovered)
                         .child(div()
                                    .absolute()
                                    .top(Length::px(0))
                                    .left(Length::px(0))
                                    .w(Length::px(100))
                                    .h(Length::px(50))
                                    .occlusion(HitboxOcclusion::OpaqueExceptScroll))
                         .child(div()
                                    .absolute()
                                    .top(Length::px(50))
                                    .left(Length::px(0))
                                    .w(Length::px(100))
                                    .h(Length::px(50))
                                    .occlusion(HitboxOcclusion::Opaque))));
    });
  }
};

TEST_F(WindowControl, TheOutermostAreaInTheStoredHitTestAnswers) {
  struct Case {
    Point<float> pointer;
    std::optional<WindowControlArea> area;
  };
  const Case cases[] = {
      {{10, 10}, kTitleBar},       // over the button inside the title bar: the outer area wins
      {{150, 50}, kTitleBar},      // the title bar alone
      {{250, 50}, std::nullopt},   // a hitbox that registered no area
      {{350, 25}, kCovered},       // below a scroll-only occluder: still in the hit test
      {{350, 75}, std::nullopt},   // below an opaque occluder: out of the hit test
      {{10, 200}, std::nullopt},   // no hitbox at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pointer.x << "," << c.pointer.y);
    native->simulate_input(MouseMoveEvent{c.pointer, std::nullopt, {}});
    EXPECT_EQ(native->simulate_hit_test_window_control(), c.area);
    // A draw stores the hit test again; the answer stays.
    native->simulate_frame_request(RequestFrameOptions{.force_render = true});
    EXPECT_EQ(native->simulate_hit_test_window_control(), c.area);
  }
}

TEST_F(WindowControl, AWindowControlAreaAloneGivesTheElementAHitbox) {
  const std::size_t registrations = update_window([](Window& w, App&) {
    return w.rendered_frame().window_control_hitboxes.size();
  });
  EXPECT_EQ(registrations, 3u);
  // Before any pointer event the first draw stored the hit test at the pointer the native window
  // reported: the origin, inside the button.
  EXPECT_EQ(native->simulate_hit_test_window_control(), kTitleBar);
}

}  // namespace window_control_test
}  // namespace
}  // namespace glaze
