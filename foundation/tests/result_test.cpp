/*
 * Checks error propagation through Result, the 64-bit counter at its upper end, and the mutex that
 * remembers a failed holder. The Result cases chain two small functions so that an error from the
 * inner one has to pass through the outer one.
 */
#include "foundation/result.h"

#include <gtest/gtest.h>

#include "foundation/counter.h"

namespace halvo {
namespace {
namespace result_test {

Result<int> half(int value) {
  if (value % 2) return fail("The value is odd.");
  return value / 2;
}

// Either step can end the function early with its error: 8 gives 4 and then 2, while 6 gives 3,
// which the second step refuses as odd.
Result<int> quarter(int value) {
  int once = HALVO_TRY(half(value));
  return HALVO_TRY(half(once));
}

TEST(Result, TryPropagatesTheFirstErrorAndDescribesTheChain) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  Error error = odd.error();
  // Each context wraps what is there already, so the one added last is described first.
  error.with_context("Failed to divide.").with_context("Failed to plan.");
  EXPECT_EQ(error.describe(), "Failed to plan. Caused by: Failed to divide. Caused by: The value is odd.");
}

TEST(Counter64, FailsInsteadOfWrapping) {
  Counter64 counter("identity space", UINT64_MAX - 1);
  EXPECT_EQ(counter.next().value(), UINT64_MAX - 1);
  EXPECT_EQ(counter.next().value(), UINT64_MAX);
  auto exhausted = counter.next();
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "identity space exhausted");
}

}  // namespace result_test
}  // namespace
}  // namespace halvo

#include <stdexcept>
#include <thread>

#include "foundation/poisonable_mutex.h"

namespace halvo {
namespace {
namespace result_test {

TEST(PoisonableMutex, AFailedHolderPoisonsTheLock) {
  PoisonableMutex mutex;
  // The guard is a temporary and releases the lock at the end of this statement; otherwise the
  // next lock would wait for it.
  EXPECT_FALSE(mutex.lock().poisoned());
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned());
  // Starts as true, so a false below can only come from the other thread's attempt.
  bool taken = true;
  std::thread other([&] { taken = mutex.try_lock().has_value(); });  // held by `guard`
  other.join();
  EXPECT_FALSE(taken);
  guard.clear_poison();
  EXPECT_FALSE(guard.poisoned());
}

TEST(PoisonableMutex, ExplicitPoisonAndTryLock) {
  PoisonableMutex mutex;
  {
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    held->poison();
  }
  EXPECT_TRUE(mutex.poisoned());
}

}  // namespace result_test
}  // namespace
}  // namespace halvo
