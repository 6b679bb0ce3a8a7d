// The bounded metadata walk of the Diagnose collection over real folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/diagnostics/site_walk.h"
#include "testing/temp_dir.h"

namespace halvo::diagnostics {
namespace {
namespace site_walk_test {

namespace fs = std::filesystem;
using records::diagnostics::SiteKind;
using halvo::testing::TempDir;

// A budget whose clock never runs out during a test on a busy machine.
WalkBudget patient_budget() {
  WalkBudget budget;
  // Only the time limit is widened; the entry budget stays at its default of 10,000, which the
  // first test relies on.
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  return budget;
}

// Returns nothing because ASSERT_GE needs a void function; a failure ends this helper but not the
// test that called it.
void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(SiteWalk, SharedEntryBudgetCutsLaterSites) {
  TempDir dir;
  const fs::path root(dir.path());
  const fs::path big = root / "big";
  const fs::path next = root / "next";
  fs::create_directories(big);
  fs::create_directories(next);
  // Twice the entry budget, so the walk must stop halfway however the folder orders its names.
  for (int i = 0; i < 20'000; ++i) touch(big / std::to_string(i));
  touch(next / "one");
  WalkBudget budget = patient_budget();
  auto first = observe_site(SiteKind::workspace, big.string(), std::nullopt, budget);
  EXPECT_TRUE(first.partial);
  EXPECT_EQ(first.entries, 10'000u);
  EXPECT_EQ(first.exists, true);
  // The same budget object is passed on. It has nothing left, so the folder is found to exist but
  // its one file is not read.
  auto second = observe_site(SiteKind::outputs, next.string(), std::nullopt, budget);
  EXPECT_TRUE(second.partial);
  EXPECT_EQ(second.entries, 0u);
}

TEST(SiteWalk, LinksAbsenceAndAllocatedSizes) {
  TempDir dir;
  const fs::path root(dir.path());
  const fs::path site = root / "site";
  fs::create_directories(site / "deep");
  // Eight allocated blocks count 4,096 bytes whatever the length says.
  const fs::path sparse = site / "deep" / "sparse";
  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Reserves 4,096 bytes, then the length grows to 1 MiB without further blocks. The walk must
  // report 8 * 512 = 4096, not 1,048,576.
  ASSERT_EQ(::fallocate(fd, 0, 0, 4096), 0);
  ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  ::close(fd);
  ASSERT_EQ(status.st_blocks, 8) << "the file system does not allocate 4 KiB blocks";
  // A link inside the site is counted, never followed or sized.
  fs::create_directory_symlink("/usr", site / "link");

  WalkBudget budget = patient_budget();
  auto walked = observe_site(SiteKind::workspace, site.string(), std::nullopt, budget);
  EXPECT_EQ(walked.exists, true);
  EXPECT_EQ(walked.bytes, 4096u);
  EXPECT_EQ(walked.entries, 3u);  // deep, deep/sparse, link
  EXPECT_FALSE(walked.partial);
  EXPECT_FALSE(walked.unavailable);

  fs::create_directory_symlink(site, root / "alias");
  // A link is refused as the site itself even though its target was just walked; existence and
  // size stay unset, unlike those of a missing path.
  auto alias = observe_site(SiteKind::caches, (root / "alias").string(), std::nullopt, budget);
  EXPECT_TRUE(alias.unavailable);
  EXPECT_EQ(alias.exists, std::nullopt);
  EXPECT_EQ(alias.bytes, std::nullopt);

  auto missing = observe_site(SiteKind::history, (root / "gone").string(), std::nullopt, budget);
  EXPECT_EQ(missing.exists, false);
  EXPECT_EQ(missing.bytes, std::nullopt);
  EXPECT_EQ(missing.entries, 0u);

  auto relative = observe_site(SiteKind::history, "relative/path", std::nullopt, budget);
  EXPECT_TRUE(relative.unavailable);
  // A plain file passes the metadata step, then fails to open as a directory, so it exists and is
  // unavailable at once.
  auto file = observe_site(SiteKind::history, sparse.string(), std::nullopt, budget);
  EXPECT_EQ(file.exists, true);
  EXPECT_TRUE(file.unavailable);
}

TEST(SiteWalk, UnreadableFolderIsPartial) {
  // Root is not held back by the permission bits, so the walk has to run under another user, and
  // only root can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
  TempDir dir;
  const fs::path site = fs::path(dir.path()) / "site";
  fs::create_directories(site / "closed");
  touch(site / "closed" / "inside");
  ::chmod((site / "closed").c_str(), 0700);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(site.c_str(), 0755);
  // As nobody, the inner folder cannot be opened: the walk says it is incomplete.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors, so the temporary folder remains for
  // the parent to clean up.
  if (child == 0) {
    // The group goes first, because the right to change it is lost with the root user. Setting the
    // real, effective and saved ids leaves no way back to root.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    WalkBudget budget = patient_budget();
    // "closed" is counted when its parent is read, but "inside" is never reached, so one entry is
    // expected.
    auto walked = observe_site(SiteKind::workspace, site.string(), std::nullopt, budget);
    ::_exit(walked.partial && walked.entries == 1 && walked.exists == true ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 3 means the switch of user failed, 1 that the walk gave a wrong result.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SiteWalk, DisplayPaths) {
  const std::optional<std::string> home = "/home/ana";
  // "/home/anab" merely starts with the same letters as the home and stays whole. The lone byte FF
  // becomes U+FFFD, three bytes in UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana", "~/"},
      {"/home/ana/Halvo/out", "~/Halvo/out"},
      {"/home/anab/x", "/home/anab/x"},
      {"/srv/a\nb\x7f" "c", "/srv/abc"},
      {std::string("/srv/\xff"), "/srv/\xef\xbf\xbd"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(display_path(path, home), shown) << path;
  EXPECT_EQ(display_path("/home/ana/x", std::nullopt), "/home/ana/x");
  // The letters are ASCII, so bytes equal characters here: 5,001 are cut to 4,096.
  EXPECT_EQ(display_path("/" + std::string(5000, 'a'), std::nullopt).size(), kMaxDisplayPathCharacters);
}

TEST(SiteWalk, OperatingSystemText) {
  TempDir dir;
  const auto release = [&](const std::string& text) { return operating_system_text(dir.write("os-release", text)); };
  EXPECT_EQ(release("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "Linux (Debian GNU/Linux 12) (x86_64)");
  // A version without a name still shows, with "unknown" in place of the name; a name without a
  // version stands alone.
  EXPECT_EQ(release("VERSION_ID=12\n"), "Linux (unknown 12) (x86_64)");
  EXPECT_EQ(release("NAME=Arch\n"), "Linux (Arch) (x86_64)");
  // A file that cannot be opened yields no fields, which leaves the plain system name and no
  // error.
  EXPECT_EQ(operating_system_text(dir / "none"), "Linux (x86_64)");
}

}  // namespace site_walk_test
}  // namespace
}  // namespace halvo::diagnostics
