#include <gtest/gtest.h>

#include "domain/validators/unicode_text.h"

namespace halvo::unicode_text {
namespace {
namespace unicode_text_test {

TEST(UnicodeTextCounts, CountsUserPerceivedCharacters) {
  EXPECT_EQ(grapheme_count(""), 0u);
  EXPECT_EQ(grapheme_count("abc"), 3u);
  EXPECT_EQ(grapheme_count("e\xCC\x81"), 1u);                                   // e and a combining accent
  EXPECT_EQ(grapheme_count("\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0"), 1u);             // a flag
  EXPECT_EQ(grapheme_count("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"), 1u); // a joined pair
  EXPECT_EQ(scalar_count("e\xCC\x81"), 2u);
  EXPECT_EQ(first_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(trim("\xE2\x80\x83 text\t\n"), "text");
  EXPECT_EQ(trim("   "), "");
}

// The end is stepped backwards by hand: white space of every length is taken off, and bytes
// that are not exactly one valid sequence stop the trim where they stand.
TEST(UnicodeTextCounts, TrimsTheEndOverEverySequenceLength) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"x\xC2\xA0", "x"},                       // no-break space, two bytes
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},      // ideographic space, three bytes
      {"x\xF0\x9F\x98\x80 ", "x\xF0\x9F\x98\x80"},  // four bytes kept
      {"x\xA0", "x\xA0"},                       // a lone continuation byte
      {"x \x80 ", "x \x80"},
      {"x\xE2\x80", "x\xE2\x80"},               // a cut-short sequence
      {"x\xC2\xA0\x80", "x\xC2\xA0\x80"},       // a valid sequence with a stray byte after it
      {"x\x80\x80\x80\x80\xC2\xA0", "x\x80\x80\x80\x80"},
      {"\x80\x80 ", "\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

}  // namespace unicode_text_test
}  // namespace
}  // namespace halvo::unicode_text
