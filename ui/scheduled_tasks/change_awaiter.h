#pragma once
// Awaits the scheduler's next change from a main-thread task: the task hands its waker to the
// change signal and is polled again only when the counter moves, so the wait parks no thread
// and takes no timer.
//
//   ChangeAwaiter next(shared, seen);   // named: the awaiter holds a shared pointer
//   seen = co_await next;

#include <cstdint>
#include <memory>
#include <utility>

#include "glaze/app/future.h"
#include "platform/scheduled_tasks/scheduler.h"

namespace halvo::ui::scheduled_tasks {

class ChangeAwaiter : public glaze::LeafAwaiter<ChangeAwaiter> {
 public:
  ChangeAwaiter(std::shared_ptr<halvo::scheduled_tasks::SchedulerShared> shared, std::uint64_t seen)
      : shared_(std::move(shared)), seen_(seen) {}

  glaze::Poll poll(const glaze::Waker& waker) {
    auto& changes = shared_->changes;
    if (changes.value() != seen_) return glaze::Poll::Ready;
    // A new waiter per poll: the one of an earlier poll is dropped, so the signal never calls it.
    waiter_ = std::make_shared<const halvo::scheduled_tasks::ChangeSignal::Waiter>([waker] { waker.wake(); });
    return changes.call_on_change(seen_, waiter_) ? glaze::Poll::Pending : glaze::Poll::Ready;
  }
  // The counter as it stands now.
  std::uint64_t take() {
    waiter_.reset();
    return shared_->changes.value();
  }

 private:
  std::shared_ptr<halvo::scheduled_tasks::SchedulerShared> shared_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<const halvo::scheduled_tasks::ChangeSignal::Waiter> waiter_;
};

}  // namespace halvo::ui::scheduled_tasks
