/*
 * Drives the persistence worker and its counted handles against real files in temporary
 * directories, checking revisions, status counters, failure stages and what the file finally
 * holds. The encoder given to the worker is the point of control: it can wait at a gate, return an
 * error, throw or sleep, so overlapping writes and failures happen on demand. A gated test
 * submits, waits until the encoder has been entered, acts while that write is held, and then opens
 * the gate. The last test calls the record encoders directly, without a worker.
 */
#include "platform/persistence/persistence_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/thread_name.h"
#include "platform/persistence/snapshot_records.h"
#include "platform/persistence/worker_handle.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::persistence {
namespace {

using namespace std::chrono_literals;
using Worker = PersistenceWorker<std::string>;

// Holds the writer inside the encoder until opened, so tests can submit while a write runs.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by the mutex, like `entered`. It is not set back to false, so after one release every
  // later pass goes straight through.
  bool open = false;
  // Counts entries into pass, not exits, so reached(1) is already true while the first encoder
  // call is still blocked.
  int entered = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the test thread call reached and release meanwhile.
    // The predicate covers a release that came before this wait, and spurious wakeups.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool reached(int n) {
    std::lock_guard lock(mutex);
    return entered >= n;
  }
};

std::string stored(const std::string& directory, const std::string& name) {
  auto store = private_storage::PrivateStore::open(directory, 1 << 20).value();
  auto bytes = private_store::read_private_data(store, name).value();
  return bytes ? std::string(bytes->view()) : std::string("<none>");
}

SnapshotEncoder<std::string> plain() {
  return [](const std::string& s) -> Result<std::string> { return s; };
}

TEST(PersistenceWorker, CoalescesSnapshotsSubmittedWhileOneIsWritten) {
  testing::TempDir dir;
  auto gate = std::make_shared<Gate>();
  auto worker = Worker::create(dir / "Store/state.json", 1024, [gate](const std::string& s) -> Result<std::string> {
                  if (s == "one") gate->pass();
                  return s;
                }).value();
  EXPECT_EQ(worker.submit("one").value(), 1u);
  // Until the writer has taken "one", a later submission could replace it as well, and the
  // superseded count below would no longer be certain.
  ASSERT_TRUE(testing::wait_for([&] { return gate->reached(1); }));
  EXPECT_EQ(worker.submit("two").value(), 2u);
  EXPECT_EQ(worker.submit("three").value(), 3u);
  EXPECT_EQ(worker.status().in_flight, 1u);
  // Taken while the gate is still closed, so the end of the first write is a change against this
  // status even if it comes before the wait begins.
  auto seen = worker.status();
  gate->release();
  // At least 1 rather than exactly 1, because the writer may already have gone on to revision 3
  // when this thread looks.
  EXPECT_GE(worker.wait_for_change(seen, std::chrono::steady_clock::now() + 10s).finished, 1u);
  EXPECT_EQ(worker.flush(std::chrono::steady_clock::now() + 10s).value(), 3u);
  auto status = worker.status();
  // Revision 2 was replaced by 3 while "one" was held, so it was never written. Finished and
  // committed still reach 3, although only two snapshots were encoded.
  EXPECT_EQ(status.superseded, 1u);
  EXPECT_EQ(status.finished, 3u);
  EXPECT_EQ(status.committed, 3u);
  EXPECT_EQ(stored(dir / "Store", "state.json"), "three");
}

