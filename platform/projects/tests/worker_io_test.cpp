/*
 * Exercises the event queue between a run and its bridge, and the line protocol over real pipes.
 * The queue test fills the queue, shows that one more event waits until another is taken, and then
 * cancels. The line test uses a fresh pipe for each of three cases: lines at the limit and bad
 * JSON, an overlong line, and the end of output.
 */
#include "platform/projects/worker_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "foundation/private_file.h"

namespace halvo::projects::worker_io {
namespace {
namespace worker_io_test {

// A JSON string line of exactly `bytes` bytes (quotes included).
json::Value text_of_bytes(std::size_t bytes) { return json::Value(std::string(bytes - 2, 'x')); }

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
};

TEST(WorkerLines, EventQueueWaitsAndCancels) {
  RunContext context;
  for (std::size_t i = 0; i < kMaxPendingEvents; ++i)
    ASSERT_TRUE(emit_event(context, json::Value::object({{"kind", "delta"}})));
  std::atomic<bool> queued{false};
  std::thread producer([&] {
    // Set before the call, so the waiting event is stamped true while the 32 queued earlier carry
    // false.
    context.dispatched = true;
    queued = emit_event(context, json::Value::object({{"kind", "completed"}})).has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(queued);  // the 33rd waits for the bridge
  ASSERT_TRUE(take_event(context, std::chrono::seconds(5)).has_value());
  producer.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(context.events.back().find("dispatched")->as_bool(), true);
  context.cancel = true;
  // One event was taken and one added, so the queue is full again; cancelling makes the call
  // return instead of waiting.
  EXPECT_EQ(emit_event(context, json::Value::object({{"kind", "delta"}})).error().message, "cancelled");
}

TEST(WorkerLines, LineLimitsBothWays) {
  {
    Pipe pipe;
    OutputReader reader(std::move(pipe.read));
    // Writes on its own thread, since a line longer than the pipe's buffer blocks until the reader
    // drains it.
    std::thread writer([&] {
      ASSERT_TRUE(send_line(pipe.write.get(), text_of_bytes(kMaxLineBytes)));
      EXPECT_EQ(send_line(pipe.write.get(), text_of_bytes(kMaxLineBytes + 1)).error().message, "request_too_large");
      // The refused line above wrote nothing, so this event is the next thing the reader sees.
      ASSERT_TRUE(write_all(pipe.write.get(), std::string("{\"type\":\"event\"}\nnot json\n")));
    });
    auto first = reader.next(std::chrono::seconds(10));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->as_string().size(), kMaxLineBytes - 2);
    auto second = reader.next(std::chrono::seconds(10));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->find("type")->as_string(), "event");
    auto third = reader.next(std::chrono::seconds(10));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->error().message, "invalid_runtime_response");
    writer.join();
  }
  {
    Pipe pipe;
    OutputReader reader(std::move(pipe.read));
    // Two quotes and kMaxLineBytes - 1 letters make one byte more than the limit; written raw
    // because send_line would refuse it.
    std::thread writer([&] {
      (void)write_all(pipe.write.get(), "\"" + std::string(kMaxLineBytes - 1, 'y') + "\"\n");
    });
    auto over = reader.next(std::chrono::seconds(10));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->error().message, "response_too_large");
    writer.join();
  }
  {
    Pipe pipe;
    OutputReader reader(std::move(pipe.read));
    pipe.write.reset();
    auto ended = reader.next(std::chrono::seconds(10));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error().message, "runtime_ended");
  }
}

}  // namespace worker_io_test
}  // namespace
}  // namespace halvo::projects::worker_io
