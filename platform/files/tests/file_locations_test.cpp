/*
 * Pins down how home-relative paths expand, which folder and selection a path resolves to, and
 * which paths survive a directory filter. The home test changes the process environment and puts
 * the old value back at its end, while the other tests build real files and links in a temporary
 * directory.
 */
#include "platform/files/file_locations.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::files {
namespace {
namespace file_locations_test {

TEST(FileLocations, HomeExpansion) {
  const char* saved = std::getenv("HOME");
  // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv.
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(expand_home_path("~"), "/home/someone");
  EXPECT_EQ(expand_home_path("~/a/./b/../c"), "/home/someone/a/c");
  // The first .. cancels x, and the second has nothing left to remove at the root, so /y remains.
  EXPECT_EQ(expand_home_path("/x/../../y"), "/y");
  ::unsetenv("HOME");
  auto missing = expand_home_path("~/notes");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
  EXPECT_EQ(missing.error().message, kHomeUnavailable);
  if (saved) ::setenv("HOME", old.c_str(), 1);
}

TEST(FileLocations, FolderForPathAnswersTheFolderAndSelectsAFile) {
  halvo::testing::TempDir dir;
  std::string file = dir.write("a.txt", "x");
  EXPECT_EQ(folder_for_path(file), (FolderLocation{dir.path(), file}));
  EXPECT_EQ(folder_for_path(dir.path()), (FolderLocation{dir.path(), std::nullopt}));
  auto missing = folder_for_path(dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
}

TEST(FileLocations, RetainDirectoriesKeepsLinksToDirectoriesOnly) {
  halvo::testing::TempDir dir;
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_directory_symlink(dir / "d", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "broken");
  std::string file = dir.write("f", "");
  // The link is kept under its own path rather than its target's, and input order holds.
  auto kept = retain_directories({dir / "link", file, dir / "broken", dir / "d", dir / "missing"});
  EXPECT_EQ(kept, (std::vector<std::string>{dir / "link", dir / "d"}));
}

}  // namespace file_locations_test
}  // namespace
}  // namespace halvo::files
