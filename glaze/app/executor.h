#pragma once
// The two executors. They own no threads or queues: they package work into runnables and hand
// them to the platform dispatcher.
//
// Hand `spawn` the coroutine lambda itself, not the future it returns: a lambda's captures live
// in the lambda object, so `spawn([=]() -> Future<int> { ... })` keeps the lambda inside the task,
// while `spawn(lambda())` leaves the running coroutine pointing at a destroyed temporary. The same
// holds for every callback that returns a future (quit observers are kept until their futures go).

#include <concepts>
#include <expected>
#include <memory>
#include <source_location>
#include <type_traits>
#include <utility>

#include "glaze/app/future.h"
#include "glaze/app/task.h"
#include "glaze/platform/dispatcher.h"

namespace glaze {

namespace detail {

template <typename T>
struct IsFuture : std::false_type {};
template <typename T>
struct IsFuture<Future<T>> : std::true_type {
  using Value = T;
};

// Keeps a callable alive in the coroutine frame for as long as the future it returns runs.
template <typename F, typename... Args>
auto own_and_call(F f, Args... args) -> Future<typename IsFuture<std::invoke_result_t<F&, Args&...>>::Value> {
  co_return co_await f(args...);
}
template <typename F>
auto call_plain(F f) -> Future<std::invoke_result_t<F&>> {
  co_return f();
}

// A future, a callable returning a future, or a plain callable, as one future.
template <typename W>
auto to_future(W work) {
  if constexpr (IsFuture<W>::value) {
    return work;
  } else if constexpr (IsFuture<std::invoke_result_t<W&>>::value) {
    return own_and_call(std::move(work));
  } else {
    return call_plain(std::move(work));
  }
}

template <typename T>
Task<T> spawn_on(const std::shared_ptr<PlatformDispatcher>& dispatcher, Route route, Future<T> future,
                 std::source_location site, Duration delay = Duration::zero()) {
  auto* cell = new FutureCell<T>(std::move(future), dispatcher, route, site);
  cell->schedule_first(*dispatcher, delay);
  return Task<T>(cell);
}

template <typename W>
concept PlainWork = !IsFuture<W>::value && !IsFuture<std::invoke_result_t<W&>>::value;

// A plain callable runs in its cell directly: one allocation, no coroutine frame.
template <typename W>
auto spawn_work(const std::shared_ptr<PlatformDispatcher>& dispatcher, Route route, W work, std::source_location site,
                Duration delay = Duration::zero()) {
  if constexpr (PlainWork<W>) {
    using T = std::invoke_result_t<W&>;
    auto* cell = new ClosureCell<T, W>(std::move(work), route, site);
    cell->schedule_first(*dispatcher, delay);
    return Task<T>(cell);
  } else {
    return spawn_on(dispatcher, route, to_future(std::move(work)), site);
  }
}

}  // namespace detail

// Work that must run on the main thread and may touch the application.
class ForegroundExecutor {
 public:
  explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

  // The work first runs when the main loop takes it from its queue, never inside `spawn`.
  // `work` is a `Future<T>`, a callable returning one, or a plain callable.
  template <typename W>
  auto spawn(W work, std::source_location site = std::source_location::current()) const {
    return detail::spawn_work(dispatcher_, detail::Route::MainThread, std::move(work), site);
  }

  const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  std::shared_ptr<PlatformDispatcher> dispatcher_;
};

inline constexpr const char* kDeadlineOverflow = "blocking wait deadline overflows the clock";

// Work for the worker threads, and timers.
class BackgroundExecutor {
 public:
  explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

  template <typename W>
  auto spawn(W work, std::source_location site = std::source_location::current()) const {
    return detail::spawn_work(dispatcher_, detail::Route::Background, std::move(work), site);
  }

  // Completes no earlier than `duration` after the call; a zero duration is ready at once
  // without any dispatcher call.
  Task<void> timer(Duration duration, std::source_location site = std::source_location::current()) const {
    if (duration <= Duration::zero()) return Task<void>::ready();
    return detail::spawn_work(dispatcher_, detail::Route::Timer, [] {}, site, duration);
  }

  // Polls `future` on the calling thread, parking between polls, until it completes or the
  // timeout has passed; nothing else runs on this thread meanwhile. A zero timeout hands the
  // future back unpolled.
  template <typename T>
  std::expected<StoredValue<T>, FutureDriver<T>> block_with_timeout(Duration timeout, Future<T> future) const {
    FutureDriver<T> driver(std::move(future));
    if (timeout <= Duration::zero()) return std::unexpected(std::move(driver));
    Instant start = dispatcher_->now();
    if (start.time_since_epoch().count() > Instant::max().time_since_epoch().count() - timeout.count())
      fatal(kDeadlineOverflow);
    Instant deadline = start + timeout;
    auto* parker = new ThreadWaker();
    const Waker waker = Waker::adopt(parker);
    for (;;) {
      Poll state = driver.poll(waker);
      if (state == Poll::Ready) return driver.take();
      if (state == Poll::Cancelled) return std::unexpected(std::move(driver));
      if (dispatcher_->now() >= deadline) return std::unexpected(std::move(driver));
      dispatcher_->park(parker->parker, deadline);
    }
  }

  const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  struct ThreadWaker final : CountedWakeable {
    Parker parker;
    void wake() override { parker.unpark(); }
  };

  std::shared_ptr<PlatformDispatcher> dispatcher_;
};

}  // namespace glaze
