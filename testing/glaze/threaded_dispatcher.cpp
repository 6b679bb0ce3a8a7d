/*
 * Runs background work on real worker threads and timers on one further thread, while main-thread
 * work waits until someone calls run_main. Each of the three queues has its own mutex and
 * condition variable, and runnables run with no lock held, so they may dispatch more work.
 */
#include "testing/glaze/threaded_dispatcher.h"

#include <string>

#include "foundation/thread_name.h"

namespace glaze::testing {

ThreadedDispatcher::ThreadedDispatcher(std::size_t workers) : main_thread_(std::this_thread::get_id()) {
  for (std::size_t i = 0; i < workers; ++i)
    threads_.emplace_back([this, i] {
      halvo::set_current_thread_name("Worker-" + std::to_string(i));
      worker_loop();
    });
  threads_.emplace_back([this] {
    halvo::set_current_thread_name("Timer");
    timer_loop();
  });
}

ThreadedDispatcher::~ThreadedDispatcher() { shut_down(); }

void ThreadedDispatcher::shut_down() {
  {
    std::lock_guard lock(background_mutex_);
    // Set under the mutex so a worker between its check and its wait cannot miss the wake-up.
    stopping_ = true;
  }
  background_cv_.notify_all();
  {
    std::lock_guard lock(timer_mutex_);
    timers_stopping_ = true;
  }
  timer_cv_.notify_all();
  // Must not be called from one of these threads, which would then join itself. Clearing the list
  // makes a repeated call, such as the destructor's, harmless.
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void ThreadedDispatcher::dispatch(Runnable runnable) {
  {
    std::lock_guard lock(background_mutex_);
    background_.push_back(std::move(runnable));
  }
  background_cv_.notify_one();
}

void ThreadedDispatcher::dispatch_on_main_thread(Runnable runnable) {
  {
    std::lock_guard lock(main_mutex_);
    main_.push_back(std::move(runnable));
  }
  main_cv_.notify_one();
}

void ThreadedDispatcher::dispatch_after(Duration duration, Runnable runnable) {
  {
    std::lock_guard lock(timer_mutex_);
    timers_.emplace(now() + duration, std::move(runnable));
  }
  // Wakes the timer thread so a new timer that is due sooner shortens its current wait.
  timer_cv_.notify_one();
}

std::size_t ThreadedDispatcher::run_main(Instant deadline) {
  std::deque<Runnable> batch;
  {
    std::unique_lock lock(main_mutex_);
    main_cv_.wait_until(lock, deadline, [&] { return !main_.empty(); });
    // Work dispatched by this batch waits for the next call: three runnables, one adding a fourth,
    // return 3 now. A timeout returns 0.
    batch.swap(main_);
  }
  std::size_t ran = batch.size();
  for (auto& runnable : batch) std::move(runnable).run();
  return ran;
}

void ThreadedDispatcher::worker_loop() {
  for (;;) {
    Runnable runnable;
    {
      std::unique_lock lock(background_mutex_);
      background_cv_.wait(lock, [&] { return stopping_ || !background_.empty(); });
      // Empty here implies stopping, so workers finish the queued work before they exit.
      if (background_.empty()) return;
      runnable = std::move(background_.front());
      background_.pop_front();
    }
    std::move(runnable).run();
  }
}

void ThreadedDispatcher::timer_loop() {
  std::unique_lock lock(timer_mutex_);
  for (;;) {
    if (timers_stopping_) {
      auto pending = std::move(timers_);
      timers_.clear();
      // Unlocks before the pending runnables are destroyed, so their destructors do not run under
      // the timer mutex.
      lock.unlock();
      return;  // `pending` is released here: those task steps are cancelled
    }
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    // Copied because the map can change while the wait releases the mutex.
    auto due = timers_.begin()->first;
    if (now() < due) {
      timer_cv_.wait_until(lock, due);
      continue;
    }
    Runnable runnable = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    lock.unlock();
    std::move(runnable).run();
    lock.lock();
  }
}

}  // namespace glaze::testing
