#pragma once
// The cancel token of one scheduled attempt: cancelled by the panel, by a change of account or
// by the scheduler's stop, and finished by the runner once the command has ended. The
// supervising poll loop watches its event descriptor, so a cancel ends the wait at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "foundation/poisonable_mutex.h"
#include "foundation/unique_fd.h"

namespace halvo::scheduled_tasks {

class CancelToken {
 public:
  CancelToken() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Sets cancelled and wakes the supervisor; a poisoned lock makes it do nothing.
  void cancel() {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    cancelled_ = true;
    signal();
  }
  // A poisoned lock reads as cancelled.
  bool is_cancelled() {
    auto guard = mutex_.lock();
    return guard.poisoned() || cancelled_;
  }
  void finish() {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    finished_ = true;
    signal();
  }
  bool is_finished() {
    auto guard = mutex_.lock();
    return guard.poisoned() || finished_;
  }
  // Readable once cancelled or finished; invalid when the kernel gave no event descriptor.
  int event_descriptor() const { return event_.get(); }

 private:
  void signal() {
    if (!event_.valid()) return;
    const std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
  }
  PoisonableMutex mutex_;
  bool cancelled_ = false;
  bool finished_ = false;
  UniqueFd event_;
};

using CancelTokenHandle = std::shared_ptr<CancelToken>;

}  // namespace halvo::scheduled_tasks
