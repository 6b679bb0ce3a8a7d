#pragma once
// The dispatcher behind the executors: it only moves runnables between threads and runs them.
// Any thread may call any operation.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "glaze/platform/runnable.h"

namespace glaze {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Parks one thread until it is unparked or a deadline passes. An unpark that comes before the
// park is not lost.
class Parker {
 public:
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      notified_ = true;
    }
    cv_.notify_all();
  }
  // True when unparked (the notification is consumed), false at the deadline.
  bool park_until(Instant deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return notified_; });
    return consume_locked();
  }
  // Consumes a pending notification without waiting (kept for the tests).
  bool try_consume() {
    std::lock_guard lock(mutex_);
    return consume_locked();
  }

 private:
  bool consume_locked() {
    bool was = notified_;
    notified_ = false;
    return was;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

class PlatformDispatcher {
 public:
  virtual ~PlatformDispatcher() = default;

  // True when the calling thread is the one that built the dispatcher.
  virtual bool is_main_thread() const = 0;
  // Queues the runnable for the worker threads.
  virtual void dispatch(Runnable runnable) = 0;
  // Queues the runnable for the main thread's loop; it never runs inside a running update.
  virtual void dispatch_on_main_thread(Runnable runnable) = 0;
  // Runs the runnable once the duration has elapsed, never earlier.
  virtual void dispatch_after(Duration duration, Runnable runnable) = 0;
  // The dispatcher's monotonic clock.
  virtual Instant now() const { return std::chrono::steady_clock::now(); }
  // Parks the calling thread until `parker` is unparked or `deadline` (on this dispatcher's
  // clock) has passed. Blocking waits of the executors go through here so that a test
  // dispatcher with a virtual clock can move time instead of sleeping.
  virtual bool park(Parker& parker, Instant deadline) { return parker.park_until(deadline); }
};

// The same interface under the name the Linux back ends use.
using TaskDispatcher = PlatformDispatcher;

}  // namespace glaze