TEST(PersistenceWorker, FailedWritesKeepThePreviousFileAndAreCountedAndReported) {
  testing::TempDir dir;
  // The limit of 8 bytes gives each failure its own input: "far too large" (13 bytes) encodes but
  // is refused at the commit, while "bad" and "throw" fail inside the encoder. "old" and "new"
  // fit.
  auto worker = Worker::create(dir / "Store/state.json", 8, [](const std::string& s) -> Result<std::string> {
                  if (s == "bad") return fail("cannot encode");
                  if (s == "throw") throw std::runtime_error("fault");
                  return s;
                }).value();
  // A lambda, so that each flush gets a fresh 10 seconds instead of sharing one time point fixed
  // at the start.
  auto deadline = [] { return std::chrono::steady_clock::now() + 10s; };
  ASSERT_TRUE(worker.submit("old"));
  ASSERT_TRUE(worker.flush(deadline()));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(worker.submit("far too large"));
  auto large = worker.flush(deadline());
  std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().stage, PersistenceStage::Commit);
  EXPECT_EQ(large.error().message, "Private data exceeds its storage limit.");
  EXPECT_EQ(report, "Halvo draft persistence failed: " + (dir / "Store/state.json") +
                        ": Commit for draft 2: Private data exceeds its storage limit.\n");
  EXPECT_EQ(stored(dir / "Store", "state.json"), "old");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(worker.submit("bad"));
  auto bad = worker.flush(deadline());
  ASSERT_TRUE(worker.submit("throw"));
  auto thrown = worker.flush(deadline());
  // Revision 1 was "old", 2 too large, 3 "bad" and 4 "throw". These 14 take 5 to 18, which makes
  // 17 failures, one more than the 16 the history keeps.
  for (int i = 0; i < 14; ++i) {
    ASSERT_TRUE(worker.submit("bad"));
    ASSERT_FALSE(worker.flush(deadline()));
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().stage, PersistenceStage::Serialize);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
  ASSERT_FALSE(thrown);
  // An exception from the encoder is reported under a stage of its own and does not end the
  // writer: the submissions after it are still answered.
  EXPECT_EQ(thrown.error().stage, PersistenceStage::Worker);
  EXPECT_EQ(thrown.error().message, kWriterPanicked);

  auto status = worker.status();
  EXPECT_EQ(status.failures, 17u);
  EXPECT_EQ(status.history.size(), 16u);
  EXPECT_EQ(status.evicted, 1u);
  EXPECT_EQ(status.last_failure->revision, 18u);
  // The owner takes the failures once, oldest first and bounded like the history; a second
  // take finds none until the writer fails again.
  auto taken = worker.take_rejections();
  ASSERT_EQ(taken.size(), 16u);
  // Revision 2, the oldest failure, has dropped out, which leaves 3 to 18.
  EXPECT_EQ(taken.front().revision, 3u);
  EXPECT_EQ(taken.back().revision, 18u);
  EXPECT_TRUE(worker.take_rejections().empty());
  ASSERT_TRUE(worker.submit("new"));
  // Failed drafts use up their revisions, so this nineteenth submission commits as 19 although
  // only "old" was committed before it.
  EXPECT_EQ(worker.flush(deadline()).value(), 19u);
  EXPECT_EQ(stored(dir / "Store", "state.json"), "new");
  EXPECT_TRUE(worker.take_rejections().empty());
}

TEST(PersistenceWorker, ReleaseDrainsThePendingSnapshotWithinItsDeadline) {
  testing::TempDir dir;
  {
    auto gate = std::make_shared<Gate>();
    auto worker = Worker::create(dir / "Store/state.json", 1024, [gate](const std::string& s) -> Result<std::string> {
                    if (s == "first") gate->pass();
                    return s;
                  }).value();
    ASSERT_TRUE(worker.submit("first"));
    ASSERT_TRUE(testing::wait_for([&] { return gate->reached(1); }));
    // Submitted behind the held write and followed by no flush, so it is the drain in shutdown
    // that must see it onto the disk.
    ASSERT_TRUE(worker.submit("last"));
    gate->release();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.shutdown(started + kReleaseDrainDeadline), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kReleaseDrainDeadline);
    auto refused = worker.submit("after");
    // A worker that was shut down refuses further snapshots.
    EXPECT_FALSE(refused);
  }
  EXPECT_EQ(stored(dir / "Store", "state.json"), "last");
}

