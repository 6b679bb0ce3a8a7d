/*
 * Saves notes into temporary folders and then checks the file names, contents and leftovers on
 * disk. A fixed local time makes the stamp predictable, so collisions can be set up by creating
 * the expected names beforehand. One test swaps the hard-link call for a refusing one to reach the
 * path taken on file systems without links.
 */
#include "platform/files/note_capture.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::files {
namespace {
namespace note_capture_test {

const LocalDateTime kWhen{2026, 3, 4, 5, 6, 7};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because directory_iterator yields entries in an unspecified order.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NoteCapture, TwoCapturesInOneSecondTakeTheStampThenItsSecondNumber) {
  halvo::testing::TempDir dir;
  const std::string folder = dir / "new/notes";  // missing, with a missing parent
  auto first = write_captured_note(folder, kWhen, "  first\n");
  auto second = write_captured_note(folder, kWhen, "second");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, folder + "/2026-03-04-05-06-07.md");
  // The unnumbered name counts as the first, so the suffix starts at 2.
  EXPECT_EQ(*second, folder + "/2026-03-04-05-06-07-2.md");
  EXPECT_EQ(read(*first), "  first\n");  // the untrimmed text
  EXPECT_EQ(read(*second), "second");
  struct stat status{};
  ASSERT_EQ(::stat(first->c_str(), &status), 0);
  // Permission bits 0600 leave the note readable and writable by its owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u);  // the temporary name is gone
  // The numbered name sorts first because '-' (0x2D) is below '.' (0x2E).
  EXPECT_EQ(names(folder), (std::vector<std::string>{"2026-03-04-05-06-07-2.md", "2026-03-04-05-06-07.md"}));
}

TEST(NoteCapture, BlankTextIsRefusedAndNothingWritten) {
  halvo::testing::TempDir dir;
  auto saved = write_captured_note(dir.path(), kWhen, " \n\t \n");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, FileErrorKind::invalid_input);
  EXPECT_EQ(saved.error().message, kBlankNoteMessage);
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(NoteCapture, AllNamesTakenFailsWithTheCollisionLimitAndLeavesNoTemporary) {
  halvo::testing::TempDir dir;
  const std::string stamp = capture_stamp(kWhen);
  dir.write(stamp + ".md", "kept");
  // The bare stamp and the suffixes from 2 up to the limit together occupy exactly
  // kMaxCaptureNameAttempts names.
  for (std::uint32_t n = 2; n <= kMaxCaptureNameAttempts; ++n) dir.write(stamp + "-" + std::to_string(n) + ".md", "");
  auto saved = write_captured_note(dir.path(), kWhen, "one too many");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, FileErrorKind::already_exists);
  EXPECT_EQ(saved.error().message, kCaptureCollisionMessage);
  // An unchanged count shows that neither a note nor a temporary file was added.
  EXPECT_EQ(names(dir.path()).size(), kMaxCaptureNameAttempts);
  EXPECT_EQ(read(dir / (stamp + ".md")), "kept");
}

// Takes the same parameters as linkat and fails as that call does, with -1 and the reason in
// errno.
int refuse_links(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

// A FAT or exFAT folder (a memory stick) refuses hard links with EPERM.
TEST(NoteCapture, AFolderWithoutHardLinksStillSavesAndNeverReplaces) {
  halvo::testing::TempDir dir;
  seams::set_link_for_testing(&refuse_links);
  const std::string stamp = capture_stamp(kWhen);
  dir.write(stamp + ".md", "older note");
  auto saved = write_captured_note(dir.path(), kWhen, "memo");
  auto again = write_captured_note(dir.path(), kWhen, "memo two");
  // Restored before the assertions, because a failing ASSERT returns from the test and would leave
  // the refusing link in place for later tests.
  seams::set_link_for_testing(nullptr);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(again) << again.error().message;
  // The older note holds the bare stamp, so the two saves move on to -2 and -3.
  EXPECT_EQ(*saved, dir / (stamp + "-2.md"));
  EXPECT_EQ(*again, dir / (stamp + "-3.md"));
  EXPECT_EQ(read(dir / (stamp + ".md")), "older note");
  EXPECT_EQ(read(*saved), "memo");
  EXPECT_EQ(read(*again), "memo two");
  EXPECT_EQ(names(dir.path()).size(), 3u);  // no temporary left
}

}  // namespace note_capture_test
}  // namespace
}  // namespace halvo::files
