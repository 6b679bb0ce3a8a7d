#include "glaze/platform/linux/dispatcher.h"

#include <sched.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "foundation/thread_name.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/event_loop.h"

namespace glaze::linux_platform {

// The multi-consumer queue of the workers. Closing it lets the workers finish what is queued,
// then end.
class BackgroundQueue {
 public:
  void push(Runnable runnable) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(runnable));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // None once the queue is closed and empty.
  std::optional<Runnable> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Runnable runnable = std::move(queue_.front());
    queue_.pop_front();
    return runnable;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Runnable> queue_;
  bool closed_ = false;
};

namespace {

void run_worker(std::shared_ptr<BackgroundQueue> queue, std::string name) {
  halvo::set_current_thread_name(name);
  while (auto runnable = queue->pop()) std::move(*runnable).run();
}

void run_timer_thread(Channel<TimerRequest>::Receiver receiver) {
  halvo::set_current_thread_name(kTimerThreadName);
  auto created = EventLoop::create();
  if (!created) fatal(kTimerLoopFailed);
  EventLoop& loop = **created;
  auto source = loop.add_fd(receiver.fd(), [&]() -> halvo::Result<SourceAction> {
    receiver.reset_counter();
    for (TimerRequest& request : receiver.take_all()) {
      Instant deadline = std::chrono::steady_clock::now() + request.duration;
      auto runnable = std::make_shared<Runnable>(std::move(request.runnable));
      auto timer = loop.add_timer(deadline, [runnable](Instant) -> std::optional<Instant> {
        // Taken out first, so it can only run once.
        Runnable step = std::move(*runnable);
        std::move(step).run();
        return std::nullopt;
      });
      if (!timer) fatal(kTimerFailed);
    }
    // A closed channel is ignored: pending timers still run, and the thread waits on.
    return SourceAction::Keep;
  });
  if (!source) fatal(kTimerThreadFailed);
  if (auto ran = loop.run(); !ran) log_error_at(ran.error().describe());
}

}  // namespace

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

std::pair<std::shared_ptr<LinuxTaskDispatcher>, MainReceiver> LinuxTaskDispatcher::create(std::size_t workers) {
  auto main = Channel<Runnable>::create();
  if (!main) fatal(main.error().message);
  std::shared_ptr<LinuxTaskDispatcher> dispatcher(new LinuxTaskDispatcher());
  dispatcher->main_ = std::move(main->first);
  dispatcher->background_ = std::make_shared<BackgroundQueue>();
  dispatcher->workers_ = workers == 0 ? 1 : workers;
  for (std::size_t i = 0; i < dispatcher->workers_; ++i) {
    std::string name = kWorkerThreadPrefix + std::to_string(i);
    try {
      std::thread(run_worker, dispatcher->background_, std::move(name)).detach();
    } catch (const std::system_error& error) {
      fatal(std::string("failed to start a worker thread: ") + error.what());
    }
  }
  auto timer = Channel<TimerRequest>::create();
  if (!timer) fatal(timer.error().message);
  dispatcher->timer_ = std::move(timer->first);
  try {
    std::thread(run_timer_thread, std::move(timer->second)).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to start the timer thread: ") + error.what());
  }
  dispatcher->main_thread_ = std::this_thread::get_id();
  return {std::move(dispatcher), std::move(main->second)};
}

LinuxTaskDispatcher::~LinuxTaskDispatcher() {
  if (background_) background_->close();
}

void LinuxTaskDispatcher::dispatch(Runnable runnable) { background_->push(std::move(runnable)); }

void LinuxTaskDispatcher::dispatch_on_main_thread(Runnable runnable) {
  // With the main loop gone the step can neither run nor be released safely.
  if (auto back = main_.send(std::move(runnable))) std::move(*back).leak();
}

void LinuxTaskDispatcher::dispatch_after(Duration duration, Runnable runnable) {
  if (duration < Duration::zero()) duration = Duration::zero();
  // A refused request is dropped here, which releases its runnable (the task step is cancelled).
  (void)timer_.send(TimerRequest{duration, std::move(runnable)});
}

std::size_t drain_main_thread_queue(const MainReceiver& receiver) {
  receiver.reset_counter();
  std::size_t ran = 0;
  for (Runnable& runnable : receiver.take_all()) {
    std::move(runnable).run();
    ++ran;
  }
  return ran;
}

}  // namespace glaze::linux_platform
