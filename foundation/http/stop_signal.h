#pragma once
// A watched value that one side changes to ask a worker to stop (or to look at its control
// again), and that wakes whatever the worker is blocked on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/http/http_transport.h"

namespace halvo::platform::chat {

class StopSignal final : public http::StopCheck {
 public:
  // Sets the stop request and wakes the worker.
  void request_stop() {
    stop_.store(true);
    notify();
  }
  bool stop_requested() const override { return stop_.load(); }

  // Wakes the worker without asking it to stop (a change of a control value it watches).
  void notify() {
    {
      // The waker runs under the lock, so set_waker({}) returns only once no call is running
      // and the runtime behind it may go.
      std::lock_guard lock(mutex_);
      ++changes_;
      if (waker_) waker_();
    }
    condition_.notify_all();
  }
  std::uint64_t changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // The worker's current way of being woken (a runtime's wake-up); empty to clear.
  void set_waker(std::function<void()> waker) override {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

  // Blocks until `ready` holds, a stop is requested or the deadline passes; for waits that
  // are not on a runtime. `ready` is evaluated under the signal's lock, so whoever makes it
  // true must call notify().
  template <typename Ready, typename Clock, typename Duration>
  bool wait_until(Ready&& ready, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    return condition_.wait_until(lock, deadline, [&] { return stop_.load() || ready(); });
  }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::uint64_t changes_ = 0;
  std::function<void()> waker_;
};

}  // namespace halvo::platform::chat
