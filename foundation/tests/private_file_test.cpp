/*
 * Checks private files and directories on a real file system, with a fresh temporary directory for
 * each test. Writes must replace a file whole or leave it as it was, and reads must keep to their
 * byte limit and refuse symbolic links. Permissions are read back from the file system instead of
 * being taken from the calls' results.
 */
#include "foundation/private_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo {
namespace {
namespace private_file_test {

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask keeps the
// nine permission bits and drops the file type.
unsigned mode_of(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PrivateFile, WritesOwnerOnlyFilesAndReplacesThemWhole) {
  testing::TempDir dir;
  std::string path = dir / "state.json";
  ASSERT_TRUE(write_private_file(path, "first"));
  ASSERT_TRUE(write_private_file(path, "second"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_bounded_file(path, 100).value(), "second");
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PrivateFile, FailedWriteKeepsTheStoredBytes) {
  testing::TempDir dir;
  std::string path = dir / "state.json";
  ASSERT_TRUE(write_private_file(path, "kept"));
  // A file-size limit makes the write fail part-way, even for root.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // Only the soft limit is lowered, so the process may raise it again without privileges. With
  // SIGXFSZ ignored, a write beyond 16 bytes returns an error instead of ending the test program.
  rlimit small = previous;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_private_file(path, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  // The limit and the handler are restored before this first check, since a failed ASSERT returns
  // at once and would leave them in force for later tests.
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("its saved bytes are unchanged"), std::string::npos);
  EXPECT_EQ(read_bounded_file(path, 100).value(), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PrivateFile, PrivateDirectoryIsCreatedNarrowedAndRefusedWhenALink) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_private_directory(dir / "a/b/c"));
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);
  ::chmod((dir / "a/b/c").c_str(), 0755);
  // The directory now exists with mode 0755, so this call has to narrow it and not merely accept
  // it.
  ASSERT_TRUE(ensure_private_directory(dir / "a/b/c"));
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);
  std::filesystem::create_directory_symlink(dir / "a", dir / "link");
  auto linked = ensure_private_directory(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos);
}

TEST(PrivateFile, BoundedReadRefusesLargeFilesAndLinks) {
  testing::TempDir dir;
  std::string path = dir.write("big", std::string(101, 'x'));
  EXPECT_TRUE(read_bounded_file(path, 101));
  auto refused = read_bounded_file(path, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, path + " is larger than 100 bytes.");
  std::filesystem::create_symlink(path, dir / "link");
  // The limit of 1000 is well above the file's 101 bytes, so the refusal is due to the link and
  // not to the size.
  EXPECT_FALSE(read_bounded_file(dir / "link", 1000));
}

}  // namespace private_file_test
}  // namespace
}  // namespace halvo
