// A selection of assistive technology mapped back to the source text, widened to whole grapheme
// clusters (as ICU's character break iterator finds them), and the reuse test of a text layout.
#include "ui/input/semantic_selection.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

#include "ui/semantic/semantic_error.h"

namespace halvo::semantic {
namespace {

// ICU's grapheme cluster starts of `text`, as UTF-8 byte offsets, the length included.
std::vector<std::size_t> icu_boundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  EXPECT_TRUE(U_SUCCESS(status));
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  it->setText(utf16);
  std::vector<std::size_t> out;
  for (std::int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
    std::string prefix;
    utf16.tempSubString(0, b).toUTF8String(prefix);
    out.push_back(prefix.size());
  }
  return out;
}

// The rule of the helper, over ICU's boundaries.
input::ByteRange oracle(const std::vector<std::size_t>& b, std::size_t length, std::size_t start, std::size_t end) {
  input::ByteRange out;
  out.start = start >= length ? length : *(std::upper_bound(b.begin(), b.end(), start) - 1);
  if (start >= end) {
    out.end = out.start;
  } else {
    auto up = std::lower_bound(b.begin(), b.end(), end);
    out.end = std::max(up == b.end() ? length : *up, out.start);
  }
  return out;
}

TEST(SemanticSelection, ExpandsToTheGraphemeClustersIcuFinds) {
  const std::string texts[] = {
      "a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6z",  // ZWJ family
      "x\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAy",  // two flags: FR, DE
      "\xED\x95\x9C\xEA\xB8\x80 \xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",      // precomposed and conjoining Hangul
      "cafe\xCC\x81s",                                                      // e + combining acute
  };
  for (const auto& text : texts) {
    const auto b = icu_boundaries(text);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(input::grapheme_boundaries(text), b) << text;
    for (std::size_t start = 0; start <= text.size() + 1; ++start)
      for (std::size_t end = 0; end <= text.size() + 1; ++end)
        ASSERT_EQ(expand_to_boundaries(text, start, end), oracle(b, text.size(), start, end))
            << text << " [" << start << ", " << end << ")";
  }
  // Past the end: an empty range at the end of the text.
  EXPECT_EQ(expand_to_boundaries("abc", 9, 12), (input::ByteRange{3, 3}));
}

TEST(SemanticSelection, SourceOffsetsComeFromTheCapturedRunOrSayWhyNot) {
  const std::vector<CapturedTextRow> rows = {
      {"notes.body.0", {0, 1, 3, 6}, 4, 100},
      {"notes.body.1", {0, 2}, 2, std::numeric_limits<std::uint64_t>::max() - 1},
      {"notes.body.0", {0}, 1, 900},  // a later row of the same node is never the one read
  };
  const auto id = [](const char* key) { return node_id_from_key(key).value(); };
  struct Case {
    const char* key;
    std::uint64_t index;
    std::expected<std::uint64_t, std::string> want;
  };
  const Case cases[] = {
      {"notes.body.0", 0, 100},
      {"notes.body.0", 3, 106},
      {"notes.body.0", 4, std::unexpected(std::string(kSelectionOutsideRun))},
      {"notes.body.1", 0, std::numeric_limits<std::uint64_t>::max() - 1},
      {"notes.body.1", 1, std::unexpected(std::string(kSelectionOverflow))},
      {"notes.body.9", 0, std::unexpected(std::string(kSelectionUncaptured))},
  };
  for (const auto& c : cases) EXPECT_EQ(selection_source_offset(rows, id(c.key), c.index), c.want) << c.key << " " << c.index;
  // A count larger than the offsets captured is refused, never read past the list.
  EXPECT_EQ(selection_source_offset({{"r", {0}, 3, 0}}, id("r"), 2), std::unexpected(std::string(kSelectionOutsideRun)));
}

}  // namespace
}  // namespace halvo::semantic

namespace halvo::text {
namespace {

TEST(LayoutReuse, OnlyTheSameTextGenerationWidthAndBoundsReuseTheLayout) {
  const glaze::Bounds<float> box{{10, 20}, {300, 40}};
  const TextViewLayout same{LayoutKey{7, "Harbour"}, LayoutMeasurement{5, 6, box, 7, 300.0f}, "Harbour", 7, 5, 6, 300.0f, box};
  EXPECT_TRUE(layout_reusable(same));
  EXPECT_TRUE(layout_reusable_at(same));
  struct Case {
    const char* what;
    void (*change)(TextViewLayout&);
  };
  const Case cases[] = {
      {"nothing cached", [](TextViewLayout& v) { v.cached_key.reset(); }},
      {"another text", [](TextViewLayout& v) { v.text = "Harbor"; }},
      {"a newer generation", [](TextViewLayout& v) { v.generation = 8; }},
      {"no measurement", [](TextViewLayout& v) { v.measurement.reset(); }},
      {"measured for another generation", [](TextViewLayout& v) { v.measurement->generation = 6; }},
      {"a width of 300.5", [](TextViewLayout& v) { v.width = 300.5f; }},
      {"a NaN width", [](TextViewLayout& v) { v.width = v.measurement->width = std::nanf(""); }},
      {"no bounds now", [](TextViewLayout& v) { v.bounds.reset(); }},
      {"other bounds", [](TextViewLayout& v) { v.bounds->size.height = 41; }},
  };
  for (const auto& c : cases) {
    TextViewLayout view = same;
    c.change(view);
    EXPECT_FALSE(layout_reusable(view)) << c.what;
    EXPECT_FALSE(layout_reusable_at(view)) << c.what;
  }
  TextViewLayout moved = same;
  moved.origin_x = 4;
  EXPECT_TRUE(layout_reusable(moved));
  EXPECT_FALSE(layout_reusable_at(moved));
}

}  // namespace
}  // namespace halvo::text
