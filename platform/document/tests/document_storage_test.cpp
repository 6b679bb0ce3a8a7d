// The document storage on real folders: opening refuses what is not a whole regular UTF-8 file
// of bounded size, a save writes only over the baseline it knows, keeps the document's mode and
// never leaves the new text readable by others, and every conflict keeps the other program's bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/document/document_storage.h"
#include "testing/temp_dir.h"

namespace halvo::document {
namespace {
namespace document_storage_test {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link would report its own bits, and masks off the file type to allow comparison
// with plain values such as 0600.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(DocumentStorage, SavesKeepTheModeAndWriteOnlyChangedText) {
  // One private and one commonly readable mode, so a save that left the temporary's 0600 in place
  // would fail on 0644.
  for (unsigned mode : {0600u, 0644u}) {
    testing::TempDir dir;
    const auto path = dir.write("note.md", "first", mode);
    auto opened = read_writable_document(path);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->text, "first");
    auto saved = save_document_once(opened->paths, text("second"), 1, opened->baseline);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(saved->written);
    EXPECT_EQ(saved->byte_length, 6u);
    EXPECT_TRUE(saved->saved_at);
    EXPECT_EQ(slurp(path), "second");
    EXPECT_EQ(mode_of(path), mode);
    // The same text again: nothing is written, the directory is still synced.
    auto same = save_document_once(opened->paths, text("second"), 2, opened->baseline);
    // Succeeds only because the first save replaced the baseline; against the one from opening,
    // the new inode and the bytes "second" would be a conflict.
    ASSERT_TRUE(same) << same.error().display();
    EXPECT_FALSE(same->written);
    // No temporary is left beside the document.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "note.md" ? 1 : 0;
    EXPECT_EQ(entries, 0u);
  }
}

// The temporary as the second check sees it: private to the user while the new text is in it.
unsigned seen_temporary_mode = 0;
// A global because the hook is a plain function pointer and cannot capture anything from the test.
std::string hook_action;
// Runs inside save_document_once, after the temporary is synced and before the second check, so
// both files exist at this point.
void inspect_temporary(const DocumentPaths& paths) {
  for (const auto& e : fs::directory_iterator(paths.canonical.parent_path()))
    if (e.path().filename().string().starts_with(".")) seen_temporary_mode = mode_of(e.path().string());
  if (hook_action == "append") {
    std::ofstream(paths.canonical, std::ios::app) << "x";
  }
}

// The first check passes on "base"; the hook then makes it "basex", which just the second check
// can notice.
TEST(DocumentStorage, ARaceBeforeTheRenameIsAConflictAndTheTemporaryGoes) {
  testing::TempDir dir;
  const auto path = dir.write("note.md", "base", 0600);
  auto opened = read_writable_document(path);
  ASSERT_TRUE(opened);
  set_save_step_hook_for_testing(inspect_temporary);
  hook_action = "append";
  auto saved = save_document_once(opened->paths, text("mine"), 3, opened->baseline);
  // Reset before the first assertion on the result, since a failing ASSERT returns at once and
  // would leave the hook set for later tests.
  set_save_step_hook_for_testing(nullptr);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().stage, SaveStage::Conflict);
  EXPECT_EQ(saved.error().message, kChangedOutside);
  // The variable starts at 0, so this also proves that the hook ran and found a dot-name.
  EXPECT_EQ(seen_temporary_mode, 0600u);
  EXPECT_EQ(slurp(path), "basex");
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "note.md");
}

// Each case changes the file between opening and saving, in a fresh folder, and must end in a
// conflict that leaves the changed file as it is.
TEST(DocumentStorage, ChangesByOtherProgramsAreConflicts) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const testing::TempDir& dir);
    std::string message;
    const char* kept;  // the file's bytes afterwards
  };
  const Case cases[] = {
      {"append", [](const std::string& p, const testing::TempDir&) { std::ofstream(p, std::ios::app) << "x"; },
       std::string(kChangedOutside), "basex"},
      {"touch",
       [](const std::string& p, const testing::TempDir&) {
         // Sets the time to 1000 seconds after the epoch; size, inode and bytes stay as they were,
         // so the time alone has to be noticed.
         struct timeval times[2] = {{1000, 0}, {1000, 0}};
         ASSERT_EQ(::utimes(p.c_str(), times), 0);
       },
       std::string(kChangedOutside), "base"},
      {"same bytes rewritten",
       [](const std::string& p, const testing::TempDir& d) {
         // Both files exist until the rename, so the replacement has another inode although its
         // bytes and size are equal.
         d.write("other", "base");
         fs::rename(d / "other", p);
       },
       std::string(kChangedOutside), "base"},
      // A chmod alone changes the identity's mode word: the same conflict as any other change.
      {"made read-only", [](const std::string& p, const testing::TempDir&) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); },
       std::string(kChangedOutside), "base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir.write("doc.txt", "base");
    auto opened = read_writable_document(path);
    ASSERT_TRUE(opened);
    c.change(path, dir);
    auto saved = save_document_once(opened->paths, text("mine"), 7, opened->baseline);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().stage, SaveStage::Conflict);
    EXPECT_EQ(saved.error().message, c.message);
    // Pins the whole displayed line, including the revision given to the save; 7 has no other
    // meaning here.
    EXPECT_EQ(saved.error().display(), path + ": Conflict for revision 7: " + std::string(c.message));
    EXPECT_EQ(slurp(path), c.kept);
  }
}

