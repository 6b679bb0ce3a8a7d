#include "foundation/change_signal.h"

#include <algorithm>

namespace halvo {

void ChangeSignal::bump() {
  // The counter moves before anyone is woken: a waiter that registers after the wake-ups were
  // handed out still sees the new value when it looks again.
  counter_.fetch_add(1);
  wake_all();
}

void ChangeSignal::close() {
  closed_.store(true);
  wake_all();
}

bool ChangeSignal::add_waiter(const std::shared_ptr<ChangeWaiter>& waiter) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiters_, [](const std::weak_ptr<ChangeWaiter>& w) { return w.expired(); });
  for (const auto& w : waiters_)
    if (w.lock() == waiter) return true;
  if (waiters_.size() >= kMaxWaiters) return false;
  waiters_.push_back(waiter);
  return true;
}

void ChangeSignal::wake_all() {
  std::vector<std::shared_ptr<ChangeWaiter>> live;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [](const std::weak_ptr<ChangeWaiter>& w) { return w.expired(); });
    for (const auto& w : waiters_)
      if (auto strong = w.lock()) live.push_back(std::move(strong));
  }
  // Outside the registry lock: a wake-up may register or drop waiters of its own.
  for (const auto& waiter : live) {
    std::function<void()> wake;
    {
      std::lock_guard lock(waiter->mutex);
      wake = waiter->wake;
    }
    if (wake) wake();
  }
}

}  // namespace halvo
