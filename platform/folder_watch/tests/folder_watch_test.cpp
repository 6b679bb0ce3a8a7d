/*
 * Runs the watcher against the real kernel: the tests change temporary directories and check which
 * ones get reported. A Reports object supplies the callback and is shared by the worker, which
 * appends to it, and the test thread, which reads it under the same lock. Since the two run side
 * by side, tests that touch files first wait until kernel_watches() shows the expected watches,
 * and they stop the watcher before the final checks. Event folding is tested apart from this, on
 * byte buffers built by event_bytes().
 */
#include "platform/folder_watch/folder_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::folder_watch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::wait_for;

// Records reports; can hold the worker inside its callback so that events pile up.
class Reports {
 public:
  // The callback captures this object, so it must outlive the watcher; the tests declare it first
  // so that it is destroyed last.
  ReportCallback callback() {
    return [this](const std::string& directory) {
      std::unique_lock lock(mutex_);
      seen_.push_back(directory);
      changed_.notify_all();
      // The report is stored before this wait, and waiting gives up the mutex, so a test can see
      // the report through count() while the worker is still held here.
      changed_.wait(lock, [this] { return !held_; });
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& directory) {
    std::lock_guard lock(mutex_);
    return std::count(seen_.begin(), seen_.end(), directory);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  bool held_ = false;
};

// The kernel's own list of this process's watches (one inotify descriptor per test process).
std::set<int> kernel_watches() {
  std::set<int> watches;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = fs::read_symlink(entry.path(), error);
    if (error || target.string() != "anon_inode:inotify") continue;
    // fdinfo has one line per watch, with the descriptor in hexadecimal, hence %x below.
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string line;
    while (std::getline(info, line)) {
      int wd = 0;
      if (std::sscanf(line.c_str(), "inotify wd:%x", &wd) == 1) watches.insert(wd);
    }
  }
  return watches;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Written out as a number, so that any change to the constant has to be repeated here.
TEST(FolderWatch, MaskIsTheDocumentedValue) { EXPECT_EQ(kWatchMask, 16'781'260u); }

TEST(FolderWatch, BurstInOneBatchGivesOneReportPerDirectory) {
  TempDir root;
  std::string a = root / "a", b = root / "b";
  fs::create_directory(a);
  fs::create_directory(b);
  Reports reports;
  auto watcher = Watcher::start(reports.callback());
  ASSERT_TRUE(watcher) << watcher.error().message;
  watcher->post({a, b});
  // inotify reports only what happens after a watch exists, so the files must not be touched
  // before both watches are in place.
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 2; }));

  // The first report holds the worker in its callback while a burst piles up in the queue.
  reports.hold();
  touch(a + "/first");
  ASSERT_TRUE(wait_for([&] { return reports.count(a) == 1; }));
  // Each round changes a three times and b once, so at least 160 changes must fold into two
  // reports.
  for (int i = 0; i < 40; ++i) {
    std::string name = a + "/file" + std::to_string(i);
    touch(name);
    fs::rename(name, name + ".moved");
    fs::remove(name + ".moved");
    touch(b + "/other" + std::to_string(i));
  }
  // Forgets the report of "first" while the worker is still held, so that only reports caused by
  // the burst are counted.
  reports.clear();
  reports.release();
  ASSERT_TRUE(wait_for([&] { return reports.count(a) == 1 && reports.count(b) == 1; }));
  watcher->stop();
  // The order is part of the check: the burst touched a before b.
  EXPECT_EQ(reports.seen(), (std::vector<std::string>{a, b}));
}

