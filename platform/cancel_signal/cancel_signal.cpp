/*
 * A cancel reaches two groups: threads asleep on the condition variable, under one mutex, and
 * registered wake-ups, under another. The flag is stored before either is told.
 */
#include "platform/cancel_signal/cancel_signal.h"

#include <utility>

namespace halvo {

void CancelSignal::cancel() {
  cancelled_.store(true, std::memory_order_release);
  {
    // Taking the waiters' lock orders the store before a waiter's test-then-sleep.
    std::lock_guard guard(mutex_);
  }
  changed_.notify_all();
  std::lock_guard guard(wakers_mutex_);
  // The mutex is held and is not recursive, so a wake-up must neither register on this signal nor
  // release one of its registrations.
  for (auto& [id, wake] : wakers_) wake();
}

void CancelSignal::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return is_cancelled(); });
}

bool CancelSignal::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The flag is tested again on every wake, so a spurious one does not end the wait early.
  return changed_.wait_for(lock, timeout, [this] { return is_cancelled(); });
}

CancelSignal::Registration CancelSignal::on_cancel(std::function<void()> wake) const {
  std::lock_guard guard(wakers_mutex_);
  std::uint64_t id = next_waker_++;
  wakers_.emplace(id, std::move(wake));
  return Registration(this, id);
}

CancelSignal::Registration::Registration(Registration&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}

CancelSignal::Registration& CancelSignal::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The old wake-up is removed before its id is overwritten; otherwise nothing could remove it
    // later.
    reset();
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void CancelSignal::Registration::reset() {
  if (signal_ == nullptr) return;
  std::lock_guard guard(signal_->wakers_mutex_);
  signal_->wakers_.erase(id_);
  signal_ = nullptr;
}

}  // namespace halvo
