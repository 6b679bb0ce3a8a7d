#include "foundation/bounded_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halvo::channel {
namespace {
namespace bounded_channel_test {

TEST(BoundedChannel, RefusesWhenFullAndWhenTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, kFullChannel);
  EXPECT_EQ(full.error().value, 3);
  EXPECT_EQ(rx.try_recv(), 1);
  { auto gone = std::move(rx); }
  auto closed = tx.send(4);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), 4);
}

// Each side sleeps until the other acts: a receiver until an item comes, a sender on a full
// queue until the receiver takes one. A wake-up lost on either side hangs the waiting thread.
TEST(BoundedChannel, WakesAWaitingReceiverAndASenderWaitingForRoom) {
  using namespace std::chrono_literals;
  auto [tx, rx] = make_channel<int>(1);
  std::thread receiver([&rx] {
    for (int expected = 1; expected <= 200; ++expected) {
      auto item = rx.recv_until(std::chrono::steady_clock::now() + 30s);
      ASSERT_EQ(item, expected);
    }
  });
  // The queue holds one: most of these wait in send() for the receiver to take the last.
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(tx.send(i));
  receiver.join();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

// A waker ends a wait without an item and without an end; the wait after it waits again, and
// an item queued meanwhile is still taken. Once the receiver is gone, waking does nothing.
TEST(BoundedChannel, AWakerEndsOneWaitWithoutAnItem) {
  auto [tx, rx] = make_channel<int>(2);
  const auto waker = rx.waker();
  std::thread other([&] { waker.wake(); });
  bool ended = true;
  EXPECT_EQ(rx.recv(&ended), std::nullopt);
  EXPECT_FALSE(ended);
  other.join();
  EXPECT_TRUE(tx.try_send(7));
  EXPECT_EQ(rx.recv(&ended), 7);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1), &ended), std::nullopt);
  EXPECT_FALSE(ended);
  { auto gone = std::move(rx); }
  waker.wake();
}

}  // namespace bounded_channel_test
}  // namespace
}  // namespace halvo::channel
