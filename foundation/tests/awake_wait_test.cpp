#include "foundation/awake_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/unique_fd.h"

namespace {
namespace awake_wait_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pipe {
  halvo::UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// An answer there already, one that comes while the waiter is awake, and a writer gone (the
// caller's own read then reports the end) all end the wait with "readable".
TEST(AwakeWait, AnAnswerOrAClosedPeerEndsTheWait) {
  for (int way = 0; way < 3; ++way) {
    Pipe pipe;
    std::thread writer;
    if (way == 0) { ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1); }
    if (way == 1)
      writer = std::thread([&] {
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(::write(pipe.write.get(), "x", 1), 1);
      });
    if (way == 2) pipe.write.reset();
    EXPECT_TRUE(halvo::wait_awake_until_readable(pipe.read.get(), Clock::now() + 60s)) << way;
    if (writer.joinable()) writer.join();
  }
}

// Without an answer the wait gives up at its end, not before, and the caller sleeps on.
TEST(AwakeWait, WithoutAnAnswerItGivesUpAtItsEnd) {
  Pipe pipe;
  const auto until = Clock::now() + 2ms;
  EXPECT_FALSE(halvo::wait_awake_until_readable(pipe.read.get(), until));
  EXPECT_GE(Clock::now(), until);
}

}  // namespace awake_wait_test
}  // namespace
