#include "foundation/awake_wait.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>

namespace halvo {

bool wait_awake_until_readable(int fd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    // A failure is the caller's own wait to report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::sched_yield();
  }
}

}  // namespace halvo
