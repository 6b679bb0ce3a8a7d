/*
 * Pins down the colour rules through the public functions: which texts parse, what a swatch
 * derives from its colour and background, and what search returns. Expected names and counts
 * follow the curated table, so adding, moving or rewording rows can change them.
 */
#include <gtest/gtest.h>

#include "domain/colors/colors.h"

namespace halvo::colors {
namespace {

std::vector<std::string> names(const ColorResults& results) {
  std::vector<std::string> out;
  for (const auto& s : results.swatches) out.push_back(s.name);
  return out;
}

TEST(ColourRules, ReadsColourText) {
  // The refused cases mark the edges: "RGB(1, 2, 3)" fails because the prefix is case-sensitive,
  // although names are not, and "rgb(1, 2, 3, 4)" fails although its first three parts are valid.
  const std::pair<std::string_view, std::optional<ColorValue>> cases[] = {
      {"#abc", 0xAABBCC},       {"abc", 0xAABBCC},        {"ABC", 0xAABBCC},       {"  #336699 ", 0x336699},
      {"fff", 0xFFFFFF},        {"#abcd", std::nullopt},  {"Ice", 0xE0F2FE},       {"add", 0xAADDDD},
      {"ink", 0x111827},        {"INK", 0x111827},        {"rgb( 1 ,+2, 3 )", 0x010203},
      {"rgb(255, 255, 255)", 0xFFFFFF}, {"RGB(1, 2, 3)", std::nullopt}, {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt}, {"rgb(1, 2, 3, 4)", std::nullopt}, {"rgb(-1, 2, 3)", std::nullopt},
      {"rgb(, 2, 3)", std::nullopt}, {"#ggg", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_color(text), value) << text;
  EXPECT_EQ(rgb_text(0xFFFFFF).as_str(), "rgb(255, 255, 255)");
  // This longest form fills kColorTextBytes exactly.
  EXPECT_EQ(rgb_text(0xFFFFFF).as_str().size(), 18u);
  EXPECT_EQ(hex_text(0xAABBCC).as_str(), "#AABBCC");
}

TEST(ColourRules, BuildsSwatchesWithContrast) {
  double white = relative_luminance(0xFFFFFF);
  auto on_white = swatch("White", 0xFFFFFF, white);
  // White on white divides 1.05 by itself; black on white below gives 1.05 / 0.05.
  EXPECT_DOUBLE_EQ(on_white.contrast, 1.0);
  EXPECT_FALSE(on_white.passes_aa);
  EXPECT_EQ(on_white.label_color, "#000000");
  auto black = swatch("Black", 0x000000, white);
  EXPECT_DOUBLE_EQ(black.contrast, 21.0);
  EXPECT_TRUE(black.passes_aa);
  EXPECT_TRUE(black.passes_aaa);
  EXPECT_EQ(black.label_color, "#FFFFFF");
  EXPECT_EQ(black.rgb_text.as_str(), "rgb(0, 0, 0)");
  EXPECT_EQ((swatch("x", 0x123456, white).components), (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));
}

TEST(ColourRules, SearchesByNameColourAndBackground) {
  auto all = search("");
  EXPECT_EQ(all.swatches.size(), 28u);
  EXPECT_EQ(all.swatches.front().name, "Ink");
  EXPECT_EQ(all.swatches.back().name, "Fuchsia");
  EXPECT_FALSE(all.message);
  EXPECT_FALSE(all.query_is_color);
  EXPECT_EQ(all.background.as_str(), "#FFFFFF");

  // "blue" is no curated name, so it goes to the keyword search and the matches keep table order.
  EXPECT_EQ(names(search("blue")), (std::vector<std::string>{"Navy", "Royal", "Sky", "Ice", "Indigo"}));

  auto ink = search("ink");
  // The chosen colour plus its eight nearest. It is an ASSERT because the lines below index the
  // list.
  ASSERT_EQ(ink.swatches.size(), 9u);
  EXPECT_TRUE(ink.query_is_color);
  EXPECT_EQ(ink.swatches[0].name, "Selected");
  EXPECT_EQ(ink.swatches[0].hex.as_str(), "#111827");
  EXPECT_EQ(ink.swatches[1].name, "Ink");
  // Black is second nearest, at squared distance 2386, after Ink itself at 0.
  EXPECT_EQ(ink.swatches[2].name, "Black");

  // Four hex digits are no colour, and the text then matches no name or keyword.
  auto none = search("#abcd");
  EXPECT_TRUE(none.swatches.empty());
  EXPECT_EQ(none.message, std::string(kNoMatchMessage));

  auto on_black = search("Ink on Black");
  EXPECT_EQ(on_black.background.as_str(), "#000000");
  EXPECT_FALSE(on_black.message);
  EXPECT_DOUBLE_EQ(on_black.swatches[0].contrast, contrast_ratio(relative_luminance(0x111827), 0.0));

  // An unreadable background falls back to white without losing the nine swatches.
  auto bad_background = search("Ink on nothing");
  EXPECT_EQ(bad_background.background.as_str(), "#FFFFFF");
  EXPECT_EQ(bad_background.message, std::string(kBackgroundMessage));
  EXPECT_EQ(bad_background.swatches.size(), 9u);

  EXPECT_EQ(search("Ink on").message, std::string(kNoMatchMessage));  // no background part: all search text
  EXPECT_EQ(search("Ink on ").message, std::string(kBackgroundMessage));
}

}  // namespace
}  // namespace halvo::colors
