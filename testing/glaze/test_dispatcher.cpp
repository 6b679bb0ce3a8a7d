/*
 * Runs dispatched work on a simulated clock, and only when a test asks for it. Background and
 * main-thread work wait in two queues and timers in order of their due time; the run methods take
 * out one runnable under the mutex and run it after unlocking, so that it can dispatch more work
 * without deadlock. Time moves only through the two advance methods and park.
 */
#include "testing/glaze/test_dispatcher.h"

namespace glaze::testing {

TestDispatcher::TestDispatcher()
    : main_thread_(std::this_thread::get_id()), start_(std::chrono::steady_clock::now()), now_(start_) {}

void TestDispatcher::dispatch(Runnable runnable) {
  std::lock_guard lock(mutex_);
  ++background_dispatches_;
  background_.push_back(std::move(runnable));
}

void TestDispatcher::dispatch_on_main_thread(Runnable runnable) {
  std::lock_guard lock(mutex_);
  ++main_dispatches_;
  main_.push_back(std::move(runnable));
}

// The due time counts from the simulated clock. Even a zero delay waits for a call that fires
// timers, which run_until_parked does not.
void TestDispatcher::dispatch_after(Duration duration, Runnable runnable) {
  std::lock_guard lock(mutex_);
  ++timer_dispatches_;
  timers_.emplace(now_ + duration, std::move(runnable));
}

Instant TestDispatcher::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Duration TestDispatcher::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

bool TestDispatcher::run_one_background() {
  Runnable runnable;
  {
    std::lock_guard lock(mutex_);
    if (background_.empty()) return false;
    runnable = std::move(background_.front());
    background_.pop_front();
  }
  std::move(runnable).run();
  return true;
}

bool TestDispatcher::run_one_main() {
  Runnable runnable;
  {
    std::lock_guard lock(mutex_);
    if (main_.empty()) return false;
    runnable = std::move(main_.front());
    main_.pop_front();
  }
  std::move(runnable).run();
  return true;
}

// Fires what is due now without moving the clock. The first timer is looked up afresh each round,
// because a runnable may add timers; one that is already due fires in this same call.
bool TestDispatcher::fire_due_timers() {
  bool any = false;
  for (;;) {
    Runnable runnable;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > now_) return any;
      runnable = std::move(it->second);
      timers_.erase(it);
    }
    std::move(runnable).run();
    any = true;
  }
}

// Takes at most one runnable from each queue per round, background first, until both are empty.
// Work that keeps dispatching itself again would keep this from returning.
bool TestDispatcher::run_until_parked() {
  bool any = false;
  for (;;) {
    bool ran = run_one_background();
    // The call stands left of || so that the main queue gets its turn even when background work
    // ran.
    ran = run_one_main() || ran;
    if (!ran) return any;
    any = true;
  }
}

// Stops at each due time on the way, so a runnable sees the clock at its own timer's time. With
// timers at 10 and 30, advancing from 0 by 20 fires the first at 10 and ends at 20 with the second
// pending. A timer of 5 added at 10 still fires, at 15.
void TestDispatcher::advance_clock(Duration by) {
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    run_until_parked();
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > target) {
        now_ = target;
        break;
      }
      // An overdue timer must not turn the clock back.
      now_ = std::max(now_, it->first);
    }
    fire_due_timers();
  }
  run_until_parked();
}

// Runs the timers that are due at the new time, but leaves the work they queue to the caller.
bool TestDispatcher::advance_to_next_timer() {
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.begin();
    if (it == timers_.end()) return false;
    now_ = std::max(now_, it->first);
  }
  fire_due_timers();
  return true;
}

// Returns true once the parker's signal is consumed, false when the simulated deadline comes
// first. Waiting costs no real time: with nothing left to run, the clock jumps to the next timer,
// and one due exactly at the deadline still fires.
bool TestDispatcher::park(Parker& parker, Instant deadline) {
  for (;;) {
    // Work handed to other threads makes progress; the main-thread queue does not run.
    while (run_one_background()) {
    }
    fire_due_timers();
    if (parker.try_consume()) return true;
    std::lock_guard lock(mutex_);
    // Work queued since the drain above, for example by a timer, runs before the clock may move.
    if (!background_.empty()) continue;
    auto it = timers_.begin();
    if (it != timers_.end() && it->first <= deadline) {
      now_ = std::max(now_, it->first);
      continue;
    }
    if (now_ < deadline) now_ = deadline;
    return false;
  }
}

std::size_t TestDispatcher::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}
std::size_t TestDispatcher::pending_main() const {
  std::lock_guard lock(mutex_);
  return main_.size();
}
std::size_t TestDispatcher::pending_background() const {
  std::lock_guard lock(mutex_);
  return background_.size();
}
std::uint64_t TestDispatcher::main_dispatches() const {
  std::lock_guard lock(mutex_);
  return main_dispatches_;
}
std::uint64_t TestDispatcher::background_dispatches() const {
  std::lock_guard lock(mutex_);
  return background_dispatches_;
}
std::uint64_t TestDispatcher::timer_dispatches() const {
  std::lock_guard lock(mutex_);
  return timer_dispatches_;
}

}  // namespace glaze::testing
