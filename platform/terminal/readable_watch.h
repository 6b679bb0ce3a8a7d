#pragma once
// Lets a pane's request loop wait for the pane's requests and for its owner's events at once,
// with no timer: while armed, a thread of its own waits until the loop's connection has
// something to read and then calls the wake-up once. An idle terminal wakes nobody.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/unique_fd.h"

namespace halvo::terminal {

class ReadableWatch {
 public:
  explicit ReadableWatch(std::function<void()> wake);
  ~ReadableWatch();
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;

  // Watches `fd` until it is readable, hangs up or fails: then wakes once and is disarmed.
  void arm(int fd);
  // Stops wanting the wake-up. Costs no system call: a watch that still waits takes the next
  // readiness as the end of its turn.
  void disarm();

 private:
  void run();

  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  bool armed_ = false;
  bool polling_ = false;
  bool stop_ = false;
  UniqueFd interrupt_;  // an eventfd: a new descriptor, or the end
  std::thread thread_;
};

}  // namespace halvo::terminal
