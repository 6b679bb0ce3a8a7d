/*
 * Runs query texts through parse_filter and the text splitters, with no catalogue behind them. A
 * text is read as filters only if it starts with two colons and a space; words are then split with
 * quotes and backslashes as in a shell, up to a lone double dash, after which the rest is search
 * text. Two helpers reduce each result to a request or an error message, so that a case fits on
 * one line.
 */
#include <gtest/gtest.h>

#include "platform/catalogue_query/query.h"

namespace halvo::catalogue::query {
namespace {
namespace query_language_test {

// After recording a failure this returns a default request, so the caller's comparisons still run
// without reading a failed result.
QueryRequest parsed_ok(const std::string& text) {
  QueryRequest request;
  request.query = text;
  auto out = parse_filter(request);
  EXPECT_TRUE(out) << text << ": " << out.error().message;
  return out ? *out : QueryRequest{};
}
// Text that is accepted by mistake returns a marker, which then shows up as a mismatch in the
// table test.
std::string parse_error(const std::string& text) {
  QueryRequest request;
  request.query = text;
  auto out = parse_filter(request);
  return out ? std::string("<ok>") : out.error().message;
}

TEST(CatalogueQueryLanguage, PlainTextsAndMarkers) {
  // A leading space, or no space after the colons, keeps the text plain, and it comes back
  // unchanged.
  for (std::string plain : {"report 2024", " :: tag=x", "::tag=x"}) {
    auto r = parsed_ok(plain);
    EXPECT_EQ(r.query, plain);
    EXPECT_TRUE(r.tags.empty());
  }
  // The literal prefix is removed and the rest is not parsed, which is how to search for text that
  // looks like a filter.
  EXPECT_EQ(parsed_ok("::literal :: tag=x").query, ":: tag=x");
  EXPECT_EQ(parsed_ok(":: ").query, "");
  // Only the first double dash ends the filters; the second belongs to the search text.
  EXPECT_EQ(parsed_ok(":: -- -- x").query, "-- x");
}

TEST(CatalogueQueryLanguage, Filters) {
  auto r = parsed_ok(":: tag=a tag=b tag-mode=or -- quarterly report");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.tag_mode, "or");
  EXPECT_EQ(r.query, "quarterly report");
  // Quotes may enclose the whole word or just the value.
  EXPECT_EQ(parsed_ok(":: \"tag=two words\"").tags, std::vector<std::string>{"two words"});
  EXPECT_EQ(parsed_ok(":: tag='two words'").tags, std::vector<std::string>{"two words"});
  EXPECT_EQ(parsed_ok(":: tag=a\\ b -- x").tags, std::vector<std::string>{"a b"});
  // One sign before a number is accepted, while the error cases below refuse two.
  EXPECT_EQ(parsed_ok(":: source=+12").sources, std::vector<std::int64_t>{12});
  // Repeated dates replace each other and the last one wins, whereas repeated tags add up.
  EXPECT_EQ(parsed_ok(":: modified-after=1 modified-after=2").modified_after, 2);
  EXPECT_EQ(parsed_ok(":: tag=").tags, std::vector<std::string>{""});
  EXPECT_EQ(parsed_ok(":: journal-after=2024-02-29 sort=journal").journal_after, "2024-02-29");
  // Tags already in the request are kept, and those from the text are appended after them.
  QueryRequest held;
  held.tags = {"x"};
  held.query = ":: tag=y";
  EXPECT_EQ(parse_filter(held)->tags, (std::vector<std::string>{"x", "y"}));
}

TEST(CatalogueQueryLanguage, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {":: tag=\"a", "Unclosed filter quote or escape"},
      {":: tag='a", "Unclosed filter quote or escape"},
      {":: tag=a\\", "Unclosed filter quote or escape"},
      {":: report", "Expected filter=value or -- before report"},
      {":: sort=size", "Unsupported catalogue filter: sort"},
      {":: Tag=x", "Unsupported catalogue filter: Tag"},
      {":: =x", "Unsupported catalogue filter: "},
      {":: tag-mode=xor", "Unsupported catalogue filter: tag-mode"},
      {":: source=12a", "Source must be an indexed source ID"},
      {":: source=+-5", "Source must be an indexed source ID"},
      {":: source=-+5", "Source must be an indexed source ID"},
      {":: modified-after=+-5", "Modification date must be a Unix timestamp"},
      {":: modified-before=yesterday", "Modification date must be a Unix timestamp"},
      {":: journal-after=2024-02-30", "Journal date is not a calendar date"},
      {":: journal-after=2023-02-29", "Journal date is not a calendar date"},
      {":: journal-after=0000-01-01", "Journal date is not a calendar date"},
      {":: journal-after=2024-2-3", "Journal date must be YYYY-MM-DD"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(CatalogueQueryLanguage, TermsSplitOnUnicodeWhiteSpace) {
  // No-break and ideographic spaces separate terms too, and spaces at either end produce no empty
  // terms.
  EXPECT_EQ(split_terms("  a\u00a0b\u3000c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(trim_white_space("\u2003 x y \n"), "x y");
}

}  // namespace query_language_test
}  // namespace
}  // namespace halvo::catalogue::query
