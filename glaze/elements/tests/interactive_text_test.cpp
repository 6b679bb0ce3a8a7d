// Clicks and hovers on an interactive text through the window's real pointer dispatch.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/elements/interactive_text.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {

class InteractiveTextTest : public ::testing::Test, public test::WindowTest {
 protected:
  void input(const InputEvent& event) {
    native->simulate_input(event);
    native->simulate_frame_request();
  }
};

TextRun mono(std::size_t len) { return TextRun{len, Font{SharedString::from_static("DejaVu Sans Mono")}, black()}; }

TEST_F(InteractiveTextTest, ClicksReportTheIndicesUnderPressAndRelease) {
  std::vector<std::pair<std::size_t, std::size_t>> clicks;
  std::vector<std::optional<std::size_t>> hovers;
  std::string text = "click here";
  open([&](Window&, App&) {
    return into_any_element(
        div().w(Length::px(400)).h(Length::px(100)).child(
            InteractiveText(ElementId::name("link"), StyledText(SharedString(text)).with_runs({mono(text.size())}))
                .on_click({{6, 10}},
                          [&](const std::vector<TextRange>& ranges, InteractiveTextClickEvent e, Window&, App&) {
                            EXPECT_EQ(ranges, (std::vector<TextRange>{{6, 10}}));
                            clicks.emplace_back(e.mouse_down_index, e.mouse_up_index);
                          })
                .on_hover([&](std::optional<std::size_t> index, const MouseMoveEvent&, Window&, App&) {
                  hovers.push_back(index);
                })));
  });
  float a = update_window([](Window& w, App& app) {
    return window_text_system(w, app).shape_line(SharedString("x"), 16, {mono(1)}).width();
  });
  float y = 5;
  input(MouseMoveEvent{{a * 7.5f, y}, std::nullopt, {}});
  input(MouseDownEvent{MouseButton::Left, {a * 7.5f, y}, {}, 1, false});
  input(MouseUpEvent{MouseButton::Left, {a * 7.5f, y}, {}, 1});
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], (std::pair<std::size_t, std::size_t>{7, 7}));
  ASSERT_FALSE(hovers.empty());
  EXPECT_EQ(hovers.back(), 7u);

  // Released over the element but outside the text: nothing, and the press is forgotten.
  input(MouseDownEvent{MouseButton::Left, {a * 1.5f, y}, {}, 1, false});
  input(MouseUpEvent{MouseButton::Left, {300, y}, {}, 1});
  EXPECT_EQ(clicks.size(), 1u);
  input(MouseUpEvent{MouseButton::Left, {a * 2.5f, y}, {}, 1});
  EXPECT_EQ(clicks.size(), 1u);
  input(MouseMoveEvent{{300, y}, std::nullopt, {}});
  EXPECT_EQ(hovers.back(), std::nullopt);
}

}  // namespace
}  // namespace glaze
