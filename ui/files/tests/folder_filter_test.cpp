// The filter's scoring and ordering over folded keys.

#include <gtest/gtest.h>

#include "platform/files/search_folding.h"
#include "ui/files/folder_filter.h"

namespace halvo::ui::files {
namespace {
namespace folder_filter_test {

// Works on its own copy and overwrites in place, so a key keeps the row number of its name.
std::vector<std::string> keys_of(std::vector<std::string> names) {
  for (auto& n : names) n = halvo::files::fold_search_key(n);
  return names;
}

TEST(FolderFilter, ScoresSubstringsBeforeScatteredMatches) {
  EXPECT_EQ(match_score("report.pdf", "rep"), 0u);
  EXPECT_EQ(match_score("my-report.pdf", "rep"), 3u);
  // Two dashes lie between the letters and the result is 1002; one `x` between two letters below
  // gives 1001.
  EXPECT_EQ(match_score("r-e-p.txt", "rep"), 1002u);
  EXPECT_FALSE(match_score("notes.md", "rep"));
  EXPECT_EQ(match_score("anything", ""), 0u);
  // Three non-ASCII characters before the match count as three, not six bytes.
  EXPECT_EQ(match_score("\xC3\xA4\xC3\xB6\xC3\xBCrep", "rep"), 3u);
  EXPECT_EQ(match_score("\xC3\xA4x\xC3\xB6", "\xC3\xA4\xC3\xB6"), 1001u);
}

TEST(FolderFilter, OrdersByScoreUnderNameAndKeepsOtherOrders) {
  // For "rep" these score 1002, 3, 0 and nothing, so name order gives rows 2, 1, 0 and drops
  // `zzz`.
  const auto keys = keys_of({"r-e-p.txt", "my-report.pdf", "report.pdf", "zzz"});
  EXPECT_EQ(filter_rows(keys, " rep ", halvo::files::kSortByName).rows, (std::vector<std::size_t>{2, 1, 0}));
  const auto sized = filter_rows(keys, "rep", halvo::files::kSortBySize);
  EXPECT_EQ(sized.rows, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(sized.index.at(2), 2u);
  // A query of spaces alone filters nothing out: even `zzz` stays.
  EXPECT_EQ(filter_rows(keys, "   ", halvo::files::kSortByName).rows.size(), 4u);
}

TEST(FolderFilter, FoldsAccentsCaseAndSharpS) {
  // The literal is split because `e` is a hex digit and would otherwise be read as part of `\x9F`.
  const auto keys = keys_of({"R\xC3\xA9sum\xC3\xA9.pdf", "Stra\xC3\x9F" "e.txt", "other"});
  EXPECT_EQ(filter_rows(keys, "resume", halvo::files::kSortByName).rows, (std::vector<std::size_t>{0}));
  // The query is passed unfolded, so `filter_rows` itself has to match capitals against folded
  // keys.
  EXPECT_EQ(filter_rows(keys, "STRASSE", halvo::files::kSortByName).rows, (std::vector<std::size_t>{1}));
}

}  // namespace folder_filter_test
}  // namespace
}  // namespace halvo::ui::files
