// Wrapping, position lookups and the two-generation layout cache, over lines shaped with DejaVu
// Sans Mono so that every character is the same width.

#include <gtest/gtest.h>

#include "glaze/text_system/line_layout.h"
#include "glaze/text_system/line_layout_cache.h"
#include "glaze/text_system/linux_text_system.h"

namespace glaze {
namespace {
namespace line_layout_test {

struct Mono {
  std::shared_ptr<LinuxTextSystem> fonts = std::make_shared<LinuxTextSystem>(LinuxTextSystem::Options{true, {}, "en-US"});
  FontId id;
  float advance = 0;
  Mono() {
    Font f;
    f.family = SharedString::from_static("DejaVu Sans Mono");
    id = *fonts->font_id(f);
    advance = fonts->layout_line("x", 10, {FontRun{1, id}}).width;
  }
  LineLayout layout(std::string_view text) { return fonts->layout_line(text, 10, {FontRun{text.size(), id}}); }
};

Mono& mono() {
  static Mono shared;
  return shared;
}

// The visual lines a text wraps into at a width of `columns` characters.
std::vector<std::string> wrap(std::string_view text, float columns, std::size_t max_lines = kUnlimitedLines) {
  LineLayout layout = mono().layout(text);
  auto boundaries = compute_wrap_boundaries(layout, text, columns * mono().advance + 0.01f, max_lines);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (const auto& b : boundaries) {
    std::size_t index = layout.runs[b.run_ix].glyphs[b.glyph_ix].index;
    lines.emplace_back(text.substr(start, index - start));
    start = index;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

TEST(GlazeTextWrap, BreaksBeforeTheWordThatOverflows) {
  struct Case {
    std::string text;
    float columns;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"hello world", 20, {"hello world"}},
      {"hello world", 8, {"hello ", "world"}},                        // the space stays on the first line
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},                      // a word wider than the width
      {"foo-bar baz", 9, {"foo-bar ", "baz"}},                        // "-" is a word character
      {"foo-barbaz", 5, {"foo-b", "arbaz"}},                          // so no break inside
      {"path/to", 5, {"path", "/to"}},                                // a slash breaks before it
      {"  abcdefghij", 6, {"  abcd", "efghij"}},                     // leading spaces are no break
      {"one two three four", 9, {"one two ", "three ", "four"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.columns), c.lines) << c.text;
}

TEST(GlazeTextWrap, LineBudgetLimitsBoundariesAndZeroAllowsNone) {
  std::string text = "aa bb cc dd ee ff";
  EXPECT_EQ(wrap(text, 3).size(), 6u);
  EXPECT_EQ(wrap(text, 3, 2), (std::vector<std::string>{"aa ", "bb cc dd ee ff"}));
  EXPECT_EQ(wrap(text, 3, 1).size(), 1u);
  // A budget of zero must not wrap around to an unlimited one.
  EXPECT_EQ(wrap(text, 3, 0).size(), 1u);
}

TEST(GlazeTextLineLayout, IndexForXAndClosestIndex) {
  LineLayout layout = mono().layout("abcd");
  float a = mono().advance;
  EXPECT_EQ(layout.index_for_x(0), 0u);
  EXPECT_EQ(layout.index_for_x(a * 1.5f), 1u);
  EXPECT_EQ(layout.index_for_x(layout.width - 0.01f), 3u);
  EXPECT_FALSE(layout.index_for_x(layout.width).has_value());
  EXPECT_EQ(layout.closest_index_for_x(a * 1.4f), 1u);
  EXPECT_EQ(layout.closest_index_for_x(a * 1.6f), 2u);
  EXPECT_EQ(layout.closest_index_for_x(layout.width + 5), 4u);

  LineLayout one = mono().layout("x");
  EXPECT_EQ(one.closest_index_for_x(one.width * 0.5f), 0u);
  EXPECT_EQ(one.closest_index_for_x(one.width * 0.6f), 1u);
}

TEST(GlazeTextLineLayout, XForIndexIsTheFirstGlyphAtOrAfterTheIndex) {
  // "a\xc3\xa9 b": the second glyph takes bytes 1-2; the second run starts at byte 4.
  LineLayout layout;
  layout.width = 30;
  layout.runs = {ShapedRun{{}, {{0, {0, 0}, 0}, {0, {7, 0}, 1}, {0, {14, 0}, 3}}}, ShapedRun{{}, {{0, {20, 0}, 4}}}};
  struct Case {
    std::size_t index;
    float x;
  } cases[] = {{0, 0}, {2, 14}, {4, 20}, {5, 30}};
  for (const Case& c : cases) EXPECT_EQ(layout.x_for_index(c.index), c.x) << c.index;
  LineLayout empty;
  empty.width = 12;
  EXPECT_EQ(empty.x_for_index(0), 12);
}

TEST(GlazeTextLineLayout, PositionToIndexInAWrappedLine) {
  std::string text = "hello world";
  auto unwrapped = std::make_shared<const LineLayout>(mono().layout(text));
  float a = mono().advance;
  WrappedLineLayout wrapped{unwrapped, compute_wrap_boundaries(*unwrapped, text, 8 * a, kUnlimitedLines), 8 * a};
  ASSERT_EQ(wrapped.wrap_boundaries.size(), 1u);
  float line_height = 20;
  EXPECT_EQ(wrapped.size(line_height), (Size<float>{8 * a, 40}));
  EXPECT_EQ(wrapped.index_for_position({a * 1.5f, 5}, line_height), (TextIndex{1, false}));
  EXPECT_EQ(wrapped.index_for_position({a * 2.5f, 25}, line_height), (TextIndex{8, false}));
  EXPECT_EQ(wrapped.index_for_position({a * 7, 5}, line_height), (TextIndex{6, true}));  // past "hello "
  EXPECT_EQ(wrapped.index_for_position({-1, 25}, line_height), (TextIndex{6, true}));
  EXPECT_EQ(wrapped.index_for_position({a, 45}, line_height), (TextIndex{0, true}));  // below the last line
}

TEST(GlazeTextLineLayoutCache, LayoutSurvivesExactlyOneFrameWithoutUse) {
  LineLayoutCache cache(mono().fonts);
  std::vector<FontRun> runs{FontRun{5, mono().id}};
  SharedString text("hello");
  auto first = cache.layout_line(text, 10, runs);
  EXPECT_EQ(cache.layout_line(text, 10, runs), first);
  EXPECT_EQ(cache.shaped_count(), 1u);
  cache.finish_frame();
  EXPECT_EQ(cache.layout_line(text, 10, runs), first);  // moved over from the previous frame
  EXPECT_EQ(cache.shaped_count(), 1u);
  cache.finish_frame();
  cache.finish_frame();  // a whole frame without use: dropped with it
  EXPECT_NE(cache.layout_line(text, 10, runs), first);
  EXPECT_EQ(cache.shaped_count(), 2u);
  // Another size or wrap width is another key.
  cache.layout_line(text, 11, runs);
  EXPECT_EQ(cache.shaped_count(), 3u);
  auto wrapped = cache.layout_wrapped_line(text, 10, runs, 30.0f, kUnlimitedLines);
  EXPECT_EQ(cache.layout_wrapped_line(text, 10, runs, 30.0f, kUnlimitedLines), wrapped);
  EXPECT_NE(cache.layout_wrapped_line(text, 10, runs, 31.0f, kUnlimitedLines), wrapped);
  EXPECT_EQ(cache.shaped_count(), 3u);  // the unwrapped line is shared
  cache.finish_frame();
  cache.finish_frame();
  EXPECT_NE(cache.layout_wrapped_line(text, 10, runs, 30.0f, kUnlimitedLines), wrapped);
}

TEST(GlazeTextLineLayoutCache, TruncatingTheIndexDropsLaterUses) {
  LineLayoutCache cache(mono().fonts);
  std::vector<FontRun> runs{FontRun{1, mono().id}};
  cache.layout_line("a", 10, runs);
  LineLayoutIndex index = cache.layout_index();
  EXPECT_EQ(index, (LineLayoutIndex{1, 0}));
  cache.layout_line("b", 10, runs);
  cache.layout_wrapped_line("c", 10, runs, 5.0f, kUnlimitedLines);
  EXPECT_EQ(cache.layout_index(), (LineLayoutIndex{3, 1}));
  cache.truncate_layout_index(index);
  EXPECT_EQ(cache.layout_index(), index);
}

}  // namespace line_layout_test
}  // namespace
}  // namespace glaze