TEST(PersistenceWorker, ShutdownPastItsDeadlineReportsTheUnsavedDraft) {
  testing::TempDir dir;
  auto gate = std::make_shared<Gate>();
  // The encoder shares ownership of the gate. That matters here, as the writer is still inside
  // pass after shutdown has given up on it.
  auto worker = Worker::create(dir / "Store/state.json", 1024, [gate](const std::string& s) -> Result<std::string> {
                  gate->pass();
                  return s;
                }).value();
  ASSERT_TRUE(worker.submit("slow"));
  ASSERT_TRUE(testing::wait_for([&] { return gate->reached(1); }));
  // The gate stays closed throughout, so the 50 ms are certain to run out. Opening it before this
  // call could let the write end in time, and there would be no failure to check.
  auto failure = worker.shutdown(std::chrono::steady_clock::now() + 50ms);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->stage, PersistenceStage::Deadline);
  // The thread still draining says more than the flush that timed out before it.
  EXPECT_EQ(failure->message, kStillDraining);
  gate->release();
  // The writer still finishes what it took.
  EXPECT_TRUE(testing::wait_for([&] { return stored(dir / "Store", "state.json") == "slow"; }));
}

TEST(PersistenceWorker, SubmitAndFlushRefusals) {
  testing::TempDir dir;
  auto worker = Worker::create(dir / "Store/state.json", 1024, plain()).value();
  // Revision 0 stands for no submission and needs no waiting, so even a deadline of this very
  // instant succeeds.
  EXPECT_EQ(worker.flush(std::chrono::steady_clock::now()).value(), 0u);  // nothing submitted
  EXPECT_EQ(worker.shutdown(std::chrono::steady_clock::now() + 2s), std::nullopt);

  // A bare filename names no directory to open as a store, and the byte 0xFF cannot occur in
  // UTF-8. Both are refused at creation, before there is a snapshot to lose.
  EXPECT_EQ(Worker::create("state.json", 1024, plain()).error().message, kNeedsParent);
  EXPECT_EQ(Worker::create(dir / "Store/\xff.json", 1024, plain()).error().message, kNeedsSafeFilename);

  // A destination whose name is not UTF-8 fails every write.
  auto store = private_storage::PrivateStore::open(dir / "Other", 1024).value();
  // Unlike create, start accepts the name here, so the refusal comes with the first write and
  // reaches the caller through flush.
  auto unsafe = Worker::start(dir / "Other/\xfe.json", std::move(store), plain()).value();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(unsafe.submit("x"));
  auto result = unsafe.flush(std::chrono::steady_clock::now() + 10s);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kUnsafeFilename);
  EXPECT_EQ(result.error().stage, PersistenceStage::Commit);
  EXPECT_EQ(result.error().kind, IoErrorKind::invalid_input);
  // The byte 0xFE appears as EF BF BD, the UTF-8 form of the replacement character U+FFFD, which
  // keeps the message valid text.
  EXPECT_EQ(result.error().text(), dir / "Other/\xEF\xBF\xBD.json" + ": Commit for draft 1: Unsafe private filename.");
}

TEST(WorkerHandle, FlushGivesTargetAndCommittedAndReturnsAtOnceWithNothingNew) {
  testing::TempDir dir;
  auto handle = WorkerHandle<std::string>::adopt(Worker::create(dir / "Store/state.json", 1024, plain()).value());
  ASSERT_TRUE(handle.submit("one"));
  ASSERT_TRUE(handle.submit("two"));
  // Both numbers are 2 whether "one" was written or was replaced by "two" before the writer took
  // it.
  EXPECT_EQ(handle.flush(std::chrono::steady_clock::now() + 5s).value(), (FlushReceipt{2, 2}));
  // Nothing new: an instant that has already passed still confirms.
  EXPECT_EQ(handle.flush(std::chrono::steady_clock::now() - 1s).value(), (FlushReceipt{2, 2}));
}

