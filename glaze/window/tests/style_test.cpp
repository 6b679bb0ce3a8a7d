/*
 * Checks the value types that elements are styled with: how a refinement is merged into a style,
 * how packed colors are unpacked and faded, and how lengths print. Merging goes component by
 * component for padding and size, so unset parts keep their earlier value, while the text part is
 * replaced as a whole.
 */
#include <gtest/gtest.h>

#include "glaze/window/color.h"
#include "glaze/window/length.h"
#include "glaze/window/style.h"

namespace glaze {
namespace {
namespace style_test {

TEST(StyleRefinement, EmptyRefinementLeavesStyleUnchanged) {
  Style style;
  style.flex_grow = 2;
  style.padding.top = DefiniteLength::px(3);
  Style refined = style;
  refined.refine(StyleRefinement{});
  EXPECT_EQ(refined.flex_grow, 2);
  EXPECT_EQ(refined.padding, style.padding);
}

TEST(StyleRefinement, GeometryFieldsReplaceOnlyTheSetComponents) {
  Style style;
  style.padding = Edges<DefiniteLength>::all(DefiniteLength::px(4));
  StyleRefinement r;
  r.padding.left = DefiniteLength::px(9);
  style.refine(r);
  EXPECT_EQ(style.padding.left, DefiniteLength::px(9));
  EXPECT_EQ(style.padding.top, DefiniteLength::px(4));
  EXPECT_EQ(style.padding.right, DefiniteLength::px(4));
  EXPECT_EQ(style.padding.bottom, DefiniteLength::px(4));
}

// The second refinement sets just the color, so the font size of 20 from the first one is lost
// instead of being merged.
TEST(StyleRefinement, TextReplacesTheWholeTextRefinement) {
  Style style;
  StyleRefinement first;
  first.text_style().font_size = AbsoluteLength::px(20);
  style.refine(first);
  StyleRefinement second;
  second.text_style().color = white();
  style.refine(second);
  EXPECT_FALSE(style.text.font_size.has_value());
  EXPECT_EQ(style.text.color, white());
}

TEST(StyleRefinement, LaterRefinementsWinFieldByField) {
  Style style;
  StyleRefinement a, b;
  a.size.width = Length::px(10);
  a.size.height = Length::px(20);
  b.size.width = Length::px(30);
  style.refine(a);
  style.refine(b);
  EXPECT_EQ(style.size.width, Length::px(30));
  EXPECT_EQ(style.size.height, Length::px(20));
  // Setting the width alone is enough for the size field to be named.
  EXPECT_EQ(b.to_string(), "StyleRefinement { size, .. }");
}

TEST(TextStyle, DefaultLineHeightIsGoldenRatioOfTheFontSize) {
  TextStyle style;
  // 16 times 1.618034 is 25.888544; the tolerance allows for float rounding.
  EXPECT_NEAR(style.line_height_pixels(16), 25.888544f, 1e-4);
}

TEST(Colors, RgbConversions) {
  EXPECT_EQ(rgb(0xff0000), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(to_hsla(rgb(0xff0000)), (Hsla{0, 1, 0.5f, 1}));
  EXPECT_FLOAT_EQ(rgba(0x00000080).a, 128.0f / 255.0f);
  // Equal channels have no hue, so hue and saturation must be exact zeros and not the result of
  // dividing by a zero channel spread.
  Hsla grey = to_hsla(rgb(0x808080));
  EXPECT_EQ(grey.h, 0);
  EXPECT_EQ(grey.s, 0);
  // Hue is a fraction of a full turn: blue sits at 240 of 360 degrees, which is 4/6.
  EXPECT_FLOAT_EQ(to_hsla(rgb(0x0000ff)).h, 4.0f / 6.0f);
}

TEST(Colors, PackedValuesSplitMostSignificantByteFirst) {
  EXPECT_EQ(rgba(0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(rgba(0xffffffffu), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(rgba(0xff000080u), (Rgba{1, 0, 0, 128.0f / 255.0f}));
  EXPECT_EQ(rgba(0x00ff4000u), (Rgba{0, 1, 64.0f / 255.0f, 0}));
}

TEST(Colors, OpacityScalesOnlyAlphaByTheClampedFactor) {
  Background gradient;
  gradient.kind = BackgroundKind::LinearGradient;
  gradient.solid = Hsla{0.1f, 0.2f, 0.3f, 0.6f};
  gradient.stops[0] = {{0.5f, 0.25f, 0.75f, 0.8f}, 0.3f};
  gradient.stops[1] = {{0.2f, 0.4f, 0.6f, 1.0f}, 0.9f};
  // The factor is clamped to the range 0 to 1 before use: 2 leaves the alphas as they are and -1
  // makes them 0, while 0.5 turns the first stop's 0.8 into 0.4.
  struct Case {
    float factor;
    float scale;  // what the alphas are multiplied by
  } cases[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    const Background faded = with_opacity(gradient, c.factor);
    EXPECT_FLOAT_EQ(faded.solid.a, 0.6f * c.scale);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(faded.stops[i].color.a, gradient.stops[i].color.a * c.scale);
      // With the original alpha put back, one comparison shows that hue, saturation and lightness
      // did not change.
      Hsla rest = faded.stops[i].color;
      rest.a = gradient.stops[i].color.a;
      EXPECT_EQ(rest, gradient.stops[i].color);
      EXPECT_EQ(faded.stops[i].percentage, gradient.stops[i].percentage);
    }
  }
}

TEST(Lengths, TextForms) {
  EXPECT_EQ(to_string(DefiniteLength::relative(0.5f)), "50%");
  EXPECT_EQ(to_string(Length::auto_()), "auto");
  EXPECT_EQ(to_string(Length::rems(1.5f)), "1.5rem");
  EXPECT_EQ(to_string(Length::px(3)), "3px");
}

}  // namespace style_test
}  // namespace
}  // namespace glaze
