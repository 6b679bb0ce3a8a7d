#pragma once
// A counter that moves whenever something a view redraws for changed (the catalogue, the
// scheduler's state), and that wakes whoever waits on it: the panels' tasks sleep on it instead
// of looking every few hundred milliseconds. Safe to bump and to wait on from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvo {

// One waiter's wake-up: run on every bump (and on closing) from the bumping thread, so it must
// be short and must not bump the same signal again.
struct ChangeWaiter {
  std::mutex mutex;
  std::function<void()> wake;
  void set(std::function<void()> f) {
    std::lock_guard lock(mutex);
    wake = std::move(f);
  }
};

class ChangeSignal {
 public:
  // At most this many waiters are registered at once; more are refused.
  static constexpr std::size_t kMaxWaiters = 256;

  std::uint64_t load() const { return counter_.load(); }
  bool closed() const { return closed_.load(); }
  // Advances the counter and wakes every waiter.
  void bump();
  // After closing, waiters are woken once more and learn that no change will come.
  void close();
  // Registers a waiter for as long as it lives (the signal keeps no strong reference). False
  // when too many are registered.
  bool add_waiter(const std::shared_ptr<ChangeWaiter>& waiter);

 private:
  void wake_all();

  std::atomic<std::uint64_t> counter_{0};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<ChangeWaiter>> waiters_;
};

}  // namespace halvo