TEST(WorkerHandle, OnlyTheLastHandleReleasesAndAWriterSleepingFiveSecondsIsLeftDraining) {
  testing::TempDir dir;
  auto handle = WorkerHandle<std::string>::adopt(
      Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
        if (s == "slow") std::this_thread::sleep_for(5s);
        return s;
      }).value());
  auto extra = handle.clone();
  EXPECT_EQ(handle.handles(), 2);
  ASSERT_TRUE(extra.submit("slow"));
  extra.reset();  // not the last: returns at once and the worker keeps running
  // The last release must find "slow" already in the encoder. Otherwise "later" could replace it
  // and the drain would end at once.
  ASSERT_TRUE(testing::wait_for([&] { return handle.status().in_flight == 1u; }));
  EXPECT_TRUE(handle.submit("later"));

  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  handle.reset();
  auto took = std::chrono::steady_clock::now() - started;
  std::string err = ::testing::internal::GetCapturedStderr();
  // The 5 second sleep outlasts the drain deadline, so the release waits that long and then gives
  // up. The bound of 4 seconds shows that it did not wait for the writer to wake.
  EXPECT_GE(took, kReleaseDrainDeadline);
  EXPECT_LT(took, 4s);
  EXPECT_NE(err.find(std::string(kShutdownReport)), std::string::npos) << err;
  EXPECT_NE(err.find(std::string(kStillDraining)), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Whether a thread of this process carries `name` as the OS keeps it (its first 15 bytes).
bool thread_named(std::string_view name) {
  // The full name would not match a longer one: "halvo-draft-close" has 17 bytes and is kept as
  // "halvo-draft-clo".
  const std::string kept(name.substr(0, kMaxOsThreadNameBytes));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end during the walk. Its comm then cannot be read, getline fails and the entry
    // is passed over.
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == kept) return true;
  }
  return false;
}

TEST(WorkerHandle, TheLastReleaseOnAThreadThatMustNotBlockIsHandedOffToAThreadOfItsName) {
  struct Case {
    std::optional<std::string_view> release_thread;  // none: the handle's default
    std::string_view expected;
  };
  const Case cases[] = {{std::nullopt, "halvo-draft-close"}, {"halvo-symbols-storage-close", "halvo-symbols-storage-close"}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The mark set below is thread-local and has no call here to undo it, so each case gets its
    // own thread and the test's main thread can still block on a release.
    std::thread main_like([&] {
      forbid_blocking_release();
      auto gate = std::make_shared<Gate>();
      auto worker = Worker::create(dir / "Store/state.json", 1024, [gate](const std::string& s) -> Result<std::string> {
                      gate->pass();
                      return s;
                    }).value();
      auto handle = c.release_thread ? WorkerHandle<std::string>::adopt(std::move(worker), *c.release_thread)
                                     : WorkerHandle<std::string>::adopt(std::move(worker));
      ASSERT_TRUE(handle.submit("kept"));
      ASSERT_TRUE(testing::wait_for([&] { return gate->reached(1); }));
      auto started = std::chrono::steady_clock::now();
      handle.reset();
      // With the gate closed, a release on this thread would have waited out the drain deadline.
      // Returning within half a second shows that it was handed off.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
      // The release waits for the write held at the gate, on its own thread.
      EXPECT_TRUE(testing::wait_for([&] { return thread_named(c.expected); })) << c.expected;
      gate->release();
    });
    main_like.join();
    // The releasing thread is detached and cannot be joined, so this wait is what puts its end
    // before the read below and the removal of the directory.
    EXPECT_TRUE(await_handed_off_releases(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(stored(dir / "Store", "state.json"), "kept");
  }
}

TEST(SnapshotRecords, AssignmentsAndSymbolsPreferencesAreWrittenCompactInKeyOrder) {
  EXPECT_EQ(encode_assignments({}).value(), "{}");
  // Given with "b" first; the map's own ordering puts "a" first in the output.
  AssignmentMap map{{"b", {"o2", "p2"}}, {"a", {"o1", "p1"}}};
  EXPECT_EQ(encode_assignments(map).value(), R"({"a":{"owner":"o1","project":"p1"},"b":{"owner":"o2","project":"p2"}})");
  // The schema version is left at its default, which is the 1 in the expected text.
  SavedPreferences saved;
  saved.preferences.category = "smileys";
  saved.preferences.tone = 3;
  saved.preferences.recent = {"x"};
  EXPECT_EQ(encode_saved_preferences(saved).value(),
            R"({"schema_version":1,"preferences":{"category":"smileys","tone":3,"recent":["x"]}})");
}

}  // namespace
}  // namespace halvo::persistence
