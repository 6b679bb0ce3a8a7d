#include "foundation/short_time_slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace halvo {
namespace {

// The kernel's own layout of the scheduling attributes (no libc of this system wraps the call).
struct SchedulingAttributes {
  std::uint32_t size = sizeof(SchedulingAttributes);
  std::uint32_t policy = SCHED_OTHER;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime_ns = 0;  // for an ordinary thread: its time slice
  std::uint64_t deadline_ns = 0;
  std::uint64_t period_ns = 0;
};

// The shortest slice the kernel takes; a thread of these does a moment's work per wake-up.
constexpr std::uint64_t kSliceNs = 100'000;

}  // namespace

void ask_for_short_time_slice() {
  SchedulingAttributes current;
  if (::syscall(SYS_sched_getattr, 0, &current, sizeof current, 0) != 0 || current.policy != SCHED_OTHER) return;
  SchedulingAttributes wanted;
  wanted.nice = current.nice;  // only the slice changes
  wanted.runtime_ns = kSliceNs;
  (void)::syscall(SYS_sched_setattr, 0, &wanted, 0);
}

}  // namespace halvo
