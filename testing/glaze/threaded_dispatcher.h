#pragma once
// A dispatcher with real threads for concurrency tests and benchmarks: worker threads, a timer
// thread, and a main-thread queue that the test's own thread drains.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "glaze/platform/dispatcher.h"

namespace glaze::testing {

class ThreadedDispatcher final : public PlatformDispatcher {
 public:
  explicit ThreadedDispatcher(std::size_t workers = 2);
  ~ThreadedDispatcher() override;
  ThreadedDispatcher(const ThreadedDispatcher&) = delete;
  ThreadedDispatcher& operator=(const ThreadedDispatcher&) = delete;

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void dispatch(Runnable runnable) override;
  void dispatch_on_main_thread(Runnable runnable) override;
  void dispatch_after(Duration duration, Runnable runnable) override;

  // On the main thread: waits for main-thread work until `deadline`, then runs everything
  // queued. Returns how many runnables ran.
  std::size_t run_main(Instant deadline);
  // Stops the threads; queued background work is run first, pending timers are released.
  void shut_down();

 private:
  void worker_loop();
  void timer_loop();

  std::thread::id main_thread_;
  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<Runnable> main_;

  std::mutex background_mutex_;
  std::condition_variable background_cv_;
  std::deque<Runnable> background_;
  bool stopping_ = false;

  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  std::multimap<Instant, Runnable> timers_;
  bool timers_stopping_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace glaze::testing
