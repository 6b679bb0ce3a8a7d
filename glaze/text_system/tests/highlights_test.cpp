/*
 * Checks how highlights laid over a TextStyle turn into text runs, merged styles and colours.
 * compute_runs is judged mainly by the lengths of its runs, apply_highlight by single fields of
 * the style it returns, and to_rgba by its channels. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "glaze/text_system/highlights.h"

namespace glaze {
namespace {
namespace highlights_test {

std::vector<std::size_t> lengths(const std::vector<TextRun>& runs) {
  std::vector<std::size_t> out;
  for (const auto& r : runs) out.push_back(r.len);
  return out;
}

// The stretches between highlights must come back as runs too: over a length of 10, ranges 2-5 and
// 7-8 give 2, 3, 2, 1, 2, which add up to 10. A highlight touching either end leaves no empty run
// there.
TEST(GlazeTextHighlights, RunsFillTheGapsAroundHighlights) {
  TextStyle style;
  TextHighlight bold{.font_weight = 700};
  struct Case {
    std::size_t len;
    std::vector<HighlightRange> highlights;
    std::vector<std::size_t> expected;
  };
  std::vector<Case> cases = {
      {10, {{2, 5, bold}, {7, 8, bold}}, {2, 3, 2, 1, 2}},
      {10, {{0, 4, bold}, {6, 10, bold}}, {4, 2, 4}},
      {10, {}, {10}},
      {0, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lengths(compute_runs(c.len, style, c.highlights)), c.expected);
  auto runs = compute_runs(10, style, {{2, 5, bold}});
  // Run 0 is the gap before the highlight and keeps the style's weight.
  EXPECT_EQ(runs[0].font.weight, 400);
  EXPECT_EQ(runs[1].font.weight, 700);
  EXPECT_EQ(runs[1].font.family, style.font_family);
}

TEST(GlazeTextHighlights, ColourBlendsOverTheStyleAndFadeOutRemovesOpacity) {
  TextStyle style;
  // Half-transparent red over black gives a red channel of 0.5, so the lightness is (0.5 + 0) / 2
  // = 0.25.
  style.color = black();
  auto blended = apply_highlight(style, TextHighlight{.color = Hsla{0, 1, 0.5f, 0.5f}}).color;
  EXPECT_NEAR(blended.h, 0, 1e-6);
  EXPECT_NEAR(blended.s, 1, 1e-6);
  EXPECT_NEAR(blended.l, 0.25f, 1e-6);
  EXPECT_NEAR(blended.a, 1, 1e-6);
  Hsla green{1.0f / 3, 1, 0.5f, 1};
  EXPECT_EQ(apply_highlight(style, TextHighlight{.color = green}).color, green);
  EXPECT_EQ(apply_highlight(style, TextHighlight{.color = Hsla{0.3f, 1, 0.5f, 0}}).color, style.color);
  struct Fade {
    float fade;
    float alpha;
  };
  // The alpha left is 1 - fade, with fade held to 0..1, so 2 leaves 0 and -1 leaves 1.
  for (auto [fade, alpha] : std::vector<Fade>{{0.25f, 0.75f}, {2, 0}, {-1, 1}})
    EXPECT_FLOAT_EQ(apply_highlight(style, TextHighlight{.fade_out = fade}).color.a, alpha) << fade;
}

TEST(GlazeTextHighlights, HslToRgbCoversEverySector) {
  struct Case {
    Hsla hsla;
    Rgba rgba;
  };
  // Hue 1 must wrap round to the same red as hue 0.
  for (const auto& c : std::vector<Case>{{{0, 1, 0.5f, 1}, {1, 0, 0, 1}},
                                         {{1.0f / 3, 1, 0.5f, 1}, {0, 1, 0, 1}},
                                         {{2.0f / 3, 1, 0.5f, 0.5f}, {0, 0, 1, 0.5f}},
                                         {{1, 1, 0.5f, 1}, {1, 0, 0, 1}},
                                         {{0, 0, 1, 1}, {1, 1, 1, 1}}}) {
    Rgba got = to_rgba(c.hsla);
    EXPECT_NEAR(got.r, c.rgba.r, 1e-5);
    EXPECT_NEAR(got.g, c.rgba.g, 1e-5);
    EXPECT_NEAR(got.b, c.rgba.b, 1e-5);
    EXPECT_EQ(got.a, c.rgba.a);
  }
}

TEST(GlazeTextHighlights, DecorationsAndStyleReplaceTheStyles) {
  TextStyle style;
  UnderlineStyle underline{2, Hsla{0, 1, 0.5f, 1}, true};
  TextStyle out = apply_highlight(style, TextHighlight{.font_style = FontStyle::Italic,
                                                       .background_color = white(),
                                                       .underline = underline});
  EXPECT_EQ(out.font_style, FontStyle::Italic);
  EXPECT_EQ(out.background_color, white());
  EXPECT_EQ(out.underline, underline);
  EXPECT_FALSE(out.strikethrough.has_value());
}

}  // namespace highlights_test
}  // namespace
}  // namespace glaze
