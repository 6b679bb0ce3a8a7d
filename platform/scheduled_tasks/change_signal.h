#pragma once
// The scheduler's change signal: a counter that every change of the shared state advances, and
// the waiters it calls once when the counter moves. A main-thread task awaits a change by
// handing in its waker (`ui/scheduled_tasks`) and runs again only when the counter has moved;
// no thread is parked while it waits.
//
//   auto waiter = std::make_shared<ChangeSignal::Waiter>([waker] { waker.wake(); });
//   if (!signal.call_on_change(seen, waiter)) ...   // moved already: no need to wait
//   // any thread: signal.advance();                  // calls the waiter once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvo::scheduled_tasks {

class ChangeSignal {
 public:
  using Waiter = std::function<void()>;

  std::uint64_t value() const { return value_.load(); }

  // Counts a change and calls every waiter registered since the last one, once each, outside
  // the signal's lock. The counter wraps: a waiter compares for a difference, not an order.
  void advance() {
    std::vector<std::weak_ptr<const Waiter>> due;
    {
      std::lock_guard lock(mutex_);
      value_.fetch_add(1);
      due.swap(waiters_);
    }
    for (const auto& weak : due)
      if (auto waiter = weak.lock()) (*waiter)();
  }

  // Calls `*waiter` once at the next change, unless the counter has moved from `seen` already
  // (false, and nothing is registered). The signal holds the waiter weakly: whoever stops
  // waiting drops it, and a dropped waiter is never called.
  bool call_on_change(std::uint64_t seen, const std::shared_ptr<const Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (value_.load() != seen) return false;
    std::erase_if(waiters_, [&](const std::weak_ptr<const Waiter>& w) {
      return w.expired() || (!w.owner_before(waiter) && !waiter.owner_before(w));  // gone, or this one again
    });
    waiters_.push_back(waiter);
    return true;
  }

 private:
  std::atomic<std::uint64_t> value_{0};
  std::mutex mutex_;
  std::vector<std::weak_ptr<const Waiter>> waiters_;  // under mutex_
};

}  // namespace halvo::scheduled_tasks
