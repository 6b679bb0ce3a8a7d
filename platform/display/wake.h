#pragma once
// A doorbell for threads that sleep in poll(): readable from the first ring until cleared, so a
// wait that watches sockets too can end on a change instead of waking on a timer to look for one.
// Made lazily; without an eventfd it stays at -1 and its waiter keeps a short poll instead.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace halvo::display {

class WakeFd {
 public:
  WakeFd() = default;
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The descriptor, made on first use; rung at once when `already()`, asked under the same lock
  // as every ring, holds.
  template <class Already>
  int fd(Already&& already) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (fd_ >= 0 && already()) write_locked();
    }
    return fd_;
  }
  int fd() {
    return fd([] { return false; });
  }
  // Rings only a descriptor someone asked for: a flag nobody sleeps on costs no descriptor.
  void ring() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) write_locked();
  }
  // Rings, making the descriptor when there is none yet.
  void ring_always() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0) write_locked();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    std::uint64_t count;
    (void)!::read(fd_, &count, sizeof count);
  }

 private:
  void write_locked() {
    std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace halvo::display
