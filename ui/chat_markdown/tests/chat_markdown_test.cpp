/*
 * Checks the Markdown reader through its public functions: how lines become blocks, how table rows
 * split into cells, and where the parse and layout limits fall. Most tests parse a short text with
 * blocks_of and compare kinds, levels and text; the limit tests build input that just meets a
 * bound and input one step past it. The tests share no state and can run in any order.
 */
#include "ui/chat_markdown/chat_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::ui::chat_markdown {
namespace {
namespace chat_markdown_test {

// Joins the runs without their styling, so style flags such as `strong` need a check of their own.
std::string plain(const Spans& spans) {
  std::string out;
  for (const auto& span : spans) out += span.text;
  return out;
}

// A failed parse is recorded with its text and gives an empty list, so a size assertion in the
// caller stops the test before it indexes a block.
std::vector<MarkdownBlock> blocks_of(std::string_view text) {
  auto document = parse_markdown(text);
  EXPECT_TRUE(document.has_value()) << text;
  if (!document) return {};
  return (*document)->blocks;
}

TEST(ChatMarkdownTables, HeaderSeparatorAndBodyGiveTwoRows) {
  // The cells ":---" and "---:" strip to dashes, so the second line is dropped. "after" has no
  // bars and ends the table.
  auto blocks = blocks_of("| Name | Size |\n|:---|---:|\n| a | **12** |\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].kind, BlockKind::Table);
  ASSERT_EQ(blocks[0].rows.size(), 2u);
  EXPECT_EQ(plain(blocks[0].rows[0][0]), "Name");
  EXPECT_EQ(plain(blocks[0].rows[0][1]), "Size");
  EXPECT_EQ(plain(blocks[0].rows[1][1]), "12");
  EXPECT_TRUE(blocks[0].rows[1][1][0].strong);
  EXPECT_EQ(blocks[1].kind, BlockKind::Paragraph);
}

TEST(ChatMarkdownTables, EscapedBarsAndCodeSpansDoNotSplit) {
  // The bar after the backslash and the one between the backticks are both passed over, leaving
  // three cells from a line with six bars.
  auto blocks = blocks_of("| a \\| b | `x | y` | ``q`` |");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].rows.size(), 1u);
  ASSERT_EQ(blocks[0].rows[0].size(), 3u);
  EXPECT_EQ(plain(blocks[0].rows[0][0]), "a | b");
  EXPECT_EQ(plain(blocks[0].rows[0][1]), "x | y");
  EXPECT_TRUE(blocks[0].rows[0][1][0].code);
  // An opening run with no closer is text, and the walk goes on after it.
  auto open = blocks_of("| `a | b |");
  ASSERT_EQ(open[0].rows[0].size(), 2u);
}

TEST(ChatMarkdownTables, LayoutBoundsOfTables) {
  std::string tall;
  // One row past the limit of 4,096. The parse itself succeeds; only the layout check refuses it.
  for (int i = 0; i < 4097; ++i) tall += "| x |\n";
  auto document = parse_markdown(tall);
  ASSERT_TRUE(document);
  EXPECT_FALSE(fits_layout(**document));
  std::string wide = "|";
  // Each turn adds one cell, so this row has 33 against a limit of 32.
  for (int i = 0; i < 33; ++i) wide += " c |";
  document = parse_markdown(wide);
  ASSERT_TRUE(document);
  EXPECT_FALSE(fits_layout(**document));
  std::string fine = "|";
  for (int i = 0; i < 32; ++i) fine += " c |";
  EXPECT_TRUE(fits_layout(**parse_markdown(fine)));
}

TEST(ChatMarkdownTables, TooManyCellsInOneReplyFailTheParse) {
  // 131,073 cells across tables of 32 cells a row, split by paragraphs.
  std::string row = "|";
  for (int i = 0; i < 32; ++i) row += "a|";
  row += "\n";
  std::string text;
  std::size_t cells = 0;
  // Ends after 4,096 rows, at exactly 131,072 cells, so the single cell added below is the first
  // one too many.
  while (cells + 32 <= 131'072) {
    text += row;
    cells += 32;
  }
  EXPECT_TRUE(parse_markdown(text).has_value());
  EXPECT_FALSE(parse_markdown(text + "|a|\n").has_value());
}

// Each text is one line that must give one block. Near misses such as "#text" and "-text" stand
// beside the forms that match. `level` is the hash count for a heading and the nesting depth for a
// list item; two spaces give 1, yet sixteen give 6 and not 8.
TEST(ChatMarkdownBlocks, LineRules) {
  struct Case {
    std::string text;
    BlockKind kind;
    int level;
    std::string marker;
  };
  const Case cases[] = {
      {"#text", BlockKind::Paragraph, 0, ""},
      {"####### seven", BlockKind::Paragraph, 0, ""},
      {"###### six", BlockKind::Heading, 6, ""},
      {"-text", BlockKind::Paragraph, 0, ""},
      {"3.text", BlockKind::Paragraph, 0, ""},
      {"- item", BlockKind::ListItem, 0, "\xE2\x80\xA2"},
      {"12) item", BlockKind::ListItem, 0, "12)"},
      {"  * item", BlockKind::ListItem, 1, "\xE2\x80\xA2"},
      {"\t+ item", BlockKind::ListItem, 2, "\xE2\x80\xA2"},
      {"                - item", BlockKind::ListItem, 6, "\xE2\x80\xA2"},
      {"---", BlockKind::Rule, 0, ""},
      {"- - -", BlockKind::ListItem, 0, "\xE2\x80\xA2"},
      {"> quoted", BlockKind::Quote, 0, ""},
  };
  for (const auto& c : cases) {
    auto blocks = blocks_of(c.text);
    ASSERT_EQ(blocks.size(), 1u) << c.text;
    EXPECT_EQ(blocks[0].kind, c.kind) << c.text;
    EXPECT_EQ(blocks[0].level, c.level) << c.text;
    EXPECT_EQ(blocks[0].marker, c.marker) << c.text;
  }
  // The line is not exactly "---", so the first dash is a marker and the rest is the item's text.
  EXPECT_EQ(plain(blocks_of("- - -")[0].spans), "- -");
}

TEST(ChatMarkdownBlocks, ListContinuationAndQuotesNotMerged) {
  // "  more" is indented enough to join the first item, but the single space before "after" gives
  // level 0 and starts a paragraph. The two quote lines stay separate blocks.
  auto blocks = blocks_of("- one\n  more\n\n- two\n after\n> a\n> b");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(plain(blocks[0].spans), "one\nmore");
  EXPECT_EQ(blocks[1].kind, BlockKind::ListItem);
  EXPECT_EQ(plain(blocks[1].spans), "two");
  EXPECT_EQ(blocks[2].kind, BlockKind::Paragraph);
  EXPECT_EQ(blocks[3].kind, BlockKind::Quote);
  EXPECT_EQ(blocks[4].kind, BlockKind::Quote);
}

TEST(ChatMarkdownBlocks, Fences) {
  // Indentation inside the fence is kept. "```x" has text after its run and stays code; the four
  // backticks close the fence, so "after" is a paragraph.
  auto blocks = blocks_of("```cpp\n  int x;\n```x\n````\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].kind, BlockKind::CodeBlock);
  EXPECT_EQ(blocks[0].info, "cpp");
  EXPECT_EQ(blocks[0].code, "  int x;\n```x");
  // The fence ends the paragraph before it and runs to the end of the text, blank line included.
  auto open = blocks_of("para\n~~~\na\n\nb");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].code, "a\n\nb");
}

