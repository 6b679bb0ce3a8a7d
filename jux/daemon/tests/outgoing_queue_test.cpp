// A connection's outgoing lines: a reply written inline while the writer is idle, and queued
// behind whatever is being written otherwise, so that lines never interleave or reorder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jux/tolv/connection.h"

namespace jux::tolv {
namespace {
namespace outgoing_queue_test {

using namespace std::chrono_literals;

// A queue and what reached its socket, in order, from whichever thread wrote it.
class TolvOutgoingQueue : public ::testing::Test {
 protected:
  OutgoingQueue queue;
  std::mutex lock;
  std::vector<std::string> written;
  std::function<bool(std::string_view)> record = [this](std::string_view line) {
    std::lock_guard guard(lock);
    written.emplace_back(line);
    return true;
  };
};

TEST_F(TolvOutgoingQueue, WritesInlineWhenIdleAndQueuesBehindAWriteInProgress) {
  // Idle: the reply goes out on the calling thread, and counts as written.
  EXPECT_TRUE(queue.push_or_write("first", record));
  EXPECT_TRUE(queue.wait_written(0ms));
  ASSERT_EQ(written, std::vector<std::string>{"first"});

  // An event waits in the queue: the next reply is queued behind it, not written ahead of it.
  queue.push_event("event", "lag");
  EXPECT_TRUE(queue.push_or_write("second", record));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_FALSE(queue.wait_written(0ms));

  // The writer drains both, in order; while it writes one, an inline reply waits its turn.
  std::atomic<bool> in_write{false}, release{false};
  std::thread writer([&] {
    while (auto line = queue.pop()) {
      in_write = true;
      while (!release) std::this_thread::sleep_for(1ms);
      record(*line);
      queue.mark_written();
    }
  });
  while (!in_write) std::this_thread::sleep_for(1ms);
  std::thread replier([&] { EXPECT_TRUE(queue.push_or_write("third", record)); });
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(written.size(), 1u) << "a line was written while another was being written";
  }
  release = true;
  replier.join();
  EXPECT_TRUE(queue.wait_written(5s));
  queue.close();
  writer.join();
  EXPECT_EQ(written, (std::vector<std::string>{"first", "event", "second", "third"}));

  // Closed: nothing more is taken.
  EXPECT_FALSE(queue.push_or_write("late", record));
  EXPECT_EQ(written.size(), 4u);
}

TEST_F(TolvOutgoingQueue, KeptRepliesGoOutWithTheNextReplyAndNeverAfterALaterLine) {
  // Kept replies wait, unwritten, and then go out ahead of the next reply in one write.
  EXPECT_TRUE(queue.hold("a\n"));
  EXPECT_TRUE(queue.hold("b\n"));
  EXPECT_EQ(queue.held_bytes(), 4u);
  EXPECT_FALSE(queue.wait_written(0ms));
  EXPECT_TRUE(queue.push_or_write("c\n", record));
  EXPECT_EQ(queue.held_bytes(), 0u);
  EXPECT_TRUE(queue.wait_written(0ms));
  ASSERT_EQ(written, std::vector<std::string>{"a\nb\nc\n"});

  // An event queued behind a kept reply wakes the writer, which writes the reply first; the next
  // reply then queues behind them rather than overtaking them inline.
  std::thread writer([&] {
    while (auto line = queue.pop()) {
      record(*line);
      queue.mark_written();
    }
  });
  EXPECT_TRUE(queue.hold("d\n"));
  queue.push_event("event\n", "lag\n");
  EXPECT_TRUE(queue.push_or_write("e\n", record));
  EXPECT_TRUE(queue.wait_written(5s));

  // A kept reply released without a next one is written by the writer.
  EXPECT_TRUE(queue.hold("f\n"));
  queue.release_held();
  EXPECT_TRUE(queue.wait_written(5s));
  queue.close();
  writer.join();
  EXPECT_EQ(written, (std::vector<std::string>{"a\nb\nc\n", "d\n", "event\n", "e\n", "f\n"}));
  EXPECT_FALSE(queue.hold("late\n"));
}

}  // namespace outgoing_queue_test
}  // namespace
}  // namespace jux::tolv
