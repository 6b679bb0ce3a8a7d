#include <gtest/gtest.h>

#include "domain/validators/unicode_text.h"

namespace halvo::unicode_text {
namespace {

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

}  // namespace
}  // namespace halvo::unicode_text
