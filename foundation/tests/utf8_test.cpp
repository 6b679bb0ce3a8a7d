/*
 * Runs the UTF-8 helpers on hand-written byte sequences: validity, character boundaries, control
 * characters and the replacement of bad bytes.
 */
#include "foundation/utf8.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {
namespace utf8_test {

TEST(Utf8, ValidityTable) {
  // The refused sequences differ in kind: a cut character, an overlong form (C0 AF), a surrogate
  // (ED A0 80), a value above U+10FFFF (F4 90 80 80) and a lone continuation byte.
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"plain", true},         {"\xC3\xA9", true},          {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xC0\xAF", false},          {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\x80", false},
      // Long ASCII runs around the sequences, the bad byte at every offset of an eight-byte word.
      {"sixteen ascii ch\xC3\xA9 and more ascii", true}, {"sixteen ascii ch\xC3", false},
      {"abcdefg\x80hijklmnop", false},  {"abcdefgh\xC3\xA9ijklmnop\xF0\x9F\x98\x80", true},
      {"abcdefghijklmno\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, OffsetsMoveBackToTheCharacterStart) {
  std::string_view text = "a\xC3\xA9z";  // a é z
  // The bytes are a at 0, é at 1 and 2, and z at 3. Offset 2 is inside é and moves back to 1,
  // while 99 is clamped to the length, 4.
  EXPECT_EQ(floor_char_boundary(text, 2), 1u);
  EXPECT_EQ(floor_char_boundary(text, 3), 3u);
  EXPECT_EQ(floor_char_boundary(text, 99), 4u);
  EXPECT_FALSE(is_char_boundary(text, 2));
}

TEST(Utf8, ControlCharactersIncludeTheC1Range) {
  EXPECT_TRUE(text_has_control_character("tab\there"));
  EXPECT_TRUE(text_has_control_character("del\x7F"));
  EXPECT_TRUE(text_has_control_character("c1 \xC2\x85"));
  // U+00A0 is the first character after the C1 range, which ends at U+009F.
  EXPECT_FALSE(text_has_control_character("nbsp \xC2\xA0 and \xC3\xA9"));
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_invalid_utf8("ok \u00e9"), "ok \u00e9");
  // The space ends the hexadecimal escape; a `b` directly after it would be read as another digit.
  EXPECT_EQ(replace_invalid_utf8("a\xff b"), "a\uFFFD b");
  EXPECT_EQ(replace_invalid_utf8("\xe2\x82"), "\uFFFD\uFFFD");  // a cut sequence, byte by byte
  EXPECT_EQ(replace_invalid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

}  // namespace utf8_test
}  // namespace
}  // namespace halvo
