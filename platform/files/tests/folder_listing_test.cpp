// The folder listing on a real file system: natural order, the three keys, hidden entries,
// links that dangle or loop, undecodable names; and the folding the filter relies on.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/folder_listing.h"
#include "platform/files/search_folding.h"
#include "testing/temp_dir.h"

namespace halvo::files {
namespace {
namespace folder_listing_test {

// The temporary stream closes at the end of the statement, so the bytes have reached the file
// before a listing asks for its size.
void write_bytes(const std::filesystem::path& p, std::size_t n) { std::ofstream(p) << std::string(n, 'x'); }

// Expects a successful listing: std::get throws when the outcome holds an error string, so a
// failure shows up as an exception and not as an empty list.
std::vector<std::string> names_of(const ListingOutcome& outcome) {
  std::vector<std::string> names;
  for (const auto& e : *std::get<ListedFolder>(outcome).rows) names.push_back(e.name);
  return names;
}

TEST(FolderListing, NaturalOrderFoldersFirstAndCaseTieByBytes) {
  halvo::testing::TempDir dir;
  const std::filesystem::path root(dir.path());

  for (const char* n : {"img10.png", "img2.png", "img1.png", "report.txt", "Report.txt", "file007", "file7x"})
    write_bytes(root / n, 1);
  std::filesystem::create_directory(root / "zeta");
  std::filesystem::create_directory(root / "Alpha");
  write_bytes(root / ".hidden", 1);

  auto outcome = list_folder({.folder = root.string()});
  // Digit runs compare as numbers, so img2 precedes img10, and 007 ties with 7 until the x makes
  // file7x the longer name. Report.txt and report.txt differ in case alone, and the byte R (0x52)
  // is below r (0x72).
  EXPECT_EQ(names_of(outcome), (std::vector<std::string>{"Alpha", "zeta", "file007", "file7x", "img1.png",
                                                         "img2.png", "img10.png", "Report.txt", "report.txt"}));
  const auto& listed = std::get<ListedFolder>(outcome);
  // Positions count from zero over the sorted rows: Alpha 0, zeta 1, file007 2, file7x 3, img1.png
  // 4.
  EXPECT_EQ(listed.path_index.at((root / "img1.png").string()), 4u);
  // Search keys run parallel to the rows. Row 7 is Report.txt, and its key is the folded,
  // lower-case form.
  EXPECT_EQ(listed.search_keys->at(7), "report.txt");

  auto hidden = list_folder({.folder = root.string(), .show_hidden = true});
  // The nine visible entries plus .hidden.
  EXPECT_EQ(std::get<ListedFolder>(hidden).rows->size(), 10u);
}

// A large folder has its metadata read in parts at once: every entry comes back once, with its
// own size, folders and links included, in the one order.
TEST(FolderListing, ALargeFolderListsEveryEntryOnceInOrder) {
  halvo::testing::TempDir dir;
  const std::filesystem::path root(dir.path());
  constexpr int kCount = 10'000;
  // Sizes cycle through 0 to 6, so neighbouring files differ and metadata attached to the wrong
  // row would show up below.
  for (int i = 0; i < kCount; ++i) write_bytes(root / ("f" + std::to_string(i)), static_cast<std::size_t>(i % 7));
  std::filesystem::create_directory(root / "sub");
  std::filesystem::create_symlink(root / "sub", root / "link-to-sub");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  auto outcome = list_folder({.folder = root.string()});
  ASSERT_TRUE(std::holds_alternative<ListedFolder>(outcome)) << std::get<std::string>(outcome);
  const auto& rows = *std::get<ListedFolder>(outcome).rows;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount + 3));
  // A link that leads to a directory sorts among the folders, here l before s. A dangling link
  // sorts among the files, where d comes before f, so the numbered files start at row 3.
  EXPECT_EQ(rows[0].name, "link-to-sub");
  EXPECT_TRUE(rows[0].is_dir && rows[0].is_symlink);
  EXPECT_EQ(rows[1].name, "sub");
  EXPECT_EQ(rows[2].name, "dangling");
  EXPECT_TRUE(!rows[2].is_dir && rows[2].is_symlink);
  for (int i = 0; i < kCount; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i) + 3];
    // Natural order makes the row follow i directly. Byte order would place f10 right after f1 and
    // break this mapping.
    ASSERT_EQ(row.name, "f" + std::to_string(i));
    ASSERT_EQ(row.size, static_cast<std::uint64_t>(i % 7)) << row.name;
    ASSERT_EQ(row.path, (root / row.name).string());
  }
}

