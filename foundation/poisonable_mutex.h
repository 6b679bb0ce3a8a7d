#pragma once
// A mutex that remembers when a holder failed while holding it, so the state it guards may be
// half-changed. A guard poisons the mutex when it is left by an escaping exception or when its
// holder calls poison() before giving up; every later lock sees `poisoned()` and decides, as its
// caller documents, whether to report a fixed failure or to take the state over.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace halvo {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poisoned_.store(true);
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return mutex_->poisoned_.load(); }
    // Marks the guarded state as possibly half-changed.
    void poison() { mutex_->poisoned_.store(true); }
    // Takes the state over after checking or repairing it.
    void clear_poison() { mutex_->poisoned_.store(false); }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& mutex, std::unique_lock<std::mutex> lock)
        : mutex_(&mutex), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this, std::unique_lock<std::mutex>(mutex_)); }
  // None when another holder has it now.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(lock));
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace halvo
