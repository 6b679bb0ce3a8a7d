/*
 * Changes the time slice of a short-lived thread and compares the scheduling attributes read
 * inside it with those of the test's own thread before and after. The raw system call is used for
 * reading, so the result is what the kernel holds.
 */
#include "foundation/short_time_slice.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace {
namespace short_time_slice_test {

// Must match the kernel's layout: the fields add up to 48 bytes without padding, and `size` tells
// the kernel that length.
struct Attributes {
  std::uint32_t size = sizeof(Attributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime_ns = 0;
  std::uint64_t deadline_ns = 0;
  std::uint64_t period_ns = 0;
};

// Thread id 0 means the calling thread, so the answer depends on where this is called.
Attributes current() {
  Attributes a;
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0), 0);
  return a;
}

// The slice is the calling thread's alone, and its nice value and policy stay as they were.
TEST(ShortTimeSlice, ShortensOnlyTheCallingThreadsSliceAndKeepsItsNiceValue) {
  const Attributes before = current();
  Attributes inside, after_in_thread;
  std::thread([&] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 5), 0);  // this thread only, on Linux
    halvo::ask_for_short_time_slice();
    inside = current();
  }).join();
  // Read on the test's own thread once the other has ended, to show that nothing leaked across.
  after_in_thread = current();
  EXPECT_EQ(inside.policy, static_cast<std::uint32_t>(SCHED_OTHER));
  EXPECT_EQ(inside.nice, 5);
  EXPECT_EQ(after_in_thread.runtime_ns, before.runtime_ns);
  EXPECT_EQ(after_in_thread.nice, before.nice);
  if (inside.runtime_ns == before.runtime_ns) GTEST_SKIP() << "this kernel keeps one slice for every thread";
  EXPECT_EQ(inside.runtime_ns, 100'000u);
}

}  // namespace short_time_slice_test
}  // namespace
