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
    if (changes.load() != seen_) return glaze::Poll::Ready;
    waiter_->set([waker] { waker.wake(); });
    // Looked at again once registered: a change between the first look and the registration
    // woke nobody. A refused registration (too many waiters) looks again at once.
    if (!changes.add_waiter(waiter_) || changes.load() != seen_) return glaze::Poll::Ready;
    return glaze::Poll::Pending;
  }
  // The counter as it stands now.
  std::uint64_t take() {
    waiter_->set(nullptr);
    return shared_->changes.load();
  }

 private:
  std::shared_ptr<halvo::scheduled_tasks::SchedulerShared> shared_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<halvo::ChangeWaiter> waiter_ = std::make_shared<halvo::ChangeWaiter>();
};

}  // namespace halvo::ui::scheduled_tasks
