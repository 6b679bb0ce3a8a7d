// 1,000,000 main-thread dispatches and 100,000 timers through the Glaze executors on the
// product's Linux dispatcher and main-thread event loop, against the same work on a libuv loop
// (an async handle per dispatch, a uv_timer per timer). Prints the throughput ratios and the
// timer lateness of both.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/dispatcher.h"
#include "glaze/platform/linux/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDispatches = 1'000'000;
constexpr int kTimers = 100'000;
constexpr int kMaxTimerDelayMs = 50;

struct Results {
  double glaze_dispatch_seconds = 0;
  double glaze_wake_seconds = 0;
  double uv_dispatch_seconds = 0;
  double glaze_timer_seconds = 0;
  double uv_timer_seconds = 0;
  std::vector<double> glaze_lateness_us;
  std::vector<double> uv_lateness_us;
} results;

std::vector<int> timer_delays_ms() {
  std::mt19937 random(7);
  std::vector<int> delays(kTimers);
  for (int& delay : delays) delay = 1 + static_cast<int>(random() % kMaxTimerDelayMs);
  return delays;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The Linux dispatcher with two workers, its main-thread queue served by an event loop on this
// thread, as a back end's main loop serves it.
class MainLoop {
 public:
  MainLoop() {
    auto [dispatcher, receiver] = glaze::linux_platform::LinuxTaskDispatcher::create(2);
    dispatcher_ = std::move(dispatcher);
    receiver_ = std::move(receiver);
    loop_ = std::move(*glaze::linux_platform::EventLoop::create());
    (void)loop_->add_fd(receiver_.fd(), [this]() -> halvo::Result<glaze::linux_platform::SourceAction> {
      glaze::linux_platform::drain_main_thread_queue(receiver_);
      return glaze::linux_platform::SourceAction::Keep;
    });
  }
  const std::shared_ptr<glaze::linux_platform::LinuxTaskDispatcher>& dispatcher() const { return dispatcher_; }
  template <typename Done>
  void run_until(Done done) {
    while (!done()) (void)loop_->dispatch(100ms);
  }

 private:
  std::shared_ptr<glaze::linux_platform::LinuxTaskDispatcher> dispatcher_;
  glaze::linux_platform::MainReceiver receiver_;
  std::unique_ptr<glaze::linux_platform::EventLoop> loop_;
};

// --- Glaze

void BM_GlazeMainThreadDispatch(benchmark::State& state) {
  MainLoop main;
  glaze::ForegroundExecutor foreground(main.dispatcher());
  for (auto _ : state) {
    int done = 0;
    auto start = Clock::now();
    for (int i = 0; i < kDispatches; ++i) foreground.spawn([&done] { ++done; }).detach();
    main.run_until([&] { return done >= kDispatches; });
    results.glaze_dispatch_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}

// Suspends once and wakes itself at once: one more main-thread dispatch of the same task.
class YieldNow : public glaze::LeafAwaiter<YieldNow> {
 public:
  glaze::Poll poll(const glaze::Waker& waker) {
    if (yielded_) return glaze::Poll::Ready;
    yielded_ = true;
    waker.wake();
    return glaze::Poll::Pending;
  }
  void take() {}

 private:
  bool yielded_ = false;
};

// One spawned task rescheduled a million times: the steady-state cost of a wake.
void BM_GlazeMainThreadWake(benchmark::State& state) {
  MainLoop main;
  glaze::ForegroundExecutor foreground(main.dispatcher());
  for (auto _ : state) {
    bool done = false;
    auto start = Clock::now();
    foreground
        .spawn([&done]() -> glaze::Future<void> {
          for (int i = 0; i < kDispatches; ++i) co_await YieldNow();
          done = true;
        })
        .detach();
    main.run_until([&] { return done; });
    results.glaze_wake_seconds = seconds_since(start);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}

void BM_GlazeTimers(benchmark::State& state) {
  MainLoop main;
  glaze::ForegroundExecutor foreground(main.dispatcher());
  glaze::BackgroundExecutor background(main.dispatcher());
  auto delays = timer_delays_ms();
  for (auto _ : state) {
    int done = 0;
    std::vector<double> lateness;
    lateness.reserve(kTimers);
    auto start = Clock::now();
    for (int delay : delays) {
      auto due = Clock::now() + std::chrono::milliseconds(delay);
      // The timer starts now, as a uv_timer does; the main-thread task awaits it.
      glaze::Task<void> timer = background.timer(std::chrono::milliseconds(delay));
      foreground
          .spawn([&, due, timer = std::move(timer)]() mutable -> glaze::Future<void> {
            co_await timer;
            lateness.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
            ++done;
          })
          .detach();
    }
    main.run_until([&] { return done >= kTimers; });
    results.glaze_timer_seconds = seconds_since(start);
    results.glaze_lateness_us = std::move(lateness);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

// --- libuv

struct UvDispatch {
  uv_async_t async;
  std::mutex mutex;
  std::deque<void (*)(UvDispatch*)> queue;
  int done = 0;
};

void BM_LibuvAsyncDispatch(benchmark::State& state) {
  for (auto _ : state) {
    uv_loop_t loop;
    uv_loop_init(&loop);
    UvDispatch dispatch;
    dispatch.async.data = &dispatch;
    uv_async_init(&loop, &dispatch.async, [](uv_async_t* handle) {
      auto* d = static_cast<UvDispatch*>(handle->data);
      std::deque<void (*)(UvDispatch*)> batch;
      {
        std::lock_guard lock(d->mutex);
        batch.swap(d->queue);
      }
      for (auto work : batch) work(d);
      if (d->done >= kDispatches) uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
    });
    auto start = Clock::now();
    for (int i = 0; i < kDispatches; ++i) {
      {
        std::lock_guard lock(dispatch.mutex);
        dispatch.queue.push_back([](UvDispatch* d) { ++d->done; });
      }
      uv_async_send(&dispatch.async);
    }
    uv_run(&loop, UV_RUN_DEFAULT);
    results.uv_dispatch_seconds = seconds_since(start);
    uv_loop_close(&loop);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}

struct UvTimer {
  uv_timer_t timer;
  Clock::time_point due;
  std::vector<double>* lateness;
};

void BM_LibuvTimers(benchmark::State& state) {
  auto delays = timer_delays_ms();
  for (auto _ : state) {
    uv_loop_t loop;
    uv_loop_init(&loop);
    std::vector<UvTimer> timers(kTimers);
    std::vector<double> lateness;
    lateness.reserve(kTimers);
    auto start = Clock::now();
    for (int i = 0; i < kTimers; ++i) {
      UvTimer& t = timers[i];
      t.due = Clock::now() + std::chrono::milliseconds(delays[i]);
      t.lateness = &lateness;
      uv_timer_init(&loop, &t.timer);
      t.timer.data = &t;
      uv_timer_start(
          &t.timer,
          [](uv_timer_t* handle) {
            auto* t = static_cast<UvTimer*>(handle->data);
            t->lateness->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t->due).count());
            uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
          },
          delays[i], 0);
    }
    uv_run(&loop, UV_RUN_DEFAULT);
    results.uv_timer_seconds = seconds_since(start);
    results.uv_lateness_us = std::move(lateness);
    uv_loop_close(&loop);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

BENCHMARK(BM_GlazeMainThreadDispatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlazeMainThreadWake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibuvAsyncDispatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlazeTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibuvTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Percentiles {
  double p50, p99, max;
};
Percentiles percentiles(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](double ours, double peer) { return peer > 0 ? ours / peer : 0.0; };
  fmt::print("\nmain-thread dispatch, {} items: glaze {:.1f} ms, libuv {:.1f} ms, glaze/libuv time ratio {:.2f}\n",
             kDispatches, results.glaze_dispatch_seconds * 1e3, results.uv_dispatch_seconds * 1e3,
             ratio(results.glaze_dispatch_seconds, results.uv_dispatch_seconds));
  fmt::print("main-thread wakes of one task, {}: glaze {:.1f} ms, glaze/libuv time ratio {:.2f}\n", kDispatches,
             results.glaze_wake_seconds * 1e3, ratio(results.glaze_wake_seconds, results.uv_dispatch_seconds));
  fmt::print("timers, {} of 1-{} ms: glaze {:.1f} ms, libuv {:.1f} ms, glaze/libuv time ratio {:.2f}\n", kTimers,
             kMaxTimerDelayMs, results.glaze_timer_seconds * 1e3, results.uv_timer_seconds * 1e3,
             ratio(results.glaze_timer_seconds, results.uv_timer_seconds));
  auto ours = percentiles(results.glaze_lateness_us);
  auto peer = percentiles(results.uv_lateness_us);
  fmt::print("timer lateness (us) p50/p99/max: glaze {:.0f}/{:.0f}/{:.0f}, libuv {:.0f}/{:.0f}/{:.0f}, p99 ratio {:.2f}\n",
             ours.p50, ours.p99, ours.max, peer.p50, peer.p99, peer.max, ratio(ours.p99, peer.p99));
  return 0;
}