// Neither target's contents change, so comparing with the baseline alone would let this save
// through; resolving the requested path again is what stops it.
TEST(DocumentStorage, ARetargetedLinkIsRefusedBeforeWriting) {
  testing::TempDir dir;
  dir.write("a.md", "one");
  dir.write("b.md", "two");
  fs::create_symlink(dir / "a.md", dir / "link.md");
  auto opened = read_writable_document(dir / "link.md");
  ASSERT_TRUE(opened);
  // Holds as long as the temporary folder's own path contains no link, because the canonical path
  // is fully resolved.
  EXPECT_EQ(opened->paths.canonical, fs::path(dir / "a.md"));
  fs::remove(dir / "link.md");
  fs::create_symlink(dir / "b.md", dir / "link.md");
  auto saved = save_document_once(opened->paths, text("mine"), 1, opened->baseline);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kPathRetargeted);
  // The error names the link that was opened, not the file it led to.
  EXPECT_EQ(saved.error().path, fs::path(dir / "link.md"));
  EXPECT_EQ(slurp(dir / "a.md"), "one");
  EXPECT_EQ(slurp(dir / "b.md"), "two");
}

TEST(DocumentStorage, OpeningRefusesWhatIsNoWholeBoundedTextFile) {
  testing::TempDir dir;
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // The byte 0xff occurs in no valid UTF-8 text. The file is otherwise readable, so it gets past
  // the read and fails at the later stage InvalidUtf8.
  dir.write("bad.md", "fine\xff");
  {
    std::ofstream big(dir / "big.log", std::ios::binary);
    // Seeking to the limit and putting one byte gives a size of limit + 1, the smallest that is
    // refused, without writing the bytes in between.
    big.seekp(static_cast<std::streamoff>(kMaxDocumentBytes));
    big.put('x');
  }
  struct Case {
    std::string path;
    SaveStage stage;
    std::string message;
  };
  const Case cases[] = {
      {dir / "fifo", SaveStage::Open, std::string(kNotRegular)},
      {dir / "folder", SaveStage::Open, std::string(kNotRegular)},
      {dir / "bad.md", SaveStage::InvalidUtf8, std::string(kInvalidUtf8)},
      {dir / "big.log", SaveStage::Open, too_large_message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = read_writable_document(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().stage, c.stage);
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_EQ(opened.error().revision, 0u);
  }
  EXPECT_NE(too_large_message().find("16 MiB"), std::string::npos);
}

TEST(DocumentStorage, PathsAreNormalisedWithoutTouchingTheDisk) {
  const char* saved_home = std::getenv("HOME");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string home = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*normalize_document_path("~/notes/../a.md"), fs::path("/home/someone/a.md"));
  EXPECT_EQ(*normalize_document_path("~"), fs::path("/home/someone"));
  // The result starts with the working directory, which varies between runs, so just the ending is
  // compared.
  EXPECT_TRUE(normalize_document_path("~other/a.md")->string().ends_with("/~other/a.md"));
  EXPECT_EQ(*normalize_document_path("/../x/./y"), fs::path("/x/y"));
  ::unsetenv("HOME");
  auto missing = normalize_document_path("~/a.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kHomeUnavailable);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
  // If HOME was not set at the start, it stays unset, as it was.
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  testing::TempDir dir;
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  // There is no folder "a" here; the path still normalises because ".." is applied to the names
  // alone.
  EXPECT_EQ(*normalize_document_path("a/../b.md"), fs::path(dir.path()) / "b.md");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(cwd);
}

}  // namespace document_storage_test
}  // namespace
}  // namespace halvo::document