TEST(FolderListing, SizeAndModifiedKeysAndResortWithoutReading) {
  halvo::testing::TempDir dir;
  const std::filesystem::path root(dir.path());

  write_bytes(root / "small", 1);
  write_bytes(root / "big", 100);
  write_bytes(root / "mid", 10);
  std::filesystem::create_directory(root / "b-dir");
  std::filesystem::create_directory(root / "a-dir");

  auto by_size = list_folder({.folder = root.string(), .sort_key = kSortBySize});
  // Larger files come first (100, 10, 1), while directories stay ahead of them and are ordered by
  // name.
  EXPECT_EQ(names_of(by_size), (std::vector<std::string>{"a-dir", "b-dir", "big", "mid", "small"}));

  // A re-sort of the rows it was given: the folder is gone, the rows still sort.
  const auto rows = std::get<ListedFolder>(by_size).rows;
  std::filesystem::remove_all(root / "a-dir");
  auto by_name = list_folder({.folder = "/nonexistent", .existing = rows, .sort_key = kSortByName});
  EXPECT_EQ(names_of(by_name), (std::vector<std::string>{"a-dir", "b-dir", "big", "mid", "small"}));

  std::vector<FolderEntry> timed = {{.modified = std::nullopt, .name = "none"},
                                    {.modified = -5, .name = "old"},
                                    {.modified = 1000, .name = "new"}};
  auto by_time = list_folder({.existing = std::make_shared<const std::vector<FolderEntry>>(timed),
                              .sort_key = kSortByModified});
  // Newest comes first, and a row without a time goes last. It is not treated as time 0, which
  // would have put it between 1000 and -5.
  EXPECT_EQ(names_of(by_time), (std::vector<std::string>{"new", "old", "none"}));
}

TEST(FolderListing, LinksUndecodableNamesAndFailures) {
  halvo::testing::TempDir dir;
  const std::filesystem::path root(dir.path());

  std::filesystem::create_directory(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "to-real");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  // This link points at itself, so following it cannot succeed, yet the entry must still get a
  // row.
  std::filesystem::create_symlink(root / "loop", root / "loop");
  write_bytes(root / std::string("bad\xff name"), 3);

  auto outcome = list_folder({.folder = root.string()});
  ASSERT_TRUE(std::holds_alternative<ListedFolder>(outcome));
  const auto& rows = *std::get<ListedFolder>(outcome).rows;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].name, "real");
  EXPECT_TRUE(rows[1].is_dir && rows[1].is_symlink);  // to-real
  // The byte 0xFF cannot occur in UTF-8, so the display name carries U+FFFD (EF BF BD) in its
  // place.
  EXPECT_EQ(rows[2].name, "bad\xEF\xBF\xBD name");
  // The path keeps the raw byte, because the replaced name would not lead back to the file on
  // disk.
  EXPECT_EQ(rows[2].path, (root / std::string("bad\xff name")).string());
  EXPECT_TRUE(rows[3].is_symlink && !rows[3].is_dir);  // dangling
  EXPECT_TRUE(rows[4].is_symlink && !rows[4].is_dir);  // loop

  auto missing = list_folder({.folder = (root / "nope").string()});
  EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
  auto file = list_folder({.folder = (root / std::string("bad\xff name")).string()});
  EXPECT_EQ(std::get<std::string>(file), "Not a directory");
}

TEST(SearchFolding, AccentsCaseAndSharpS) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"R\xC3\xA9sum\xC3\xA9", "resume"},
                                         {"Stra\xC3\x9F" "e", "strasse"},
                                         {"REPORT.pdf", "report.pdf"},
                                         {"I\xCC\x87", "i"}})
    EXPECT_EQ(fold_search_key(c.in), c.out) << c.in;
  // The e and the combining acute accent (U+0301) form one cluster and x the second, although the
  // string has three code points.
  EXPECT_EQ(grapheme_clusters("e\xCC\x81x").size(), 2u);
  // Lowercasing keeps the accent, unlike the search key: Ä becomes ä, not a.
  EXPECT_EQ(full_lowercase("\xC3\x84PFEL"), "\xC3\xA4pfel");
}

}  // namespace folder_listing_test
}  // namespace
}  // namespace halvo::files
