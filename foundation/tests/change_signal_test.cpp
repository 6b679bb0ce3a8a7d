/*
 * Checks that a ChangeSignal counts bumps and calls back the waiters registered with it, without
 * keeping those waiters alive. Each waiter adds to an atomic counter that the test also holds, so
 * wake-ups can still be counted after the waiter is gone. The second test fills the signal to its
 * limit and frees one place by dropping a waiter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/change_signal.h"

namespace halvo {
namespace {
namespace change_signal_test {

std::shared_ptr<ChangeWaiter> counting(std::shared_ptr<std::atomic<int>> wakes) {
  auto waiter = std::make_shared<ChangeWaiter>();
  waiter->set([wakes] { ++*wakes; });
  return waiter;
}

TEST(ChangeSignal, BumpsFromAnyThreadWakeTheLiveWaitersOnly) {
  ChangeSignal signal;
  auto kept_wakes = std::make_shared<std::atomic<int>>(0);
  auto dropped_wakes = std::make_shared<std::atomic<int>>(0);
  auto kept = counting(kept_wakes);
  auto dropped = counting(dropped_wakes);
  ASSERT_TRUE(signal.add_waiter(kept));
  ASSERT_TRUE(signal.add_waiter(kept));  // once is enough: no second wake per bump
  ASSERT_TRUE(signal.add_waiter(dropped));
  // Joining before the checks means that the bump and its callbacks have finished, so the counts
  // are exact.
  std::thread([&] { signal.bump(); }).join();
  EXPECT_EQ(signal.load(), 1u);
  EXPECT_EQ(*kept_wakes, 1);
  EXPECT_EQ(*dropped_wakes, 1);
  // This drops the last reference outside the signal, so the next bump must find that waiter gone.
  dropped.reset();
  signal.bump();
  EXPECT_EQ(*kept_wakes, 2);
  EXPECT_EQ(*dropped_wakes, 1);
  // Closing wakes once more, without moving the counter.
  signal.close();
  EXPECT_TRUE(signal.closed());
  EXPECT_EQ(signal.load(), 2u);
  EXPECT_EQ(*kept_wakes, 3);
}

TEST(ChangeSignal, WaitersAreBoundedAndAGoneOneFreesItsPlace) {
  ChangeSignal signal;
  auto wakes = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<ChangeWaiter>> waiters;
  for (std::size_t i = 0; i < ChangeSignal::kMaxWaiters; ++i) {
    waiters.push_back(counting(wakes));
    ASSERT_TRUE(signal.add_waiter(waiters.back())) << i;
  }
  auto one_more = counting(wakes);
  EXPECT_FALSE(signal.add_waiter(one_more));
  waiters.pop_back();
  EXPECT_TRUE(signal.add_waiter(one_more));
  signal.bump();
  // One waiter left and one took its place, so the live count is again the limit, with one wake
  // each.
  EXPECT_EQ(*wakes, static_cast<int>(ChangeSignal::kMaxWaiters));
}

}  // namespace change_signal_test
}  // namespace
}  // namespace halvo
