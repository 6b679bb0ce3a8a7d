#include "glaze/platform/linux/event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::linux_platform {

namespace {

constexpr int kMaxEventsPerWait = 64;
// The epoll data word of the timer descriptor; source ids start at 1.
constexpr std::uint64_t kTimerFdKey = 0;

halvo::Error errno_error(const char* what) { return halvo::Error(fmt::format("{}: {}", what, std::strerror(errno))); }

timespec to_timespec(Instant instant) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  if (ns <= 0) return timespec{0, 1};  // zero would disarm the timer
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

halvo::Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  halvo::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return std::unexpected(errno_error("epoll_create1 failed"));
  // steady_clock is CLOCK_MONOTONIC on Linux, so deadlines pass straight to the timer.
  halvo::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer) return std::unexpected(errno_error("timerfd_create failed"));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kTimerFdKey;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, timer.get(), &event) != 0)
    return std::unexpected(errno_error("epoll_ctl for the timer failed"));
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(epoll), std::move(timer)));
}

EventLoop::EventLoop(halvo::UniqueFd epoll, halvo::UniqueFd timer)
    : epoll_(std::move(epoll)), timerfd_(std::move(timer)) {}

EventLoop::~EventLoop() = default;

halvo::Result<SourceId> EventLoop::add_fd(int fd, FdCallback callback, Readiness readiness) {
  SourceId id = next_id_++;
  epoll_event event{};
  event.events = readiness == Readiness::Writable ? EPOLLOUT : EPOLLIN;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
    return std::unexpected(errno_error("epoll_ctl add failed"));
  fds_.emplace(id, FdSource{fd, std::make_shared<FdCallback>(std::move(callback))});
  return id;
}

void EventLoop::remove_fd(SourceId id) {
  auto it = fds_.find(id);
  if (it == fds_.end()) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  fds_.erase(it);
}

halvo::Result<TimerId> EventLoop::add_timer(Instant deadline, TimerCallback callback) {
  TimerId id = next_id_++;
  timers_.emplace(id, Timer{deadline, std::make_shared<TimerCallback>(std::move(callback))});
  timer_order_.emplace(deadline, id);
  HALVO_TRY_STATUS(arm_timerfd());
  return id;
}

void EventLoop::remove_timer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto [first, last] = timer_order_.equal_range(it->second.deadline);
  for (auto order = first; order != last; ++order) {
    if (order->second == id) {
      timer_order_.erase(order);
      break;
    }
  }
  timers_.erase(it);
}

bool EventLoop::timer_due(Instant now) const { return !timer_order_.empty() && timer_order_.begin()->first <= now; }

halvo::Status EventLoop::arm_timerfd() {
  if (timer_order_.empty()) return {};
  Instant earliest = timer_order_.begin()->first;
  if (armed_for_ && *armed_for_ <= earliest) return {};
  // A timer already due (a frame asked for by input) runs before the next wait blocks: arming
  // the descriptor for it would cost a system call and another pass through the wait.
  if (earliest <= std::chrono::steady_clock::now()) return {};
  itimerspec setting{};
  setting.it_value = to_timespec(earliest);
  if (::timerfd_settime(timerfd_.get(), TFD_TIMER_ABSTIME, &setting, nullptr) != 0)
    return std::unexpected(errno_error("timerfd_settime failed"));
  armed_for_ = earliest;
  return {};
}

void EventLoop::run_due_timers() {
  Instant now = std::chrono::steady_clock::now();
  // The descriptor is read (and so made quiet) only once its own deadline has passed; armed for
  // later, it stays armed.
  if (armed_for_ && *armed_for_ <= now) {
    std::uint64_t expirations = 0;
    while (::read(timerfd_.get(), &expirations, sizeof expirations) > 0) {
    }
    armed_for_.reset();
  }
  // Only the timers due now: a timer re-armed for now by its own callback waits for the next wait.
  std::vector<std::pair<Instant, TimerId>> due;
  for (auto it = timer_order_.begin(); it != timer_order_.end() && it->first <= now; ++it) due.push_back(*it);
  for (auto [deadline, id] : due) {
    auto found = timers_.find(id);
    if (found == timers_.end() || found->second.deadline != deadline) continue;
    std::shared_ptr<TimerCallback> callback = found->second.callback;
    std::optional<Instant> next = (*callback)(deadline);
    found = timers_.find(id);  // the callback may have removed it or added others
    if (found == timers_.end()) continue;
    auto [first, last] = timer_order_.equal_range(deadline);
    for (auto order = first; order != last; ++order) {
      if (order->second == id) {
        timer_order_.erase(order);
        break;
      }
    }
    if (next) {
      found->second.deadline = *next;
      timer_order_.emplace(*next, id);
    } else {
      timers_.erase(found);
    }
  }
  if (auto armed = arm_timerfd(); !armed) fatal(armed.error().message);
}

void EventLoop::run_idle() {
  // Callbacks queued by an idle callback run in this pass too, so none waits through a wait.
  while (!idle_.empty()) {
    UniqueFunction<void()> callback = std::move(idle_.front());
    idle_.pop_front();
    callback();
  }
}

halvo::Status EventLoop::dispatch(std::optional<Duration> timeout) {
  epoll_event events[kMaxEventsPerWait];
  int timeout_ms = -1;
  if (timeout) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    timeout_ms = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
  }
  if (before_wait_) HALVO_TRY_STATUS(before_wait_());
  if (stop_->stopped()) return {};
  if (timer_due(std::chrono::steady_clock::now()) || !idle_.empty()) timeout_ms = 0;
  int count;
  do {
    count = ::epoll_wait(epoll_.get(), events, kMaxEventsPerWait, timeout_ms);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(errno_error("epoll_wait failed"));
  bool timers_ran = false;
  for (int i = 0; i < count; ++i) {
    std::uint64_t key = events[i].data.u64;
    if (key == kTimerFdKey) {
      run_due_timers();
      timers_ran = true;
      continue;
    }
    auto it = fds_.find(key);
    if (it == fds_.end()) continue;  // removed by an earlier callback of this batch
    std::shared_ptr<FdCallback> callback = it->second.callback;
    auto action = (*callback)();
    if (!action) return std::unexpected(std::move(action).error());
    if (*action == SourceAction::Remove) remove_fd(key);
  }
  // Timers that came due before or during this batch (input that asked for a frame) run now
  // rather than after another wait; once per batch, so a timer that re-arms itself for now
  // still waits for the next wait.
  if (!timers_ran && timer_due(std::chrono::steady_clock::now())) run_due_timers();
  run_idle();
  return {};
}

halvo::Status EventLoop::run() {
  while (!stop_->stopped()) HALVO_TRY_STATUS(dispatch(std::nullopt));
  return {};
}

bool EventLoop::pump_until(const std::function<bool()>& done, Duration deadline) {
  const Instant until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    const Instant now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (auto dispatched = dispatch(std::min<Duration>(until - now, std::chrono::milliseconds(50))); !dispatched) {
      log_error_at(dispatched.error().describe());
      return false;
    }
  }
  return true;
}

}  // namespace glaze::linux_platform
