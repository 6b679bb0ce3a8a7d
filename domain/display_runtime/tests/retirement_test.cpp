/*
 * Checks what `retire_final` returns for a runtime that never started, one that records no
 * outcome, a thread that outlives the deadline, a recorded failure and a body that throws. Each
 * case has its own `RuntimeControl`, whose state is set by the test or by the control thread's
 * body, and the error is compared with the exact text.
 */
#include "domain/display_runtime/retirement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace halvo::display_runtime {
namespace {
namespace retirement_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DisplayRetirement, ARuntimeThatNeverStartedIsRetiredAtOnceOnceItsStopIsRequested) {
  RuntimeControl control;
  control.request_stop();
  auto started = Clock::now();
  EXPECT_TRUE(retire_final(control, Clock::now() + kRetirementDeadline));
  EXPECT_LT(Clock::now() - started, 1s);
}

TEST(DisplayRetirement, UnrecordedOutcomeAndALingeringThreadFailAtTheDeadline) {
  RuntimeControl silent;
  // Phase 2 counts as started, so the missing outcome has to be waited for until the full 300 ms
  // have passed.
  silent.set_phase(2);
  silent.request_stop();
  auto started = Clock::now();
  auto retired = retire_final(silent, Clock::now() + 300ms);
  EXPECT_GE(Clock::now() - started, 300ms);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), kUnconfirmedAtDeadline);

  RuntimeControl lingering;
  std::atomic<bool> leave{false};
  // The outcome is there at once, but the body loops until `leave` is set, so it is the thread's
  // exit that misses the deadline.
  lingering.start_control_thread([&] {
    lingering.set_phase(4);
    lingering.record_outcome(std::nullopt);
    while (!leave.load()) std::this_thread::sleep_for(5ms);
  });
  retired = retire_final(lingering, Clock::now() + 300ms);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), kThreadExitUnconfirmed);
  leave.store(true);
  // Once it has exited, a later retirement joins it.
  EXPECT_TRUE(retire_final(lingering, Clock::now() + kRetirementDeadline));
}

TEST(DisplayRetirement, ARecordedFailureIsReturnedEvenWhenTheThreadExitsAndAPanicIsNamed) {
  RuntimeControl failing;
  failing.start_control_thread([&] { failing.record_outcome(std::string("helper refused to close views")); });
  auto retired = retire_final(failing, Clock::now() + kRetirementDeadline);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), "helper refused to close views");

  RuntimeControl panicking;
  panicking.start_control_thread([&] {
    panicking.record_outcome(std::nullopt);
    // An int is not a std::exception, so this also covers bodies that throw some other type.
    throw 1;
  });
  retired = retire_final(panicking, Clock::now() + kRetirementDeadline);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), kThreadPanicked);
}

}  // namespace retirement_test
}  // namespace
}  // namespace halvo::display_runtime
