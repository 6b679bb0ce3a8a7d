// Markdown styling goldens (each character's flags written as one letter), row cutting, runs,
// scrolling and selection quads.

#include <gtest/gtest.h>

#include <string>

#include "ui/note_editor/markdown_layout.h"

namespace halvo::editor {
namespace {
namespace markdown_layout_test {

// One letter per byte: s strong, e emphasis, c code, l link, . plain (the first set flag wins
// in the order l, c, s, e).
std::string golden(std::string_view text) {
  std::string out(text.size(), '?');
  for (const auto& span : markdown_spans(text)) {
    const char c = span.flags.link ? 'l' : span.flags.code ? 'c' : span.flags.strong ? 's' : span.flags.emphasis ? 'e' : '.';
    for (std::size_t i = span.start; i < span.end; ++i) out[i] = c;
  }
  return out;
}

TEST(MarkdownSpans, Goldens) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"# Title", "sssssss"},
      {"#Title", "......"},
      {"####### x", "........."},
      {"a **bold** *it* z", "..ssssss...eee..."},
      {"```\n**x**\n```\nok", "cccccccccccccc.."},
      {"  ~~~\n*a*\n", "cccccccccc"},
      {"[word](url) x", "lllllllllll.."},
      {"[word] (url)", "............"},
      {"(url)", "....."},
      {"a `b` c", "..cc..."},
      {"a `b c", "..cccc"},
  };
  for (const auto& c : cases) EXPECT_EQ(golden(c.text), c.expected) << c.text;
}

TEST(MarkdownSpans, MarkersTakeTheStateTheySwitchTo) {
  // The closing "**" is not strong; the closing "*" is not italic.
  const auto spans = markdown_spans("**a** *b*");
  ASSERT_GE(spans.size(), 4u);
  EXPECT_EQ(spans[0], (MarkdownSpan{0, 3, {.strong = true}}));
  EXPECT_EQ(spans[1], (MarkdownSpan{3, 6, {}}));
  EXPECT_EQ(spans[2], (MarkdownSpan{6, 8, {.emphasis = true}}));
  EXPECT_EQ(spans[3], (MarkdownSpan{8, 9, {}}));
  // Spans cover the text without gaps and never repeat flags side by side.
  const std::string text = "# h\n`x` [a](b) **c**\n```\nz\n```\n";
  const auto all = markdown_spans(text);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().start, 0u);
  EXPECT_EQ(all.back().end, text.size());
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].start, all[i - 1].end);
    EXPECT_NE(all[i].flags, all[i - 1].flags);
  }
  EXPECT_EQ(plain_spans("# **x**"), (std::vector<MarkdownSpan>{{0, 7, {}}}));
}

TEST(RunPieces, CutAtRowsAndComposition) {
  const auto spans = markdown_spans("ab [l](u) cd");
  // A row from 1 to 8 with the marked range 5..11.
  const auto pieces = run_pieces(spans, 1, 8, std::pair<std::size_t, std::size_t>{5, 11});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (RunPiece{1, 3, {}, false}));
  EXPECT_EQ(pieces[1], (RunPiece{3, 5, {.link = true}, true}));
  EXPECT_EQ(pieces[2], (RunPiece{5, 8, {.link = true}, true}));
  const auto composed = run_pieces(plain_spans("abcd"), 0, 4, std::pair<std::size_t, std::size_t>{1, 3});
  ASSERT_EQ(composed.size(), 3u);
  EXPECT_FALSE(composed[0].underline);
  EXPECT_TRUE(composed[1].underline);
  EXPECT_FALSE(composed[2].underline);
  EXPECT_EQ(run_pieces({}, 0, 0, std::nullopt), (std::vector<RunPiece>{{0, 0, {}, false}}));
}

TEST(Rows, FromSoftWrapsAndHardBreaks) {
  const std::string text = "abcdefgh ijk\nlm\n";
  const auto rows = rows_from_wraps(text, {{9}, {}, {}});
  EXPECT_EQ(rows, (std::vector<EditorRow>{{0, 9, false}, {9, 12, true}, {13, 15, true}, {16, 16, false}}));
  // A wrap inside a multi-byte character moves back to its start.
  const auto snapped = rows_from_wraps("a\xC3\xA9z", {{2}});
  EXPECT_EQ(snapped, (std::vector<EditorRow>{{0, 1, false}, {1, 4, false}}));
}

TEST(Rows, ScrollAndShapedRange) {
  // A 100-row note in a 240 px editor scrolled to its end, then the caret on the first row.
  EXPECT_EQ(frame_scroll(100, 24, 240, 1e9f, true, 99), 2160);
  EXPECT_EQ(frame_scroll(100, 24, 240, 2160, true, 0), 0);
  EXPECT_EQ(frame_scroll(100, 24, 240, -5, false, 50), 0);
  EXPECT_EQ(shaped_rows(100, 24, 240, 0), (std::pair<std::size_t, std::size_t>{0, 13}));
  EXPECT_EQ(shaped_rows(100, 24, 240, 2160), (std::pair<std::size_t, std::size_t>{88, 100}));
}

TEST(SelectionQuads, PastLineBreaksAndRowEnds) {
  const auto x_of = [](std::size_t column) { return column * 10.0f; };
  const EditorRow hard{0, 4, true}, soft{0, 4, false};
  // Covering the line break: 8 px past the text.
  EXPECT_EQ(selection_quad(hard, {2, 6}, 24, x_of, 40), (Quad{20, 0, 28, 24}));
  // Ending exactly at the row end: no extra width.
  EXPECT_EQ(selection_quad(hard, {2, 4}, 24, x_of, 40), (Quad{20, 0, 20, 24}));
  EXPECT_EQ(selection_quad(soft, {2, 6}, 24, x_of, 40), (Quad{20, 0, 20, 24}));
  EXPECT_FALSE(selection_quad(soft, {4, 6}, 24, x_of, 40));
  EXPECT_FALSE(selection_quad(hard, {1, 1}, 24, x_of, 40));
}

}  // namespace markdown_layout_test
}  // namespace
}  // namespace halvo::editor
