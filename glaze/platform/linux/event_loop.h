#pragma once
// A single-threaded readiness loop over epoll: descriptor sources, timers (one timerfd armed
// for the earliest deadline, so a timer never fires early) and a shared stop flag. The main
// loops of the Linux back ends and the "Timer" thread each run one. Sources may be added and
// removed from inside callbacks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <unordered_map>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "glaze/platform/dispatcher.h"
#include "glaze/platform/unique_function.h"

namespace glaze::linux_platform {

// The loop's stop signal: `quit` sets it; the loop returns after the dispatch in progress.
class StopSignal {
 public:
  void stop() { stopped_.store(true, std::memory_order_release); }
  void clear() { stopped_.store(false, std::memory_order_release); }
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stopped_{false};
};

enum class SourceAction : std::uint8_t { Keep, Remove };
// What a descriptor source waits for (level-triggered either way).
enum class Readiness : std::uint8_t { Readable, Writable };

using SourceId = std::uint64_t;
using TimerId = std::uint64_t;

class EventLoop {
 public:
  // Called when the descriptor is ready (readable unless asked otherwise, level-triggered).
  // An error ends `run` with it.
  using FdCallback = UniqueFunction<halvo::Result<SourceAction>()>;
  // Called once the deadline has passed, with that deadline; answers the next deadline, or none
  // to remove the timer.
  using TimerCallback = UniqueFunction<std::optional<Instant>(Instant deadline)>;

  static halvo::Result<std::unique_ptr<EventLoop>> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  const std::shared_ptr<StopSignal>& stop_signal() const { return stop_; }

  halvo::Result<SourceId> add_fd(int fd, FdCallback callback, Readiness readiness = Readiness::Readable);
  void remove_fd(SourceId id);
  halvo::Result<TimerId> add_timer(Instant deadline, TimerCallback callback);
  // Runs before every wait; an error ends `run` with it. A connection library that reads ahead
  // (libxcb queues events while it waits for replies) drains its queue here, since the
  // descriptor will not become readable for what was already read.
  void set_before_wait(UniqueFunction<halvo::Status()> callback) { before_wait_ = std::move(callback); }
  void remove_timer(TimerId id);
  // Queues a callback that runs once, after the ready sources and timers of the current
  // dispatch (or of the next one, when queued outside a dispatch), in the order queued.
  void add_idle(UniqueFunction<void()> callback) { idle_.push_back(std::move(callback)); }
  std::size_t timer_count() const { return timers_.size(); }  // kept for the tests

  // Waits for readiness (no longer than `timeout` when given) and runs every ready source once.
  // An interrupted wait is retried.
  halvo::Status dispatch(std::optional<Duration> timeout);
  // Dispatches in slices of at most 50 ms until `done` holds (true) or the deadline passes or a
  // dispatch fails (false; the failure is logged).
  bool pump_until(const std::function<bool()>& done, Duration deadline);
  // Dispatches until the stop flag is found set after a dispatch. The flag is not cleared here:
  // a stop asked for before `run` ends it before the first wait.
  halvo::Status run();

 private:
  EventLoop(halvo::UniqueFd epoll, halvo::UniqueFd timer);
  struct FdSource {
    int fd;
    std::shared_ptr<FdCallback> callback;
  };
  struct Timer {
    Instant deadline;
    std::shared_ptr<TimerCallback> callback;
  };
  halvo::Status arm_timerfd();
  void run_idle();
  bool timer_due(Instant now) const;
  void run_due_timers();

  halvo::UniqueFd epoll_;
  halvo::UniqueFd timerfd_;
  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  std::uint64_t next_id_ = 1;
  std::unordered_map<SourceId, FdSource> fds_;
  std::unordered_map<TimerId, Timer> timers_;
  std::multimap<Instant, TimerId> timer_order_;
  std::optional<Instant> armed_for_;
  UniqueFunction<halvo::Status()> before_wait_;
  std::deque<UniqueFunction<void()>> idle_;
};

}  // namespace glaze::linux_platform
