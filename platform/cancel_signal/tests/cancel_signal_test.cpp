/*
 * Checks that a cancel stays set once given, and that a single cancel releases blocked waiters as
 * well as running a registered callback. The first test stays on one thread and tells a remembered
 * cancel from a time-out by the clock; the second shares atomic counters between two waiting
 * threads and the test thread.
 */
#include "platform/cancel_signal/cancel_signal.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait_for.h"

namespace halvo {
namespace {

using namespace std::chrono_literals;

TEST(CancelSignalTest, ACancelBeforeAnyWaitIsStillSeen) {
  auto signal = CancelSignal::make();
  EXPECT_FALSE(signal->is_cancelled());
  EXPECT_FALSE(signal->wait_for(1ms));
  signal->cancel();
  EXPECT_TRUE(signal->is_cancelled());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(signal->wait_for(60s));
  signal->wait();
  // 30s lies well under the 60s time-out, so passing means wait_for returned on the flag and not
  // on expiry.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  signal->cancel();  // twice: still set
  EXPECT_TRUE(signal->is_cancelled());
}

TEST(CancelSignalTest, OneCancelWakesTwoWaitersAndTheRegisteredWakeUps) {
  auto signal = CancelSignal::make();
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  auto waiter = [&](bool timed) {
    ++waiting;
    if (timed)
      EXPECT_TRUE(signal->wait_for(120s));
    else
      signal->wait();
    ++woken;
  };
  std::atomic<int> wakes{0};
  auto registration = signal->on_cancel([&] { ++wakes; });
  std::thread first(waiter, true);
  std::thread second(waiter, false);
  // The counter rises just before a thread waits, so reaching 2 does not prove both are already
  // blocked.
  ASSERT_TRUE(testing::wait_for([&] { return waiting.load() == 2; }));
  EXPECT_EQ(woken.load(), 0);
  signal->cancel();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(wakes.load(), 1);
  signal->cancel();  // wakes again
  EXPECT_EQ(wakes.load(), 2);
  registration.reset();
  signal->cancel();
  EXPECT_EQ(wakes.load(), 2);
}

}  // namespace
}  // namespace halvo
