#include "ui/terminal/pump_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace halvo::terminal {
namespace {
namespace pump_signal_test {

bool woken(glaze::OneShotReceiver<bool>& receiver) {
  auto outcome = receiver.try_receive();
  return outcome && *outcome && **outcome;
}

// The pump sleeps between wake-ups and must never lose one: a wake-up that comes while it is
// busy is kept for its next wait, several in a row count once, and a signal that goes ends the
// wait rather than leaving the pump asleep for good.
TEST(PumpSignal, KeepsAWakeUpForTheNextWaitAndEndsTheWaitWhenItGoes) {
  auto signal = std::make_shared<PumpSignal>();
  auto first = signal->next();
  EXPECT_TRUE(woken(first)) << "the first wait pumps once for replies that came before it";

  auto waiting = signal->next();
  EXPECT_FALSE(waiting.try_receive());
  std::thread([signal] { signal->wake(); }).join();
  EXPECT_TRUE(woken(waiting)) << "a wake-up from the client thread completes the wait";

  signal->wake();  // while the pump is busy
  signal->wake();
  auto kept = signal->next();
  EXPECT_TRUE(woken(kept));
  auto after = signal->next();
  EXPECT_FALSE(after.try_receive()) << "two wake-ups while busy give one pump, not two";

  signal.reset();
  auto outcome = after.try_receive();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome) << "the panel went: the wait ends cancelled";
}

}  // namespace pump_signal_test
}  // namespace
}  // namespace halvo::terminal