TEST(ChatMarkdownBlocks, CarriageReturnsAndSizeLimit) {
  auto crlf = parse_markdown("# h\r\n- a\r\n| x | y |\r\n");
  auto lf = parse_markdown("# h\n- a\n| x | y |\n");
  ASSERT_TRUE(crlf && lf);
  ASSERT_EQ((*crlf)->blocks.size(), (*lf)->blocks.size());
  for (std::size_t i = 0; i < (*lf)->blocks.size(); ++i) EXPECT_TRUE(same_block((*crlf)->blocks[i], (*lf)->blocks[i]));
  // The blocks match, but the source keeps the line ends it was given.
  EXPECT_EQ((*crlf)->source, "# h\r\n- a\r\n| x | y |\r\n");

  std::string largest(kMaxParsedBytes, 'a');
  // Breaks the text into lines of about 100 bytes without changing its size, which stays exactly
  // at the limit; one more byte is refused.
  for (std::size_t i = 100; i < largest.size(); i += 100) largest[i] = '\n';
  EXPECT_TRUE(parse_markdown(largest).has_value());
  EXPECT_FALSE(parse_markdown(largest + "a").has_value());
}

TEST(ChatMarkdownBlocks, LayoutBoundsOfText) {
  EXPECT_TRUE(fits_layout(**parse_markdown(std::string(8192, 'a'))));
  EXPECT_FALSE(fits_layout(**parse_markdown(std::string(8193, 'a'))));
  // The bound applies to the code between the fences, not to the fence lines.
  EXPECT_FALSE(fits_layout(**parse_markdown("```\n" + std::string(8193, 'a') + "\n```")));
}

TEST(ChatMarkdownBlocks, HostileInputEndsWithinItsBudget) {
  // Many unclosed backtick runs in one table row: the walk charges what it scans.
  std::string row = "|";
  // Run lengths cycle through 1 to 40, so a search for a closer has to pass many runs of other
  // lengths first.
  for (int i = 1; i < 400; ++i) row += std::string(static_cast<std::size_t>(i % 40 + 1), '`') + "|";
  auto document = parse_markdown(row + "|");
  // Either outcome is accepted, but a failure must be the budget's code and not the cell limit's.
  EXPECT_TRUE(document.has_value() || document.error() == 3);
}

}  // namespace chat_markdown_test
}  // namespace
}  // namespace halvo::ui::chat_markdown
