// Text elements in a real window of the test platform: measured by the layout engine, wrapped
// at their width, highlighted over the window's text style.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace text_element_test {

class TextElementTest : public ::testing::Test, public test::WindowTest {
 protected:
  const Scene& scene() {
    return *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  }
  float mono_advance() {
    return update_window([](Window& w, App& app) {
      Font mono{SharedString::from_static("DejaVu Sans Mono")};
      return window_text_system(w, app).shape_line(SharedString("x"), 16, {TextRun{1, mono, black()}}).width();
    });
  }
};

TextRun marked_mono(std::size_t len) {
  TextRun run{len, Font{SharedString::from_static("DejaVu Sans Mono")}, black()};
  run.background_color = Hsla{0, 1, 0.5f, 1};
  return run;
}

TEST_F(TextElementTest, WrapsAtTheWidthItIsGivenOneLineHeightPerVisualLine) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  float a = mono_advance();
  std::string words = "aaaa bbbb cccc";
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(6 * a)).child(StyledText(SharedString(words)).with_runs({marked_mono(words.size())})));
  });
  float line_height = kDefaultLineHeightFraction * 16;
  ASSERT_EQ(scene().quads.size(), 3u);  // one background stretch per visual line
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(scene().quads[i].bounds.origin.y, i * line_height, 1e-3) << i;
    EXPECT_NEAR(scene().quads[i].bounds.origin.x, 0, 1e-3) << i;
  }
  EXPECT_NEAR(scene().quads[2].bounds.size.width, 4 * a, 1e-3);
}

TEST_F(TextElementTest, AStringUsedAsAnElementIsAPlainText) {
  const auto marker_x = [&](std::function<AnyElement()> shown) {
    open([&](Window&, App&) {
      return into_any_element(
          div().flex_row().child(shown()).child(div().w(Length::px(1)).h(Length::px(1)).bg(black()).flex_shrink(0)));
    });
    return scene().quads.back().bounds.origin.x;
  };
  const float as_text = marker_x([] { return into_any_element(text("a string")); });
  EXPECT_GT(as_text, 0);
  EXPECT_EQ(marker_x([] { return into_any_element(SharedString("a string")); }), as_text);
  EXPECT_EQ(marker_x([] { return into_any_element(div().child(SharedString("a string"))); }), as_text);
}

TEST_F(TextElementTest, NowrapKeepsOneVisualLinePerLine) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  float a = mono_advance();
  std::string text = "a long first line\nsecond";
  open([&](Window&, App&) {
    Div box = div().w(Length::px(4 * a));
    box.style().text_style().white_space = WhiteSpace::Nowrap;
    return into_any_element(std::move(box).child(StyledText(SharedString(text)).with_runs({marked_mono(text.size())})));
  });
  ASSERT_EQ(scene().quads.size(), 2u);
  EXPECT_NEAR(scene().quads[0].bounds.size.width, 17 * a, 1e-3);
}

TEST_F(TextElementTest, HighlightsBecomeRunsOverTheWindowsTextStyle) {
  open([](Window&, App&) {
    TextHighlight highlight{.background_color = Hsla{0.6f, 1, 0.5f, 1}};
    return into_any_element(StyledText(SharedString("hello world")).with_highlights({{6, 11, highlight}}));
  });
  ASSERT_EQ(scene().quads.size(), 1u);
  float expected_x = update_window([](Window& w, App& app) {
    TextStyle style = w.text_style();
    return window_text_system(w, app)
        .shape_line(SharedString("hello "), style.font_size_pixels(w.rem_size()), {text_run_for(style, 6)})
        .width();
  });
  EXPECT_NEAR(scene().quads[0].bounds.origin.x, expected_x, 1e-3);
  EXPECT_EQ(scene().quads[0].background.solid, (Hsla{0.6f, 1, 0.5f, 1}));
}

}  // namespace text_element_test
}  // namespace
}  // namespace glaze
