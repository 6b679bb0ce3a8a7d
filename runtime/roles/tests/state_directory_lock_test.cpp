// The interface's hold on its state folder: one holder at a time, dropped with its descriptor,
// never passed to a child program, and no change to a folder the user already has.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "runtime/roles/state_directory_lock.h"
#include "testing/temp_dir.h"

namespace halvo::runtime {
namespace {
namespace state_directory_lock_test {

unsigned mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(StateDirectoryLock, OneHolderAtATimeUntilItsDescriptorCloses) {
  testing::TempDir root;
  const std::string folder = root / "state";
  auto first = lock_state_directory(folder);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->held.valid());
  EXPECT_FALSE(first->held_elsewhere);
  // flock conflicts between open descriptions even in one process, as between two processes.
  auto second = lock_state_directory(folder);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->held_elsewhere);
  // Closed on exec: a program the interface starts does not keep the folder held after it.
  EXPECT_NE(::fcntl(first->held.get(), F_GETFD) & FD_CLOEXEC, 0);
  first->held.reset();
  auto third = lock_state_directory(folder);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_FALSE(third->held_elsewhere);
  EXPECT_EQ(mode_of(folder + "/" + std::string(kStateLockFileName)), 0600u);
}

TEST(StateDirectoryLock, AMissingFolderIsMadePrivateAndAnExistingOneKeepsItsMode) {
  testing::TempDir root;
  const std::string made = root / "deep/new/state";
  ASSERT_TRUE(lock_state_directory(made).value().held.valid());
  EXPECT_EQ(mode_of(made), 0700u);

  const std::string shared = root / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  ASSERT_TRUE(lock_state_directory(shared).value().held.valid());
  EXPECT_EQ(mode_of(shared), 0755u);
}

TEST(StateDirectoryLock, ALinkOrAFolderInPlaceOfTheLockFileIsRefused) {
  testing::TempDir root;
  const std::string target = root.write("elsewhere", "");
  const std::string linked = root / "linked";
  ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), (linked + "/" + std::string(kStateLockFileName)).c_str()), 0);
  EXPECT_FALSE(lock_state_directory(linked));

  const std::string folder = root / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/" + std::string(kStateLockFileName)).c_str(), 0700), 0);
  EXPECT_FALSE(lock_state_directory(folder));
}

TEST(StateDirectoryLock, TheRefusalNamesTheFolder) {
  EXPECT_EQ(already_running_line("/home/u/.local/share/Halvo GLAZE Development"),
            "Halvo is already running with the state folder /home/u/.local/share/Halvo GLAZE Development; its window "
            "keeps the drafts, so bring that window back instead of starting another.");
}

}  // namespace state_directory_lock_test
}  // namespace
}  // namespace halvo::runtime
