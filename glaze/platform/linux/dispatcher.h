#pragma once
// The Linux dispatcher behind the executors: a main-thread channel drained by the back end's
// event loop, one shared background queue served by "Worker-0" … "Worker-(N-1)", and the
// "Timer" thread, which runs delayed runnables on a loop of its own.

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "foundation/result.h"
#include "glaze/platform/dispatcher.h"
#include "glaze/platform/linux/channel.h"
#include "glaze/platform/linux/event_loop.h"

namespace glaze::linux_platform {

inline constexpr const char* kWorkerThreadPrefix = "Worker-";
inline constexpr const char* kTimerThreadName = "Timer";
inline constexpr const char* kTimerLoopFailed = "Failed to initialize timer loop!";
inline constexpr const char* kTimerThreadFailed = "Failed to start timer thread";
inline constexpr const char* kTimerFailed = "Failed to start timer";
inline constexpr const char* kNoWorkerCanReceive = "no worker thread can receive background work";

// The delay counts from the moment the timer thread takes the request in.
struct TimerRequest {
  Duration duration;
  Runnable runnable;
};

using MainSender = Channel<Runnable>::Sender;
using MainReceiver = Channel<Runnable>::Receiver;

class BackgroundQueue;
class TimerInbox;

// The processors available to this process; 1 when that cannot be read.
std::size_t available_processors();

class LinuxTaskDispatcher final : public PlatformDispatcher {
 public:
  // Starts the workers and the timer thread; answers the dispatcher and the receiving half of
  // the main-thread channel, which the caller registers in its event loop. A thread that cannot
  // be started stops the process.
  static std::pair<std::shared_ptr<LinuxTaskDispatcher>, MainReceiver> create(
      std::size_t workers = available_processors());
  ~LinuxTaskDispatcher() override;

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void dispatch(Runnable runnable) override;
  void dispatch_on_main_thread(Runnable runnable) override;
  void dispatch_after(Duration duration, Runnable runnable) override;

  std::size_t worker_count() const { return workers_; }
  // A test seam: makes the timer thread's loop fail at its next wake-up, as a broken loop would.
  void break_timer_loop_for_testing();

 private:
  LinuxTaskDispatcher() = default;
  MainSender main_;
  std::shared_ptr<TimerInbox> timer_;
  std::shared_ptr<BackgroundQueue> background_;
  std::size_t workers_ = 0;
  std::thread::id main_thread_;
};

// Runs every runnable queued on the main-thread channel at this moment, oldest first, having
// reset the wake-up counter first, so work they queue wakes the loop again. Answers how many
// ran.
std::size_t drain_main_thread_queue(const MainReceiver& receiver);

// The Wayland loop's way: every runnable queued at this moment becomes an idle callback of
// `loop`, oldest first, so it runs after the events of the same wake-up have been dispatched.
// Answers how many were queued.
std::size_t queue_main_thread_round(const MainReceiver& receiver, EventLoop& loop);

}  // namespace glaze::linux_platform
