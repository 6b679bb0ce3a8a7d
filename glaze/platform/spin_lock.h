#pragma once
// A lock for sections that only flip a few fields or move a handle: one atomic exchange to take,
// a plain store to release, one byte of room. A holder descheduled meanwhile makes the others
// yield instead of spinning on.

#include <atomic>
#include <thread>

namespace glaze {

class SpinLock {
 public:
  void lock() {
    int spins = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins > kSpinsBeforeYield) std::this_thread::yield();
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> held_{false};
};

}  // namespace glaze
