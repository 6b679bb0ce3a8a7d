/*
 * Pins down the trimming and Base64 rules and two parts of owner verification that need no system
 * bus: picking the start time out of a /proc stat line and refusing a blank reason. The inputs are
 * literals, so the tests share no state and can run in any order.
 */
#include "platform/settings_account_libraries/text_rules.h"

#include <gtest/gtest.h>

#include "platform/settings_account_libraries/vault/owner_verification.h"

namespace halvo::account_libraries {
namespace {
namespace text_rules_test {

TEST(TextRules, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space("  a b\t\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\u00A0\u3000x\u2029"), "x");
  EXPECT_EQ(trim_unicode_space("\u200Bx"), "\u200Bx");  // a zero-width space is not white space
  EXPECT_EQ(trim_unicode_space(" \u2003 "), "");
}

TEST(TextRules, Base64RoundTripsInBothAlphabets) {
  // The length is passed because the bytes contain a zero. fb ff 00 splits into the values 62, 63,
  // 60, 0, and 62 and 63 are where the two alphabets differ, so one input exercises both tables.
  // The single byte left over calls for "==".
  const std::string bytes("\xfb\xff\x00\x01", 4);
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::standard, true), "+/8AAQ==");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::url_safe, false), "-_8AAQ");
  EXPECT_EQ(base64_decode_canonical("+/8AAQ==", Base64Alphabet::standard, true), bytes);
  EXPECT_EQ(base64_decode_canonical("-_8AAQ", Base64Alphabet::url_safe, false), bytes);
}

TEST(TextRules, Base64RefusesEveryNonCanonicalForm) {
  struct Case {
    const char* text;
    Base64Alphabet alphabet;
    bool padded;
  } cases[] = {
      {"+/8AAQ", Base64Alphabet::standard, true},     // padding missing
      {"-_8AAQ==", Base64Alphabet::url_safe, false},  // padding where none belongs
      {"+/8AAR==", Base64Alphabet::standard, true},   // stray bits in the last character
      {"-_8AAQ", Base64Alphabet::standard, false},    // the other alphabet
      {"+/8A AQ==", Base64Alphabet::standard, true},  // white space
      {"A", Base64Alphabet::url_safe, false},         // a lone character
  };
  for (const auto& c : cases) EXPECT_FALSE(base64_decode_canonical(c.text, c.alphabet, c.padded)) << c.text;
}

TEST(OwnerVerification, StartTimeIsCountedAfterTheLastParenthesis) {
  std::string fields;
  // Fields are numbered with the pid as 1 and the name as 2, so the start time, 22, is the
  // twentieth item after the name. The others hold their own number, so a miscount by one would
  // return 21 or 23.
  for (int i = 3; i <= 25; ++i) fields += " " + std::to_string(i == 22 ? 98765 : i);
  EXPECT_EQ(vault::stat_start_time("4242 (a) b) c)" + fields), 98765u);
  EXPECT_EQ(vault::stat_start_time("4242 (plain)" + fields), 98765u);
  EXPECT_FALSE(vault::stat_start_time("4242 plain 3 4"));
  EXPECT_FALSE(vault::stat_start_time("4242 (x) 3 4 5"));
}

TEST(OwnerVerification, BlankReasonFailsAtOnce) {
  auto result = vault::verify_owner(" \t ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, vault::kOwnerCouldNotStart);
}

}  // namespace text_rules_test
}  // namespace
}  // namespace halvo::account_libraries
