// Clicks and hovers on an interactive text through the window's real pointer dispatch.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/elements/interactive_text.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace interactive_text_test {

using namespace std::chrono_literals;

class InteractiveTextTest : public ::testing::Test, public test::WindowTest {
 protected:
  // Requests a frame after the event, so that the next event and the checks meet a window already
  // redrawn with what the handlers changed.
  void input(const InputEvent& event) {
    native->simulate_input(event);
    native->simulate_frame_request();
  }
};

// One monospaced run over `len` characters, which puts the middle of character i at (i + 0.5)
// times the width of one.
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
                            // The listener is given the whole list of clickable ranges, not just
                            // the one hit; {6, 10} covers "here".
                            EXPECT_EQ(ranges, (std::vector<TextRange>{{6, 10}}));
                            clicks.emplace_back(e.mouse_down_index, e.mouse_up_index);
                          })
                .on_hover([&](std::optional<std::size_t> index, const MouseMoveEvent&, Window&, App&) {
                  hovers.push_back(index);
                })));
  });
  // Each character of the monospaced run is as wide as this "x", provided the size 16 is the one
  // the window draws the text in.
  float a = update_window([](Window& w, App& app) {
    return window_text_system(w, app).shape_line(SharedString("x"), 16, {mono(1)}).width();
  });
  float y = 5;
  // 7.5 widths is the middle of character 7, the first "e" of "here", so press, release and hover
  // should all report 7.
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
  // Leaving the text is itself reported, as an empty index, while the pointer is still over the
  // 400 pixel wide box.
  input(MouseMoveEvent{{300, y}, std::nullopt, {}});
  EXPECT_EQ(hovers.back(), std::nullopt);
}

TEST_F(InteractiveTextTest, TooltipsShowForTheIndexThePointerRestsOn) {
  std::vector<std::size_t> asked;
  // Built once and handed out for each index that has a tooltip; its 30 by 10 size reappears in
  // the bounds checked below.
  AnyView tip = with([&](App& app) {
    auto entity = app.new_entity<test::RootView>([](Context<test::RootView>&) {
      return test::RootView{[](Window&, App&) { return into_any_element(test::BoxElement{test::sized(30, 10)}); }};
    });
    return AnyView::from_entity(entity);
  });
  std::string text = "tip none";
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(100)).child(
        InteractiveText(ElementId::name("text"), StyledText(SharedString(text)).with_runs({mono(text.size())}))
            .tooltip([&](std::size_t index, Window&, App&) -> std::optional<AnyView> {
              asked.push_back(index);
              if (index >= 3) return std::nullopt;  // only "tip" has a tooltip
              return tip;
            })));
  });
  float a = update_window([](Window& w, App& app) {
    return window_text_system(w, app).shape_line(SharedString("x"), 16, {mono(1)}).width();
  });
  // The order matters: the clock makes the delayed work due, the dispatcher runs it, and the frame
  // then draws the tooltip.
  const auto wait = [&](std::chrono::milliseconds d) {
    platform->dispatcher()->advance_clock(d);
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  };
  const auto shown = [&] {
    return update_window([](Window& w, App&) {
      const auto& bounds = w.tooltip_bounds();
      return bounds ? std::optional(bounds->bounds) : std::nullopt;
    });
  };
  const float y = 5;

  // Outside the text (but over the element) nothing is asked.
  input(MouseMoveEvent{{300, y}, std::nullopt, {}});
  // A second is twice the delay, so an empty list means no index was asked for, not that the
  // question is still pending.
  wait(1s);
  EXPECT_TRUE(asked.empty());

  input(MouseMoveEvent{{a * 1.5f, y}, std::nullopt, {}});
  // 499 ms and then 1 ms pin the delay at 500 ms, counted from the move onto character 1.
  wait(499ms);
  EXPECT_EQ(shown(), std::nullopt);
  wait(1ms);
  EXPECT_EQ(asked, std::vector<std::size_t>{1});
  // The tooltip's corner is one pixel right of and below the pointer.
  EXPECT_EQ(shown(), (Bounds<float>{{a * 1.5f + 1, y + 1}, {30, 10}}));
  input(MouseMoveEvent{{300, y}, std::nullopt, {}});  // leaving the text hides it
  EXPECT_EQ(shown(), std::nullopt);

  // An index without a tooltip shows none, and resting there again asks again.
  input(MouseMoveEvent{{a * 5.5f, y}, std::nullopt, {}});
  wait(500ms);
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(shown(), std::nullopt);
  // A move from character 5 to 6 starts a new wait, even though the previous index had nothing to
  // show.
  input(MouseMoveEvent{{a * 6.5f, y}, std::nullopt, {}});
  wait(500ms);
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 5, 6}));
}

}  // namespace interactive_text_test
}  // namespace
}  // namespace glaze
