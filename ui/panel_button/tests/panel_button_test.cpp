// The shared panel button in a headless window: a focused control that becomes disabled keeps
// the keyboard focus and ignores Enter, and a ringed look shows its border only while focused.
#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/panel_button/panel_button.h"
#include "ui/theme/theme.h"

namespace halvo::panel_button {
namespace {
namespace panel_button_test {

struct PanelButtonTest : ::testing::Test, glaze::test::WindowTest {
  void show(ButtonLook look) {
    handle = with([](glaze::App& app) { return glaze::FocusHandle::create(glaze::app_focus_map(app)); });
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([this, look](glaze::Window&, glaze::App&) {
      return glaze::into_any_element(glaze::div().size_full().child(panel_button(
          {"probe.button", "Collect", disabled, "probe:collect"}, *handle, [this](glaze::App&) { ++presses; }, nullptr,
          true, 0, look)));
    });
    frame();
  }
  void frame() {
    platform->dispatcher()->run_until_parked();
    with([](glaze::App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  void press_enter() {
    native->simulate_input(glaze::KeyDownEvent{{{}, "enter", std::nullopt}});
    frame();
  }
  bool focused() {
    return update_window([&](glaze::Window& w, glaze::App& app) { return handle->encloses_focus(w, app); });
  }
  // The border colour of the drawn button's quad (the one with a 1 px border).
  std::optional<glaze::Hsla> ring() {
    return update_window([](glaze::Window& w, glaze::App&) -> std::optional<glaze::Hsla> {
      for (const auto& q : w.rendered_frame().scene.quads)
        if (q.border_widths.top == 1) return q.border_color;
      return std::nullopt;
    });
  }

  std::optional<glaze::FocusHandle> handle;
  bool disabled = false;
  int presses = 0;
};

TEST_F(PanelButtonTest, AFocusedControlThatBecomesDisabledKeepsTheFocusAndIgnoresEnter) {
  show({});
  update_window([&](glaze::Window& w, glaze::App&) { w.focus(handle->id()); });
  frame();
  press_enter();
  EXPECT_EQ(presses, 1);
  disabled = true;  // the work it started runs
  frame();
  frame();
  EXPECT_TRUE(focused()) << "the disabled control keeps its focus handle";
  press_enter();
  EXPECT_EQ(presses, 1) << "a disabled control ignores Enter";
  disabled = false;
  frame();
  EXPECT_TRUE(focused());
  press_enter();
  EXPECT_EQ(presses, 2);
}

TEST_F(PanelButtonTest, ARingedLookShowsThePrimaryTextColourOnlyWhileFocused) {
  show({.padding_y = 6, .padding_x = 9, .radius = 5, .squared_radius = 2, .label_size = 13, .focus_ring = true});
  // Unfocused the border is transparent: painted as nothing, or as a clear line.
  EXPECT_TRUE(!ring() || ring()->a == 0);
  update_window([&](glaze::Window& w, glaze::App&) { w.focus(handle->id()); });
  frame();
  EXPECT_EQ(*ring(), theme::text(true));
}

}  // namespace panel_button_test
}  // namespace
}  // namespace halvo::panel_button
