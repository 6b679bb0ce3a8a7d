// A connection's outgoing lines: a reply written inline while the writer is idle, and queued
// behind whatever is being written otherwise, so that lines never interleave or reorder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jux/tolv/connection.h"

namespace jux::tolv {
namespace {

using namespace std::chrono_literals;

TEST(TolvOutgoingQueue, WritesInlineWhenIdleAndQueuesBehindAWriteInProgress) {
  OutgoingQueue queue;
  std::mutex lock;
  std::vector<std::string> written;
  auto record = [&](std::string_view line) {
    std::lock_guard guard(lock);
    written.emplace_back(line);
    return true;
  };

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

}  // namespace
}  // namespace jux::tolv
