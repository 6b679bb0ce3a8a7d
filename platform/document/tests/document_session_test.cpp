// Document sessions with their real writer threads: a burst of edits is written once, after the
// quiet period, as one rename; a flush saves at once and reports the writer's own failure;
// ending a session writes what is pending.

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/document/document_session.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::document {
namespace {
namespace document_session_test {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Counts the renames into a folder, and when the last one came.
struct RenameWatch {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int count = 0;
  Clock::time_point last{};
  explicit RenameWatch(const std::string& dir) { ::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO); }
  ~RenameWatch() { ::close(fd); }
  void drain() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->mask & IN_MOVED_TO) {
          ++count;
          last = Clock::now();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
};

TEST(DocumentSession, TwentyEditsAreWrittenOnceAfterTheQuietPeriod) {
  testing::TempDir dir;
  const auto path = dir.write("note.md", "start", 0600);
  auto session = open_writable_document(path);
  ASSERT_TRUE(session) << session.error().display();
  RenameWatch watch(dir.path());
  const auto& s = **session;
  Clock::time_point last_edit;
  for (int i = 1; i <= 20; ++i) {
    // Taken before the submit: the quiet period cannot start earlier, however late this thread
    // runs after the submit returns.
    last_edit = Clock::now();
    ASSERT_FALSE((*session)->submit(s.generation(), text("start " + std::to_string(i))));
    std::this_thread::sleep_for(100ms);
    watch.drain();
    EXPECT_EQ(watch.count, 0) << "saved during the burst, after edit " << i;
  }
  ASSERT_TRUE(testing::wait_for([&] { return (*session)->snapshot().saved_revision == 20; }));
  watch.drain();
  EXPECT_EQ(watch.count, 1);
  EXPECT_GE(watch.last - last_edit, 900ms);
  EXPECT_EQ(slurp(path), "start 20");
  const auto snap = (*session)->snapshot();
  EXPECT_EQ(snap.superseded_requests, 19u);
  EXPECT_FALSE(snap.unsaved);
  EXPECT_EQ(snap.failures, 0u);
}

TEST(DocumentSession, AFlushSavesNowAndReportsTheWritersOwnConflict) {
  testing::TempDir dir;
  const auto path = dir.write("doc.txt", "base");
  auto session = open_writable_document(path);
  ASSERT_TRUE(session);
  auto& s = **session;
  // Nothing written since the open: a record made from the session.
  auto idle = s.flush(s.generation(), Clock::now() + 5s);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->written);
  EXPECT_FALSE(idle->saved_at);
  ASSERT_FALSE(s.submit(s.generation(), text("mine")));
  auto saved = s.flush(s.generation(), Clock::now() + 5s);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->saved_revision, 1u);
  EXPECT_EQ(slurp(path), "mine");
  std::ofstream(path, std::ios::app) << "x";
  ASSERT_FALSE(s.submit(s.generation(), text("mine again")));
  auto refused = s.flush(s.generation(), Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), path + ": Conflict for revision 2: " + std::string(kChangedOutside));
  // A flush after the failure queues the text again and fails the same way.
  auto again = s.flush(s.generation(), Clock::now() + 5s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().stage, SaveStage::Conflict);
  EXPECT_EQ(slurp(path), "minex");
  EXPECT_EQ(s.snapshot().failures, 2u);
  // A past deadline while unsaved fails at once; another generation is stale.
  EXPECT_EQ(s.flush(s.generation(), Clock::now() - 1s).error().message, kFlushDeadlinePassed);
  Uuid other = *Uuid::random_v4();
  EXPECT_EQ(s.flush(other, Clock::now() + 1s).error().stage, SaveStage::StaleToken);
  EXPECT_EQ(s.submit(other, text("x"))->message, kStaleGeneration);
}

TEST(DocumentSession, EndingASessionWritesWhatIsPending) {
  testing::TempDir dir;
  const auto path = dir.write("doc.txt", "base");
  {
    auto session = open_writable_document(path);
    ASSERT_TRUE(session);
    ASSERT_FALSE((*session)->submit((*session)->generation(), text("last words")));
    close_document_session(std::move(*session));
  }
  ASSERT_TRUE(testing::wait_for([&] { return slurp(path) == "last words"; }));
}

}  // namespace document_session_test
}  // namespace
}  // namespace halvo::document
