#pragma once
// A mutex with a broken state: an operation that unwinds while holding it (an internal
// invariant broke) leaves it broken, and every later acquisition is refused.

#include <mutex>
#include <optional>
#include <utility>

namespace halvo {

class BreakableLock;

class LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard();

 private:
  friend class BreakableLock;
  LockGuard(BreakableLock* lock, int exceptions) : lock_(lock), exceptions_(exceptions) {}
  BreakableLock* lock_;
  int exceptions_;
};

class BreakableLock {
 public:
  // Waits for the lock; none when it is broken.
  std::optional<LockGuard> acquire();
  bool broken() const;

 private:
  friend class LockGuard;
  mutable std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
};

}  // namespace halvo
