#pragma once
// A deterministic dispatcher for framework tests: a virtual clock, and every runnable (main,
// background, timers) run on the test's thread when the test says so. Nothing sleeps.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "glaze/platform/dispatcher.h"

namespace glaze::testing {

class TestDispatcher final : public PlatformDispatcher {
 public:
  TestDispatcher();

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void dispatch(Runnable runnable) override;
  void dispatch_on_main_thread(Runnable runnable) override;
  void dispatch_after(Duration duration, Runnable runnable) override;
  Instant now() const override;
  // Runs background work and timers due by `deadline`, moving the virtual clock, instead of
  // sleeping.
  bool park(Parker& parker, Instant deadline) override;

  // Runs main-thread and background runnables until none is queued. True when any ran.
  bool run_until_parked();
  // Moves the clock forward, running the timers that fall due in order, then the queues.
  void advance_clock(Duration by);
  // Moves the clock to the earliest timer and runs it; false when no timer is pending.
  bool advance_to_next_timer();

  std::size_t pending_timers() const;
  std::size_t pending_main() const;
  std::size_t pending_background() const;
  std::uint64_t main_dispatches() const;
  std::uint64_t background_dispatches() const;
  std::uint64_t timer_dispatches() const;
  Duration elapsed() const;

 private:
  bool run_one_background();
  bool run_one_main();
  bool fire_due_timers();

  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<Runnable> main_;
  std::deque<Runnable> background_;
  std::multimap<Instant, Runnable> timers_;
  Instant start_;
  Instant now_;
  std::uint64_t main_dispatches_ = 0;
  std::uint64_t background_dispatches_ = 0;
  std::uint64_t timer_dispatches_ = 0;
};

}  // namespace glaze::testing
