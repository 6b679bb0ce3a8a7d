#include "platform/terminal/readable_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "foundation/thread_name.h"

namespace halvo::terminal {

ReadableWatch::ReadableWatch(std::function<void()> wake)
    : wake_(std::move(wake)), interrupt_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] {
    set_current_thread_name("halvo-terminal-watch");
    run();
  });
}

ReadableWatch::~ReadableWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(interrupt_.get(), &one, sizeof one);
  thread_.join();
}

void ReadableWatch::arm(int fd) {
  bool interrupt = false;
  {
    std::lock_guard lock(mutex_);
    // A watch still waiting on the descriptor it had must look again: the connection may be
    // another one now (a descriptor closed meanwhile does not end a wait on it).
    interrupt = polling_ && fd_ != fd;
    fd_ = fd;
    armed_ = true;
  }
  if (interrupt) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(interrupt_.get(), &one, sizeof one);
  } else {
    changed_.notify_all();
  }
}

void ReadableWatch::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

void ReadableWatch::run() {
  for (;;) {
    int fd = -1;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || armed_; });
      if (stop_) return;
      fd = fd_;
      polling_ = true;
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {interrupt_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    bool fire = false;
    {
      std::lock_guard lock(mutex_);
      polling_ = false;
      if (stop_) return;
      const bool interrupted = ready > 0 && entries[1].revents != 0;
      if (interrupted) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(interrupt_.get(), &count, sizeof count);
      }
      const bool readable = ready > 0 && entries[0].revents != 0;
      const bool failed = ready < 0 && errno != EINTR;
      if (armed_ && fd_ == fd && (readable || failed)) {
        armed_ = false;
        fire = true;
      }
    }
    if (fire) wake_();
  }
}

}  // namespace halvo::terminal
