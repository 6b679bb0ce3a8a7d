/*
 * Checks the text helpers behind name search and sorting: folding case and accents away, packing
 * characters into bit sets, and ordering names so that digit runs compare as numbers. Natural
 * order exists as a direct comparison, as two kinds of byte key and as an SQL collation, and the
 * tests hold these to one another because a list sorted by one must agree with the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/catalogue/folding.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue {
namespace {
namespace folding_test {

// Folding can change the length, as ß becomes ss, and a capital sigma at the end of a word becomes
// the ordinary σ, not the final form.
TEST(Folding, OneFoldingForAsciiAndOtherText) {
  struct Case {
    const char* text;
    const char* folded;
  };
  for (auto [text, folded] : std::initializer_list<Case>{{"CAFE", "cafe"},
                                                         {"Café", "cafe"},
                                                         {"café", "cafe"},
                                                         {"ÄRGER", "arger"},
                                                         {"Straße", "strasse"},
                                                         {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
                                                         // One dash must not make the ASCII words
                                                         // of a name case-sensitive to a search.
                                                         {"Meeting – Notes", "meeting – notes"},
                                                         {"", ""}})
    EXPECT_EQ(fold_text(text), folded) << text;
}

TEST(Folding, MasksAndSets) {
  EXPECT_EQ(std::popcount(character_mask("q")), 1);
  EXPECT_EQ(character_mask("abcé"), character_mask("écba"));
  EXPECT_EQ(character_mask(""), 0u);
  AsciiSet ab = ascii_set("ab");
  // A set is two 64-bit words, with code c at bit c % 64 of word c / 64. So 'a', code 97, is bit
  // 33 of word 1.
  EXPECT_EQ(ab[1], (1ull << ('a' - 64)) | (1ull << ('b' - 64)));
  // Text past ASCII fills the set, so it can never be ruled out by a missing bit.
  EXPECT_EQ(ascii_set("é")[0], ~0ull);
  EXPECT_EQ(set_hash(ascii_set("é")), ~0ull);
  EXPECT_EQ(set_hash(ascii_set("a")), character_mask("a"));
  // Starts keep their case, so b and B are separate bits, and the 9 in Baz9 starts nothing because
  // it follows a letter.
  AsciiSet starts = word_start_set("foo bar-Baz9 x", false);
  AsciiSet expected{0, 0};
  for (char c : {'f', 'b', 'B', 'x'}) expected[c / 64] |= 1ull << (c % 64);
  EXPECT_EQ(starts, expected);
  EXPECT_EQ(word_start_set("oo", true), (AsciiSet{0, 0}));

  EXPECT_EQ(digit_pair_set("7"), (AsciiSet{0, 0}));
  EXPECT_EQ(digit_pair_set("77")[1], 1ull << (77 - 64));
  // A pair sets the bit of its two-digit value. Neighbouring digits give 20, 02 and 24, and digits
  // one place apart give 22 and 04.
  AsciiSet year = digit_pair_set("2024");
  EXPECT_EQ(year[0], (1ull << 2) | (1ull << 4) | (1ull << 20) | (1ull << 22) | (1ull << 24));
  EXPECT_EQ(trigram_set("ab1cd"), TrigramSet{});
  EXPECT_NE(trigram_set("abc"), TrigramSet{});
  // Each digit d has a count at bit 4 * d. The three 1s give 3 at bit 4, while the eight 9s stop
  // at 7 at bit 36.
  EXPECT_EQ(digit_histogram("1 11 99999999"), (3ull << 4) | (7ull << 36));
}

TEST(Folding, NaturalOrderAndKeysAgree) {
  // Each text sorts strictly before the next.
  std::vector<std::string> ordered = {"", "a", "b", "file2", "file02", "file10", "x9", "x10", "x010"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(natural_compare(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(natural_compare(ordered[i + 1], ordered[i]), 0);
    EXPECT_LT(natural_key(ordered[i]), natural_key(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_EQ(natural_compare("file10", "file10"), 0);
  EXPECT_EQ(natural_key("Plan 10.md"), natural_key("plan 10.md"));
  EXPECT_EQ(natural_key("Café"), natural_key("café"));
  // Invalid bytes compare as U+FFFD rather than breaking the order.
  EXPECT_EQ(natural_compare("a\xff", "a\xfe"), 0);

  // Every catalogue connection sorts by the same order in SQL.
  auto db = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->run("CREATE TABLE t(name TEXT)"));
  // Rows go in backwards, so insertion order cannot pass for a sorted result.
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) ASSERT_TRUE(db->run("INSERT INTO t VALUES(?1)", {*it}));
  auto rows = db->query("SELECT name FROM t ORDER BY name COLLATE HALVO_NATURAL");
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> sorted;
  for (const auto& row : *rows) sorted.push_back(std::get<std::string>(row[0]));
  EXPECT_EQ(sorted, ordered);
}

// The snapshot builder sorts by the compact key; it must order exactly as natural_compare,
// digit runs, characters past ASCII and invalid bytes included.
TEST(Folding, CompactSortKeyOrdersAsNaturalCompare) {
  // The pieces sit on the edges of the order: / and : border the digits in ASCII, \xff and \xc3
  // are invalid UTF-8 here, and the last number has more digits than 64 bits can hold.
  const std::vector<std::string> pieces = {"a", "b", "Z", "0", "00", "1", "9", "10", "007", " ", "-", "/", ":",
                                           "\x7f", "é", "Ω", "\xff", "\xc3", "😀", "0000000000000000000000000000001"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated. The shift
  // drops the low bits, which are the least random in such a generator.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<std::string> texts;
  for (int n = 0; n < 600; ++n) {
    std::string text;
    for (std::uint64_t k = next() % 6; k > 0; --k) text += pieces[next() % pieces.size()];
    texts.push_back(text);
  }
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  // Starting j at i also compares each text with itself, where both sides must give 0. Steps of 7
  // cut 180,300 pairs to about 26,000.
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i; j < texts.size(); j += 7) {
      // The key function appends, so both strings must start empty for every pair.
      std::string a, b;
      append_natural_sort_key(texts[i], a);
      append_natural_sort_key(texts[j], b);
      ASSERT_EQ(sign(a.compare(b)), sign(natural_compare(texts[i], texts[j]))) << texts[i] << " | " << texts[j];
    }
}

}  // namespace folding_test
}  // namespace
}  // namespace halvo::catalogue