TEST(FolderWatch, RepostKeepsWatchesAndDropsOmittedDirectories) {
  TempDir root;
  std::string a = root / "a", b = root / "b", file = root.write("plain.txt", "x");
  fs::create_directory(a);
  fs::create_directory(b);
  Reports reports;
  auto watcher = Watcher::start(reports.callback());
  ASSERT_TRUE(watcher);

  watcher->post({a, file});  // a regular file is never watched
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 1; }));
  auto first = kernel_watches();

  watcher->post({a, b, file});
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 2; }));
  auto second = kernel_watches();
  // A watch removed and added again would get a new descriptor number, so finding the old one
  // shows that the watch survived the second post.
  EXPECT_TRUE(second.contains(*first.begin())) << "the watch on a was replaced";

  watcher->post({b});
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 1; }));
  // The changes that must stay silent come before the one in b. Events arrive in order, so once b
  // is reported, a watch left on a would already have delivered its event.
  touch(a + "/unwatched");
  touch(file);
  touch(b + "/seen");
  ASSERT_TRUE(wait_for([&] { return reports.count(b) >= 1; }));
  watcher->stop();
  EXPECT_EQ(reports.count(a), 0u);
  EXPECT_EQ(reports.count(file), 0u);
}

TEST(FolderWatch, DeletedDirectoryIsReportedOnceAndItsWatchDropped) {
  TempDir root;
  std::string gone = root / "gone", kept = root / "kept";
  fs::create_directory(gone);
  fs::create_directory(kept);
  Reports reports;
  auto watcher = Watcher::start(reports.callback());
  ASSERT_TRUE(watcher);
  watcher->post({gone, kept});
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 2; }));
  reports.hold();
  fs::remove(gone);
  ASSERT_TRUE(wait_for([&] { return reports.count(gone) == 1; }));
  reports.release();
  // The kernel drops the watch of a deleted directory by itself; the check after stop() makes sure
  // the events around that gave no second report.
  ASSERT_TRUE(wait_for([] { return kernel_watches().size() == 1; }));
  touch(kept + "/after");
  ASSERT_TRUE(wait_for([&] { return reports.count(kept) >= 1; }));
  watcher->stop();
  EXPECT_EQ(reports.count(gone), 1u);
}

// Lays out one record as a read from an inotify descriptor returns it: the fixed header, then len
// bytes of zero-padded name. With a name it is 16 + 16 = 32 bytes, without one just the 16 of the
// header. Names must stay under 16 characters to keep their closing zero.
std::string event_bytes(int wd, std::uint32_t mask, const std::string& name = "") {
  struct inotify_event event{};
  event.wd = wd;
  event.mask = mask;
  event.len = name.empty() ? 0 : 16;
  std::string bytes(reinterpret_cast<const char*>(&event), sizeof event);
  if (!name.empty()) {
    std::string padded = name;
    padded.resize(16, '\0');
    bytes += padded;
  }
  return bytes;
}

TEST(FolderWatch, EventBuffersFoldIntoChangedDirectories) {
  WatchTable table{{1, "/a"}, {2, "/b"}, {3, "/c"}};
  std::vector<std::string> changed;
  // Descriptor 2 comes first, so "/b" leads; its second event adds nothing, and 9 is not in the
  // table and is passed over. IN_DELETE_SELF still reports "/c", while IN_IGNORED takes 3 out of
  // the table.
  std::string events = event_bytes(2, IN_CREATE, "x") + event_bytes(1, IN_DELETE, "y") +
                       event_bytes(2, IN_MOVED_TO, "z") + event_bytes(9, IN_CREATE, "w") +
                       event_bytes(3, IN_DELETE_SELF) + event_bytes(3, IN_IGNORED);
  collect_changes(events.data(), events.size(), table, changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"/b", "/a", "/c"}));
  EXPECT_EQ(table, (WatchTable{{1, "/a"}, {2, "/b"}}));

  // Lost events: nothing is known about where, so every watched directory is reported.
  changed.clear();
  // An overflow record carries descriptor -1, which matches no table entry, so it has to be
  // recognised by its mask. "/c" is absent from the result because the first buffer removed it.
  std::string overflow = event_bytes(-1, IN_Q_OVERFLOW);
  collect_changes(overflow.data(), overflow.size(), table, changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"/a", "/b"}));
}

TEST(FolderWatch, StopJoinsPromptlyAndIsIdempotent) {
  Reports reports;
  auto watcher = Watcher::start(reports.callback());
  ASSERT_TRUE(watcher);
  watcher->stop();
  watcher->stop();
  watcher->post({"/tmp"});  // after stop: ignored, no crash
}

}  // namespace
}  // namespace halvo::folder_watch
