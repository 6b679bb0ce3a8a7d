#pragma once
// A mutex that remembers when a holder failed while holding it, so the state it guards may be
// half-changed. A guard poisons the mutex when it is left by an escaping exception or when its
// holder calls poison() before giving up; every later lock sees `poisoned()` and decides, as its
// caller documents, whether to report a fixed failure or to take the state over.

#include <atomic>
#include <exception>
#include <mutex>

namespace halvo {

class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& mutex)
        : mutex_(mutex), lock_(mutex.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return mutex_.poisoned_.load(); }
    // Marks the guarded state as possibly half-changed.
    void poison() { mutex_.poisoned_.store(true); }
    // Takes the state over after checking or repairing it.
    void clear_poison() { mutex_.poisoned_.store(false); }

   private:
    PoisonableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace halvo
