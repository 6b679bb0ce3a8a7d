/*
 * Tests the low-level rules for names, folders and scan results. Name and scan rules are checked
 * with tables of plain values; the directory functions run on real folders, starting from a
 * descriptor the test opens and closes itself. Where a refusal matters, the tests also look at the
 * system error, which tells a path rejected by its text from one that failed while being opened.
 */
#include "platform/notes_library/path_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::notes_library {
namespace {
namespace path_rules_test {

TEST(SafeEntryName, Table) {
  struct Case {
    std::string_view name;
    bool safe;
  };
  // A device name is judged by the part before the first dot, with trailing spaces ignored, so
  // "Con .txt" and "NUL.tar.gz" are refused while "console.md" passes. The digit must be a single
  // 1 to 9 or a superscript form such as ¹; COM0, LPT10 and COM⁴ are ordinary names. A leading
  // space is allowed, a trailing one is not.
  const Case cases[] = {
      {"con.md", false},       {"Con .txt", false},   {"lpt3", false},         {"COM\u00B9", false},
      {"aux", false},          {"NUL.tar.gz", false}, {"notes.", false},       {".hidden", false},
      {"trailing ", false},    {"", false},           {"   ", false},          {"\u3000", false},
      {"a|b", false},          {"what?", false},      {"a/b", false},          {"tab\there", false},
      {"del\u007f", false},    {"c1\u0085", false},   {"..", false},           {"say \"hi\"", false},
      {"console.md", true},    {"COM0", true},        {"LPT10", true},         {"R\u00e9sum\u00e9", true},
      {" .starts", true},      {"COM\u2074", true},   {"Plan 2026.md", true},  {"CONSOLE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}

// Includes the descriptor the iterator itself uses, so a count is only good for comparison with
// another from this function.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DirectoryChain, WalksRealDirectoriesAndRefusesALinkClosingWhatItOpened) {
  halvo::testing::TempDir dir;
  std::filesystem::create_directories(dir / "root/a/b/c");
  std::filesystem::create_directory_symlink(dir / "root/a/b", dir / "root/a/linked");
  int root = ::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);

  auto chain = open_directory_chain(dir / "root/a/b/c", dir / "root", root);
  ASSERT_TRUE(chain);
  // One descriptor each for a, b and c. The root's own is not in the list, which is why deepest
  // takes it as an argument.
  EXPECT_EQ(chain->directories.size(), 3u);
  struct stat deepest{}, expected{};
  ASSERT_EQ(::fstat(chain->deepest(root), &deepest), 0);
  ASSERT_EQ(::stat((dir / "root/a/b/c").c_str(), &expected), 0);
  // The same inode number shows that the last descriptor really is folder c.
  EXPECT_EQ(deepest.st_ino, expected.st_ino);
  // When the path is the root itself there is nothing to open: the call succeeds with an empty
  // chain.
  EXPECT_TRUE(open_directory_chain(dir / "root", dir / "root", root)->directories.empty());

  // The first chain is still alive with its three descriptors, so they are part of this baseline.
  const std::size_t before = open_descriptors();
  // The link points to a folder inside the root and is refused all the same.
  auto linked = open_directory_chain(dir / "root/a/linked/c", dir / "root", root);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, kEntryChanged);
  EXPECT_NE(linked.error().os_error, 0);  // ENOTDIR: a link is no directory without following it
  EXPECT_EQ(open_descriptors(), before);  // the descriptor of "a" was closed again

  // A sibling folder, a parent component that would lead back inside, a name that merely begins
  // with "root", and a relative path. The third shows that the prefix is compared by whole
  // components, not by characters.
  for (const std::string& outside : {dir / "other/a", dir / "root/a/../a", dir / "rootx/a", std::string("root/a")}) {
    auto refused = open_directory_chain(outside, dir / "root", root);
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error().os_error, 0) << outside;  // refused before any open
  }
  ::close(root);
}

TEST(MakeDirectoryAt, CreatesPrivateFoldersAndRefusesNulAndExisting) {
  halvo::testing::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(make_folder(fd, "Folder"));
  struct stat status{};
  ASSERT_EQ(::stat((dir / "Folder").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_FALSE(make_folder(fd, "Folder"));
  // The explicit length keeps the NUL in the name. Passed on as a C string it would end after "a"
  // and create a folder of that name, so the call has to fail with EINVAL instead.
  auto nul = make_folder(fd, std::string_view("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, std::strerror(EINVAL));
  ::close(fd);
}

TEST(ScanIncomplete, Table) {
  ScanReportMarks empty;
  EXPECT_FALSE(scan_incomplete(empty));
  ScanReportMarks first_only;
  // The first flag alone does not make a scan incomplete, while each of the other three does.
  first_only.stop_flags[0] = true;
  EXPECT_FALSE(scan_incomplete(first_only));
  for (int flag : {1, 2, 3}) {
    ScanReportMarks stopped;
    stopped.stop_flags[flag] = true;
    EXPECT_TRUE(scan_incomplete(stopped)) << flag;
  }
  ScanReportMarks problem;
  // One entry with a problem is enough, even after an entry without one.
  problem.entry_problems = {std::nullopt, std::uint8_t{3}};
  EXPECT_TRUE(scan_incomplete(problem));
  ScanReportMarks clean_entries;
  clean_entries.entry_problems = {std::nullopt, std::nullopt};
  // Kinds 9 and 13 do not matter however often they were counted, and kind 10 is harmless at zero.
  // A single skip of kind 10, 11 or 12 marks the scan incomplete.
  clean_entries.skip_counts = {{9, 4}, {10, 0}, {13, 7}};
  EXPECT_FALSE(scan_incomplete(clean_entries));
  for (std::uint8_t kind : {10, 11, 12}) {
    ScanReportMarks skipped;
    skipped.skip_counts[kind] = 1;
    EXPECT_TRUE(scan_incomplete(skipped)) << int(kind);
  }
}

TEST(ScanErrorText, OwnCodesAndTheMarkdownLibrarys) {
  EXPECT_EQ(scan_error_text(5), kRootListRefused);
  EXPECT_EQ(scan_error_text(6), kScanSuperseded);
  // Codes 5 and 6 have texts of their own here; code 2 gives the Markdown library's message.
  EXPECT_EQ(scan_error_text(2), "The Markdown library exceeds the 5,000 document scan limit.");
}

}  // namespace path_rules_test
}  // namespace
}  // namespace halvo::notes_library
