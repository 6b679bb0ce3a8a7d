// The readiness loop: timers never early and in deadline order, sources removable from inside
// callbacks, and a stop asked for before `run` ends it before the first wait.

#include "glaze/platform/linux/event_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "glaze/platform/linux/channel.h"

namespace glaze::linux_platform {
namespace {
namespace event_loop_test {

using namespace std::chrono_literals;

TEST(LinuxPlatformEventLoopTimers, RunInDeadlineOrderAndNeverEarly) {
  auto loop = std::move(*EventLoop::create());
  std::vector<int> order;
  Instant start = std::chrono::steady_clock::now();
  for (int ms : {30, 10, 20}) {
    Instant deadline = start + std::chrono::milliseconds(ms);
    ASSERT_TRUE(loop->add_timer(deadline, [&, ms, deadline](Instant) -> std::optional<Instant> {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline);
      order.push_back(ms);
      if (order.size() == 3) loop->stop_signal()->stop();
      return std::nullopt;
    }));
  }
  ASSERT_TRUE(loop->run());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(loop->timer_count(), 0u);
}

TEST(LinuxPlatformEventLoopTimers, RearmedTimerKeepsTickingAndRemovedTimerStops) {
  auto loop = std::move(*EventLoop::create());
  int ticks = 0;
  TimerId id = *loop->add_timer(std::chrono::steady_clock::now(), [&](Instant deadline) -> std::optional<Instant> {
    if (++ticks == 3) loop->stop_signal()->stop();
    return deadline + 1ms;
  });
  ASSERT_TRUE(loop->run());
  EXPECT_EQ(ticks, 3);
  loop->remove_timer(id);
  EXPECT_EQ(loop->timer_count(), 0u);
}

// Input that asks for a frame (a timer due at once) is answered before the loop waits again,
// and a timer that re-arms itself for now still runs once per wait.
TEST(LinuxPlatformEventLoopTimers, TimerMadeDueBySourceRunsBeforeTheNextWait) {
  auto loop = std::move(*EventLoop::create());
  auto [sender, receiver] = std::move(*Channel<int>::create());
  int frames = 0;
  ASSERT_TRUE(loop->add_fd(receiver.fd(), [&]() -> halvo::Result<SourceAction> {
    receiver.reset_counter();
    (void)receiver.take_all();
    EXPECT_TRUE(loop->add_timer(std::chrono::steady_clock::now(), [&](Instant deadline) -> std::optional<Instant> {
      ++frames;
      return deadline;
    }));
    return SourceAction::Keep;
  }));
  EXPECT_FALSE(sender.send(1).has_value());
  ASSERT_TRUE(loop->dispatch(std::nullopt));
  EXPECT_EQ(frames, 1);
  // Nothing else is ready: the due timer ends the wait at once, and runs once.
  ASSERT_TRUE(loop->dispatch(std::chrono::seconds(30)));
  EXPECT_EQ(frames, 2);
}

TEST(LinuxPlatformEventLoopStop, StopBeforeRunEndsWithoutWaiting) {
  auto loop = std::move(*EventLoop::create());
  loop->stop_signal()->stop();
  // Nothing is registered: a wait would block forever.
  EXPECT_TRUE(loop->run());
}

TEST(LinuxPlatformEventLoopSources, ChannelWakesLoopAndCallbackErrorEndsRun) {
  auto loop = std::move(*EventLoop::create());
  auto [sender, receiver] = std::move(*Channel<int>::create());
  std::vector<int> seen;
  ASSERT_TRUE(loop->add_fd(receiver.fd(), [&]() -> halvo::Result<SourceAction> {
    receiver.reset_counter();
    for (int value : receiver.take_all()) seen.push_back(value);
    if (seen.size() >= 3) return halvo::fail("enough");
    return SourceAction::Keep;
  }));
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sender.send(i).has_value());
  });
  producer.join();
  auto ran = loop->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "enough");
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(LinuxPlatformEventLoopSources, SendAfterReceiverGoneHandsItemBack) {
  auto channel = std::move(*Channel<int>::create());
  { auto receiver = std::move(channel.second); }
  auto back = channel.first.send(7);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, 7);
}

}  // namespace event_loop_test
}  // namespace
}  // namespace glaze::linux_platform
