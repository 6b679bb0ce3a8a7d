#include "glaze/platform/linux/dispatcher.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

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

// The timer thread's inbox. Every request that finds it empty wakes the thread, which takes
// everything queued when it wakes, so the requests behind the first are seen then. Once the
// thread has ended the inbox is closed: what is queued and what arrives later is released.
class TimerInbox {
 public:
  static halvo::Result<std::shared_ptr<TimerInbox>> create() {
    auto inbox = std::make_shared<TimerInbox>();
    inbox->wake_ = halvo::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!inbox->wake_) return halvo::fail("eventfd failed");
    return inbox;
  }
  // Hands the request back (to be released by the caller) once the thread is gone.
  std::optional<TimerRequest> push(TimerRequest request) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return request;
      wake = requests_.empty();
      requests_.push_back(std::move(request));
    }
    if (wake) {
      std::uint64_t one = 1;
      while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    return std::nullopt;
  }
  std::vector<TimerRequest> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }
  // The requests left are released outside the lock: releasing one may cancel a task step.
  void close() {
    std::vector<TimerRequest> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left.swap(requests_);
    }
  }
  int fd() const { return wake_.get(); }
  void reset_counter() const {
    std::uint64_t value = 0;
    while (::read(wake_.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
  }
  // A test seam: the loop's next wake-up fails as a broken loop would.
  void break_loop() {
    broken_ = true;
    std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  bool broken() const { return broken_; }

 private:
  std::mutex mutex_;
  std::vector<TimerRequest> requests_;
  bool closed_ = false;
  std::atomic<bool> broken_{false};
  halvo::UniqueFd wake_;
};

namespace {

void run_worker(std::shared_ptr<BackgroundQueue> queue, std::string name) {
  halvo::set_current_thread_name(name);
  while (auto runnable = queue->pop()) std::move(*runnable).run();
}

// One delayed runnable on the timer thread, ordered by deadline, then by arrival.
struct DueRunnable {
  Instant deadline;
  std::uint64_t sequence;
  Runnable runnable;
  bool operator>(const DueRunnable& other) const {
    return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
  }
};

void run_timer_thread(std::shared_ptr<TimerInbox> inbox) {
  halvo::set_current_thread_name(kTimerThreadName);
  auto created = EventLoop::create();
  if (!created) fatal(kTimerLoopFailed);
  EventLoop& loop = **created;
  // The runnables wait in a heap of their own; the loop holds one timer, for the earliest.
  std::priority_queue<DueRunnable, std::vector<DueRunnable>, std::greater<>> due;
  std::uint64_t sequence = 0;
  std::optional<TimerId> armed;
  Instant armed_for{};
  const auto run_due = [&](Instant) -> std::optional<Instant> {
    armed.reset();
    const Instant now = std::chrono::steady_clock::now();
    std::vector<Runnable> ready;
    while (!due.empty() && due.top().deadline <= now) {
      ready.push_back(std::move(const_cast<DueRunnable&>(due.top()).runnable));
      due.pop();
    }
    for (Runnable& runnable : ready) std::move(runnable).run();
    return std::nullopt;  // re-armed before the next wait
  };
  // Before every wait: take in what was sent, each delay counted from now, when this thread
  // receives it, then arm the loop for the earliest deadline.
  loop.set_before_wait([&]() -> halvo::Status {
    std::vector<TimerRequest> requests = inbox->take_all();
    if (!requests.empty()) {
      const Instant now = std::chrono::steady_clock::now();
      for (TimerRequest& request : requests) {
        const Duration delay = std::max(request.duration, Duration::zero());
        const Instant deadline = delay >= Instant::max() - now ? Instant::max() : now + delay;
        due.push(DueRunnable{deadline, sequence++, std::move(request.runnable)});
      }
    }
    if (due.empty() || (armed && armed_for == due.top().deadline)) return {};
    if (armed) loop.remove_timer(*armed);
    armed_for = due.top().deadline;
    auto timer = loop.add_timer(armed_for, run_due);
    if (!timer) fatal(kTimerFailed);
    armed = *timer;
    return {};
  });
  auto source = loop.add_fd(inbox->fd(), [&]() -> halvo::Result<SourceAction> {
    inbox->reset_counter();
    if (inbox->broken()) return halvo::fail("the timer loop was broken on purpose");
    return SourceAction::Keep;
  });
  if (!source) fatal(kTimerThreadFailed);
  if (auto ran = loop.run(); !ran) log_error_at(ran.error().describe());
  // The thread ends: nothing sent to it can run any more, so every waiting step is released
  // (cancelled) now and every later one as it arrives, instead of waiting for ever.
  inbox->close();
  while (!due.empty()) {
    Runnable released = std::move(const_cast<DueRunnable&>(due.top()).runnable);
    due.pop();
  }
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
  auto timer = TimerInbox::create();
  if (!timer) fatal(timer.error().message);
  dispatcher->timer_ = *timer;
  try {
    std::thread(run_timer_thread, std::move(*timer)).detach();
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
  // A request handed back finds the timer thread gone; it is released here.
  (void)timer_->push(TimerRequest{duration, std::move(runnable)});
}

void LinuxTaskDispatcher::break_timer_loop_for_testing() { timer_->break_loop(); }

std::size_t drain_main_thread_queue(const MainReceiver& receiver) {
  // The counter is reset before the queue is taken: work queued while this round runs wakes
  // the loop again, which serves its other sources first.
  receiver.reset_counter();
  std::deque<Runnable> batch = receiver.take_all();
  const std::size_t queued = batch.size();
  while (!batch.empty()) {
    Runnable runnable = std::move(batch.front());
    batch.pop_front();
    std::move(runnable).run();
  }
  return queued;
}

std::size_t queue_main_thread_round(const MainReceiver& receiver, EventLoop& loop) {
  // The counter is reset before the queue is taken: a send after the take wakes the loop again.
  receiver.reset_counter();
  std::deque<Runnable> batch = receiver.take_all();
  const std::size_t queued = batch.size();
  for (Runnable& runnable : batch) loop.add_idle([runnable = std::move(runnable)]() mutable { std::move(runnable).run(); });
  return queued;
}

}  // namespace glaze::linux_platform
