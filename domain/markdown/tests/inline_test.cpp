/*
 * Tests the inline parser through tables of inputs with their exact runs, then through its limits
 * and through generated input. Small builders make the expected runs, and most parses get a budget
 * sized from the input, as a real document would. The later tests cover finishing blocks, which
 * feeds collected text through the same parser, and the library's error texts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "domain/markdown/library_error.h"
#include "domain/markdown/markdown.h"

namespace halvo::markdown {
namespace {
namespace inline_test {

// A failed parse is recorded as a test failure and yields no spans, so a table test still goes on
// to its remaining cases.
Spans parse(std::string_view text) {
  auto budget = ParseBudget::for_document(text.size());
  auto spans = parse_inline(text, SpanStyle{}, budget);
  EXPECT_TRUE(spans.has_value()) << text;
  return spans.value_or(Spans{});
}

InlineSpan text(std::string t) { return InlineSpan{std::move(t)}; }
// Relies on link being declared directly after text in InlineSpan.
InlineSpan linked(std::string t, std::string link) { return InlineSpan{std::move(t), std::move(link)}; }
InlineSpan code(std::string t) {
  InlineSpan s{std::move(t)};
  s.code = true;
  return s;
}
InlineSpan struck(std::string t) {
  InlineSpan s{std::move(t)};
  s.strikethrough = true;
  return s;
}
InlineSpan strong(std::string t) {
  InlineSpan s{std::move(t)};
  s.strong = true;
  return s;
}
InlineSpan emph(std::string t) {
  InlineSpan s{std::move(t)};
  s.emphasis = true;
  return s;
}

// A refused link target costs only the link: "[x](/relative)" still gives a plain "x". Numeric
// references that name no valid character give U+FFFD, while 0x80 gives the euro sign as in HTML.
// The two long spellings of "&#65;" lie on either side of the entity length limit; the longer one
// stays as typed.
TEST(MarkdownInline, ReadsTheInlineConstructs) {
  const std::pair<std::string_view, Spans> cases[] = {
      {"`` `word` ``", {code("`word`")}},
      {"` `", {code(" ")}},
      {"a `b\nc` d", {text("a "), code("b c"), text(" d")}},
      {"``unclosed", {text("``unclosed")}},
      {"~gone~ and ~~gone~~", {struck("gone"), text(" and "), struck("gone")}},
      {"~~~kept~~~", {text("~~~kept~~~")}},
      {"[x](<http://a.b/c d>)", {linked("x", "http://a.b/c%20d")}},
      {"[x](javascript:alert(1))", {text("x")}},
      {"[x](/relative)", {text("x")}},
      {"![alt *text*](http://a.b/i.png)", {text("alt "), emph("text")}},
      {"&amp;", {text("&")}},
      {"&#0;", {text("\xEF\xBF\xBD")}},
      {"&#x80;", {text("€")}},
      {"&#128;", {text("€")}},
      {"&nosuchname;", {text("&nosuchname;")}},
      {"&#xD800;", {text("\xEF\xBF\xBD")}},
      {"&#12345678;", {text("\xEF\xBF\xBD")}},
      {"&#x0000041;", {text("A")}},
      {"&#0000000000000000000000000000065;", {text("A")}},
      {"&#00000000000000000000000000000065;", {text("&#00000000000000000000000000000065;")}},
      {"\\*not\\*", {text("*not*")}},
      {"a\\\nb", {text("a\nb")}},
      {"\\q", {text("\\q")}},
      {"**bold** and *it*", {strong("bold"), text(" and "), emph("it")}},
      {"snake_case_word", {text("snake_case_word")}},
      {"<https://example.com/x>", {linked("https://example.com/x", "https://example.com/x")}},
      {"<me@example.com>", {linked("me@example.com", "mailto:me@example.com")}},
      {"<b>raw</b>", {text("<b>raw</b>")}},
      {"[t](http://a.b \"title\")", {linked("t", "http://a.b")}},
      {"[t] (http://a.b)", {text("[t] (http://a.b)")}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse(input), expected) << input;
}

// The port cases mark the edges: 65535 passes and 65536 fails, an empty port fails, and a leading
// plus is accepted. A mailto target needs text on both sides of the "@".
TEST(MarkdownInline, ValidatesLinkTargets) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://example.com", true},     {"HTTPS://Example.com/a?b#c", true}, {"https://a.b:65535/", true},
      {"https://a.b:+80", true},        {"https://a.b:65536", false},        {"https://a.b:123456", false},
      {"https://a.b:", false},          {"https:example.com", false},        {"https://", false},
      {"//example.com", false},         {"ftp://example.com", false},        {"https://a b", false},
      {"https://a\\b", false},          {"https://[::1]/", false},           {"mailto:a@b", true},
      {"mailto:@b", false},             {"mailto:a@", false},                {"mailto:a@b?subject=x", true},
      {"https://ex\x01.com", false},    {"https://例え.jp/", true},
  };
  for (const auto& [target, valid] : cases) EXPECT_EQ(validate_link(target).has_value(), valid) << target;
  // 12 bytes of prefix and 8192 of path make 8204, over kMaxLinkTargetBytes.
  EXPECT_FALSE(validate_link("https://a.b/" + std::string(8192, 'x')));
}

TEST(MarkdownInline, MergesRunsAndCountsThem) {
  ParseBudget budget;
  Spans spans;
  ASSERT_TRUE(push_span(spans, "a", SpanStyle{}, budget));
  ASSERT_TRUE(push_span(spans, "b", SpanStyle{}, budget));
  ASSERT_TRUE(push_span(spans, "", SpanStyle{.strong = true}, budget));
  EXPECT_EQ(spans, (Spans{text("ab")}));
  // "b" joined the run of "a" and the empty text added none, so only one span was charged.
  EXPECT_EQ(budget.spans, kMaxSpansPerDocument - 1);
  budget.spans = 0;
  // "c" differs in style from the last run and cannot merge, so it needs a new span when none is
  // left.
  EXPECT_EQ(push_span(spans, "c", SpanStyle{.strong = true}, budget).error(), ParseFailure::too_many_spans);
}

TEST(MarkdownInline, FailsWholeWhenABudgetRunsOut) {
  std::string nested;
  // 33 levels are one more than kMaxLinkNesting and kMaxBracketNesting allow. Passing the depth
  // limit is reported as an exhausted budget, not as a failure of its own.
  for (int i = 0; i < 33; ++i) nested += "[";
  nested += "x";
  for (int i = 0; i < 33; ++i) nested += "](http://a.b)";
  // The 463 bytes earn 32 * 463 + 1024 = 15,840 work units. The same formula is enough for the 32
  // levels tested next.
  auto budget = ParseBudget::for_document(nested.size());
  EXPECT_EQ(parse_inline(nested, SpanStyle{}, budget).error(), ParseFailure::budget_exhausted);

  std::string deep_ok;
  for (int i = 0; i < 32; ++i) deep_ok += "[";
  deep_ok += "x";
  for (int i = 0; i < 32; ++i) deep_ok += "](http://a.b)";
  budget = ParseBudget::for_document(deep_ok.size());
  EXPECT_TRUE(parse_inline(deep_ok, SpanStyle{}, budget).has_value());

  ParseBudget tiny;
  tiny.work_units = 10;
  EXPECT_EQ(parse_inline("a long enough line of text", SpanStyle{}, tiny).error(), ParseFailure::budget_exhausted);

  ParseBudget few_links;
  few_links.link_bytes = 5;
  EXPECT_EQ(parse_inline("[x](http://a.b)", SpanStyle{}, few_links).error(), ParseFailure::budget_exhausted);
}

TEST(MarkdownInline, FinishesHostileMegabyteInputsWithinTheBudget) {
  // Mostly openers that never find their closer. A parser that searched the rest of the text for
  // each one would need quadratic time; the work units put a ceiling on that.
  const std::string_view units[] = {"*a", "_a ", "`", "[", "<", "&#", "[a](", "**_~", "![", "\\`", "a*b_", "[]("};
  for (auto unit : units) {
    std::string input;
    while (input.size() + unit.size() <= kMaxDocumentBytes) input.append(unit);
    auto budget = ParseBudget::for_document(input.size());
    auto spans = parse_inline(input, SpanStyle{}, budget);
    // Either way it ends, and a failure is whole.
    if (!spans) {
      // Inline parsing creates no blocks, so this failure would be a wrong code.
      EXPECT_NE(spans.error(), ParseFailure::too_many_blocks) << unit;
    }
    // Work units may be spent but never credited back; a full megabyte starts with 33,555,456.
    EXPECT_LE(budget.work_units, ParseBudget::for_document(input.size()).work_units);
  }
}

TEST(MarkdownInline, SurvivesArbitraryBytes) {
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  // Mixes delimiters with the two bytes of "é" and with 0xFF and 0x80, so many texts are not valid
  // UTF-8.
  const char alphabet[] = "*_~`[]()<>!&#;\\ \nax:/@\xC3\xA9\xFF\x80";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int length = static_cast<int>(state % 64);
    for (int i = 0; i < length; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      // The minus one leaves out the terminating null of the array.
      text.push_back(alphabet[state % (sizeof alphabet - 1)]);
    }
    // Steps the generator even after a round of length 0. Without this the state would stay the
    // same and all later rounds would be empty too.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    auto budget = ParseBudget::for_document(text.size());
    auto spans = parse_inline(text, SpanStyle{}, budget);
    // Running out of budget is an accepted outcome here; a successful parse must not contain empty
    // runs.
    if (spans) {
      for (const auto& span : *spans) EXPECT_FALSE(span.text.empty()) << text;
    }
  }
}

TEST(MarkdownBlocks, FinishesParagraphsListItemsAndTables) {
  std::vector<MarkdownBlock> blocks;
  ParseBudget budget = ParseBudget::for_document(100);
  std::vector<std::string> lines{"first *line*", "second"};
  // Joins the lines with a newline before parsing and empties the vector, ready for the next
  // paragraph.
  ASSERT_TRUE(finish_paragraph(lines, blocks, budget));
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].spans, (Spans{text("first "), emph("line"), text("\nsecond")}));

  // Three tabs count 12, halved to 6, which is also the highest level. The three spaces below
  // count 3 and round down to 1.
  std::optional<PendingListItem> item = PendingListItem{"•", list_level("\t\t\t"), "item"};
  ASSERT_TRUE(finish_list_item(item, blocks, budget));
  EXPECT_FALSE(item);
  EXPECT_EQ(blocks[1].kind, MarkdownBlock::Kind::ListItem);
  EXPECT_EQ(blocks[1].level, 6);
  EXPECT_EQ(blocks[1].marker, "•");
  EXPECT_EQ(list_level("   "), 1);

  std::optional<std::vector<std::vector<std::string>>> rows = std::vector<std::vector<std::string>>{{"a", "**b**"}};
  ASSERT_TRUE(finish_table(rows, blocks, budget));
  EXPECT_EQ(blocks[2].rows[0][1], (Spans{strong("b")}));

  // Already holds the maximum number of blocks, so one more must be refused with the vector left
  // as it was.
  std::vector<MarkdownBlock> full(kMaxBlocksPerDocument);
  EXPECT_EQ(push_block(full, MarkdownBlock{}).error(), ParseFailure::too_many_blocks);
  EXPECT_EQ(full.size(), kMaxBlocksPerDocument);
}

// The texts are spelled out, so reordering the enum or the table alone fails here.
TEST(MarkdownLibraryErrors, DisplayTheirFixedTexts) {
  EXPECT_EQ(message(MarkdownLibraryError::superseded), "The Markdown library request was superseded.");
  EXPECT_EQ(message(MarkdownLibraryError::invalid_snapshot), "The Markdown snapshot has no valid owned path or byte identity.");
  EXPECT_EQ(message(MarkdownLibraryError::too_many_documents), "The Markdown library exceeds the 5,000 document scan limit.");
  EXPECT_EQ(message(MarkdownLibraryError::link_index_too_large), "The Markdown link index exceeds its metadata limit.");
  EXPECT_EQ(message(MarkdownLibraryError::search_too_large),
            "The Markdown search exceeds its query limit; the draft is retained.");
}

}  // namespace inline_test
}  // namespace
}  // namespace halvo::markdown
