/*
 * Checks which file changes a source watch reports, which folders it passes over and how it fails,
 * on real directories and inotify descriptors. Some tests run the whole watcher through
 * start_source_watch and poll a Recorder with wait_for, since batches arrive on another thread.
 * Others build a WatchState by hand and pass made-up events to fold_events, which makes lost
 * events and exact batches repeatable. To show that something is not reported, a test first waits
 * for a later change that is.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/catalogue/source_watch.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue::source_watch {
namespace {
namespace source_watch_test {

using halvo::testing::TempDir;
using halvo::testing::wait_for;
namespace fs = std::filesystem;

// The temporary stream is closed before the function returns, so the events of creating, writing
// and closing have been raised by then. An existing file is truncated and written again.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Collects batches from the watcher's thread while the test reads them, so each access to batches
// takes the mutex. The callback keeps a pointer to this object, which must therefore outlive the
// watch; tests declare it first.
struct Recorder {
  std::mutex mutex;
  std::vector<SourceChanges> batches;
  Callback callback() {
    return [this](SourceChanges changes) {
      std::lock_guard lock(mutex);
      batches.push_back(std::move(changes));
    };
  }
  // Every path reported so far, and whether any batch overflowed.
  std::pair<std::set<std::string>, bool> seen() {
    std::lock_guard lock(mutex);
    std::set<std::string> paths;
    bool overflow = false;
    for (auto& b : batches) {
      paths.insert(b.paths.begin(), b.paths.end());
      overflow |= b.overflow;
    }
    return {paths, overflow};
  }
  // Looks for the exact path among the batches received up to now. False may just mean "not yet",
  // so positive checks go through wait_for.
  bool saw(const std::string& path) { return seen().first.contains(path); }
};

TEST(SourceWatch, ReportsChangesBelowRootsIncludingNewTreesAndLateRoots) {
  TempDir dir;
  std::string root = dir / "home";
  std::string late = dir / "later";
  fs::create_directories(root + "/docs");
  fs::create_directories(root + "/.hidden");
  Recorder recorder;
  // The second root does not exist when the watch starts, and that must not make the start fail.
  Configuration configuration{.roots = {root, late}};
  auto watch = start_source_watch({root, late}, {dir / "outside/priority", dir / "settings.yaml"}, configuration,
                                  recorder.callback());
  ASSERT_TRUE(watch) << watch.error().message;
  touch(root + "/docs/a.md");
  EXPECT_TRUE(wait_for([&] { return recorder.saw(root + "/docs/a.md"); }));
  // A tree moved in is watched at once.
  fs::create_directories(dir / "staging/x/y");
  // A rename raises an event for the moved folder alone, not for x or y below it, so the watcher
  // has to walk the tree itself to see deep.txt later.
  fs::rename(dir / "staging", root + "/moved");
  EXPECT_TRUE(wait_for([&] { return recorder.saw(root + "/moved"); }));
  touch(root + "/moved/x/y/deep.txt");
  EXPECT_TRUE(wait_for([&] { return recorder.saw(root + "/moved/x/y/deep.txt"); }));
  // The missing root is seen being created through its parent.
  fs::create_directory(late);
  EXPECT_TRUE(wait_for([&] { return recorder.saw(late); }));
  // Written before settings.yaml on purpose: once the settings change has been seen, a report for
  // the hidden file would have had its chance to arrive.
  touch(root + "/.hidden/secret");
  touch(dir / "settings.yaml");
  // The settings file lies outside both roots, so its change is signalled by the flag and adds no
  // path. The batches are searched directly because seen() does not return that flag.
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(recorder.mutex);
    for (auto& b : recorder.batches)
      if (b.observed_file_changed && b.paths.empty()) return true;
    return false;
  }));
  EXPECT_FALSE(recorder.saw(root + "/.hidden/secret"));
  EXPECT_FALSE(watch->failure());
  watch->stop();
  EXPECT_FALSE(watch->running());
}

// Only the names roots decide what is watched: a folder approved only for its text is passed
// over even when it is handed to the watcher as a root.
TEST(SourceWatch, OnlyNamesRootsAreWatched) {
  TempDir dir;
  std::string names = dir / "names";
  std::string notes = dir / "notes";
  fs::create_directories(names);
  fs::create_directories(notes + "/sub");
  Recorder recorder;
  Configuration configuration{.roots = {names}, .content_roots = {notes}};
  auto watch = start_source_watch({names, notes}, {}, configuration, recorder.callback());
  ASSERT_TRUE(watch) << watch.error().message;
  touch(notes + "/sub/harbour.md");
  touch(names + "/after.md");  // queued behind the first, so once it is seen the first had its chance
  EXPECT_TRUE(wait_for([&] { return recorder.saw(names + "/after.md"); }));
  EXPECT_FALSE(recorder.saw(notes + "/sub/harbour.md"));
  watch->stop();
}

TEST(SourceWatch, BurstsFoldIntoOneBatchAndTooManyPathsOverflow) {
  TempDir dir;
  std::string root = dir / "home";
  fs::create_directories(root);
  Recorder recorder;
  std::mutex gate;
  gate.lock();  // holds the first callback so the next burst piles up in the kernel queue
  bool first = true;
  // Runs on the watcher's thread and blocks there on its first call until the test unlocks the
  // gate. Later calls skip the gate and record at once. The gate and the first flag are declared
  // before the watch, so they outlive it.
  auto watch = start_source_watch({root}, {}, Configuration{.roots = {root}}, [&](SourceChanges changes) {
    if (first) {
      first = false;
      std::lock_guard wait(gate);
    }
    recorder.callback()(std::move(changes));
  });
  ASSERT_TRUE(watch);
  touch(root + "/start");
  // Gives the watcher time to deliver the first change and block; otherwise the burst could be
  // read in small portions while it is still being written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 10; ++i) touch(root + "/same");
  // These are 300 different paths, whereas the ten writes before them share one. The check below
  // looks for the overflow flag in any batch, not for particular paths.
  for (int i = 0; i < 300; ++i) touch(root + "/f" + std::to_string(i));
  gate.unlock();
  EXPECT_TRUE(wait_for([&] { return recorder.seen().second; }));
}

TEST(SourceWatch, AFolderTheKernelRefusesEndsTheStart) {
  TempDir dir;
  std::string root = dir / "home";
  fs::create_directories(root + "/refused");
  fs::create_directories(root + "/fine");
  for (int refusal : {ENOSPC, EACCES}) {
    // Stands in for the kernel call and follows its convention, -1 with errno set, for one folder;
    // the others get a real watch. One refusal must fail the whole start, even though the folder
    // named fine could be watched.
    AddWatch add = [&](int fd, const std::string& path, std::uint32_t mask) {
      if (path.ends_with("/refused")) {
        errno = refusal;
        return -1;
      }
      return inotify_add_watch(fd, path.c_str(), mask);
    };
    auto watch = start_source_watch({root}, {}, Configuration{.roots = {root}}, [](SourceChanges) {}, add);
    ASSERT_FALSE(watch);
    // The message names the refused folder, not the root, and ends with the system's text for the
    // errno that was set.
    EXPECT_EQ(watch.error().message, "Cannot observe " + root + "/refused: " + std::strerror(refusal));
  }
}

// The watch of one root on a real inotify descriptor, its events folded by the test.
WatchState watched_by_hand(const std::string& root, int fd) {
  // No thread is started, so nothing reads the descriptor and the state changes just when the test
  // calls watch_tree or fold_events. The tests that open fd also close it.
  WatchState state;
  state.inotify_fd = fd;
  state.configuration.roots = {root};
  state.roots = {root};
  state.add_watch = [](int f, const std::string& p, std::uint32_t m) { return inotify_add_watch(f, p.c_str(), m); };
  return state;
}

TEST(SourceWatch, LostEventsWatchTheRootsAgainAndMissingFoldersAreWatchedThroughTheirParent) {
  TempDir dir;
  std::string root = dir / "home";
  fs::create_directories(root);
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  WatchState state = watched_by_hand(root, fd);
  ASSERT_TRUE(watch_tree(state, root, true));
  // Made after the tree was watched. Its real event stays unread in the descriptor, so the state
  // does not know of the folder until the overflow is handled.
  fs::create_directories(root + "/created-while-lost/inner");
  // An overflow event has descriptor -1 and no name, so it cannot say what was missed. Walking the
  // roots again is how the inner folder gets its watch.
  inotify_event overflow{.wd = -1, .mask = IN_Q_OVERFLOW, .cookie = 0, .len = 0};
  SourceChanges batch;
  ASSERT_TRUE(fold_events(state, reinterpret_cast<const char*>(&overflow), sizeof overflow, batch));
  EXPECT_TRUE(batch.overflow);
  std::set<std::string> watched;
  for (auto& [wd, path] : state.watches) watched.insert(path);
  EXPECT_TRUE(watched.contains(root + "/created-while-lost/inner"));
  // A created folder that is gone before its watch is watched through its parent, so that its
  // coming back is seen; a path below a file cannot be observed at all.
  EXPECT_TRUE(watch_tree(state, root + "/created-while-lost/vanished", true));
  touch(root + "/plain");
  // Here the parent is a regular file, so the failure is "Not a directory" and not a missing path.
  // Watching through the parent cannot help, and the call reports an error.
  auto below_file = watch_tree(state, root + "/plain/inner", true);
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message, "Cannot observe " + root + "/plain/inner: Not a directory");
  ::close(fd);
}

TEST(SourceWatch, BatchesReachTheObservationQueueAndWakeTheWriter) {
  TempDir dir;
  std::string root = dir / "home";
  fs::create_directories(root);
  auto queue = std::make_shared<ObservationQueue>();
  auto channel = std::make_shared<WriterChannel>();
  auto watch = start_source_watch({root}, {}, Configuration{.roots = {root}}, observe_batch(queue, channel));
  ASSERT_TRUE(watch);
  // The byte 0xFF never occurs in valid UTF-8, though Linux allows it in a file name. The queue
  // must hold the name with U+FFFD in its place, the bytes EF BF BD.
  touch(root + "/bad\xff");
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(queue->mutex);
    return std::find(queue->pending.begin(), queue->pending.end(), root + "/bad\xEF\xBF\xBD") != queue->pending.end();
  }));
  // Allows up to a second, since the path can be visible in the queue before the writer's wake-up
  // arrives.
  EXPECT_TRUE(channel->receive(std::chrono::seconds(1)));
}

// One event as the kernel writes it: the header, then the name padded with NULs.
std::string event_bytes(int wd, std::uint32_t mask, const std::string& name) {
  // The length counts the padding as well as the name, because a reader finds the next event by
  // skipping the header and this many bytes. For "tolv" it is 4 + 8 = 12, so the event takes 16 +
  // 12 = 28 bytes.
  inotify_event header{.wd = wd, .mask = mask, .cookie = 0, .len = static_cast<std::uint32_t>(name.size() + 8)};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += name;
  bytes.append(8, '\0');
  return bytes;
}

TEST(SourceWatch, TheProgramsOwnFoldersInsideARootAreNeverWatched) {
  TempDir dir;
  std::string root = dir / "home";
  // These variables place the program's cache and state folders inside the root, and they have to
  // be set before the first watch_tree call.
  testing::ScopedEnv home("HOME", root);
  testing::ScopedEnv cache("XDG_CACHE_HOME", root + "/cache");
  testing::ScopedEnv state_home("XDG_STATE_HOME", root + "/state");
  fs::create_directories(root + "/cache/halvo/inner");
  // A neighbour in the same cache directory, which must still be watched: the exclusion covers the
  // program's own folder, not the cache as a whole.
  fs::create_directories(root + "/cache/fontconfig");
  fs::create_directories(root + "/state");
  fs::create_directories(root + "/docs");
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  WatchState state = watched_by_hand(root, fd);
  ASSERT_TRUE(watch_tree(state, root, true));
  // Turns the descriptor-to-path map around so that tests can look up a folder by path. It is
  // rebuilt on each call and so shows what the last fold changed.
  auto watched = [&] {
    std::map<std::string, int> out;
    for (auto& [wd, path] : state.watches) out[path] = wd;
    return out;
  };
  EXPECT_TRUE(watched().contains(root + "/docs"));
  EXPECT_TRUE(watched().contains(root + "/cache/fontconfig"));
  EXPECT_FALSE(watched().contains(root + "/cache/halvo"));
  EXPECT_FALSE(watched().contains(root + "/cache/halvo/inner"));
  // The terminal's state folder made while the watch runs is neither reported nor watched.
  fs::create_directories(root + "/state/tolv/chat");
  // Two events in one buffer, as a single read may return them. The second must still be handled
  // after the first is skipped.
  std::string events = event_bytes(watched().at(root + "/state"), IN_CREATE | IN_ISDIR, "tolv") +
                       event_bytes(watched().at(root + "/docs"), IN_CREATE, "a.md");
  SourceChanges batch;
  ASSERT_TRUE(fold_events(state, events.data(), events.size(), batch));
  // Comparing the whole list shows that tolv was left out as well as that a.md was reported. No
  // a.md exists on disk, so its path comes from the event alone.
  EXPECT_EQ(batch.paths, std::vector<std::string>{root + "/docs/a.md"});
  EXPECT_FALSE(watched().contains(root + "/state/tolv"));
  EXPECT_FALSE(watched().contains(root + "/state/tolv/chat"));
  ::close(fd);
}

}  // namespace source_watch_test
}  // namespace
}  // namespace halvo::catalogue::source_watch
