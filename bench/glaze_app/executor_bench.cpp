// 1,000,000 main-thread dispatches and 100,000 timers through the Glaze executors on the
// product's Linux dispatcher and main-thread event loop, against the same work on a libuv loop
// (an async handle per dispatch, a uv_timer per timer). Prints the throughput ratios and the
// timer lateness of both, from the medians of the repetitions under --benchmark_repetitions.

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

#include "bench/support/ratio_reporter.h"
#include "bench/support/repetition_figures.h"
#include "glaze/app/executor.h"
#include "glaze/platform/linux/dispatcher.h"
#include "glaze/platform/linux/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each dispatch benchmark uses this both as the number of items to post and as the count at which
// its loop may stop.
constexpr int kDispatches = 1'000'000;
constexpr int kTimers = 100'000;
constexpr int kMaxTimerDelayMs = 50;

// The timer lateness percentiles of each repetition.
halvo::bench::RepetitionFigures lateness_figures;

// The fixed seed makes each call return the same sequence, so the Glaze and libuv timer benchmarks
// run identical delays.
std::vector<int> timer_delays_ms() {
  std::mt19937 random(7);
  std::vector<int> delays(kTimers);
  // The remainder is 0 to 49, so adding 1 gives 1 to 50 ms and no timer is due at once.
  for (int& delay : delays) delay = 1 + static_cast<int>(random() % kMaxTimerDelayMs);
  return delays;
}

struct Percentiles {
  double p50, p99, max;
};
// Takes the values by copy because it sorts them. The empty case returns first, since size() - 1
// would wrap around on an unsigned zero.
Percentiles percentiles(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  // The rank is truncated, not interpolated: with 100,000 values p50 is index 49,999 (from
  // 49,999.5) and p99 is index 98,999 (from 98,999.01).
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

// Called once per iteration. The timer benchmarks run one iteration, so each repetition adds one
// p50, p99 and max per name, and the reporter takes the median of those.
void record_lateness(const std::string& who, std::vector<double> lateness_us) {
  const Percentiles p = percentiles(std::move(lateness_us));
  lateness_figures.record(who, "p50", p.p50);
  lateness_figures.record(who, "p99", p.p99);
  lateness_figures.record(who, "max", p.max);
}

// The Linux dispatcher with two workers, its main-thread queue served by an event loop on this
// thread, as a back end's main loop serves it.
class MainLoop {
 public:
  // The fd callback captures this and reads receiver_, so receiver_ is filled before its fd is
  // registered, and a MainLoop has to stay at one address for as long as its loop runs.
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
  // Tests done before each dispatch and has no other exit, so the work that the loop serves must
  // in the end make done true.
  template <typename Done>
  void run_until(Done done) {
    while (!done()) (void)loop_->dispatch(100ms);
  }

 private:
  // Members are destroyed in reverse order: the loop goes first, and with it the callback that
  // uses receiver_, then the receiver, then the dispatcher.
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
    // The detached tasks hold a reference to this iteration's done. run_until returns only once
    // all of them have counted, so none outlives it. A plain int is enough because they run on
    // this thread.
    for (int i = 0; i < kDispatches; ++i) foreground.spawn([&done] { ++done; }).detach();
    main.run_until([&] { return done >= kDispatches; });
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}

// Suspends once and wakes itself at once: one more main-thread dispatch of the same task.
class YieldNow : public glaze::LeafAwaiter<YieldNow> {
 public:
  // The first poll sets the flag, wakes its own task and returns Pending; the second returns
  // Ready. The flag is never reset, so each wait needs a new YieldNow.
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
    foreground
        .spawn([&done]() -> glaze::Future<void> {
          // Each pass builds a fresh awaiter, so the one task is suspended and woken 1,000,000
          // times before done is set.
          for (int i = 0; i < kDispatches; ++i) co_await YieldNow();
          done = true;
        })
        .detach();
    main.run_until([&] { return done; });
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
    for (int delay : delays) {
      // The due time is taken before the timer is created, so the cost of creating it counts as
      // lateness.
      auto due = Clock::now() + std::chrono::milliseconds(delay);
      // The timer starts now, as a uv_timer does; the main-thread task awaits it.
      glaze::Task<void> timer = background.timer(std::chrono::milliseconds(delay));
      // due and the timer are captured by value because they change with each pass; lateness and
      // done are shared by reference. mutable leaves the captured timer non-const for the await.
      foreground
          .spawn([&, due, timer = std::move(timer)]() mutable -> glaze::Future<void> {
            co_await timer;
            // Measured when the main-thread task resumes, so the wait for its turn on the loop is
            // included: a 10 ms timer resumed after 10.25 ms records 250.
            lateness.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
            ++done;
          })
          .detach();
    }
    main.run_until([&] { return done >= kTimers; });
    // Moving the vector out is sound only here, after all kTimers tasks have pushed their value.
    record_lateness("glaze", std::move(lateness));
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

// --- libuv

struct UvDispatch {
  uv_async_t async;
  std::mutex mutex;
  // libuv may merge several uv_async_send calls into one callback, so the work is kept in this
  // queue and not counted by wake-ups.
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
        // The lock covers only the swap, so the work runs without holding it. Every post precedes
        // uv_run, so the first swap takes all 1,000,000 entries.
        std::lock_guard lock(d->mutex);
        batch.swap(d->queue);
      }
      for (auto work : batch) work(d);
      // The async handle keeps the loop alive; closing it after the last item is what lets uv_run
      // return and uv_loop_close succeed.
      if (d->done >= kDispatches) uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
    });
    for (int i = 0; i < kDispatches; ++i) {
      {
        std::lock_guard lock(dispatch.mutex);
        dispatch.queue.push_back([](UvDispatch* d) { ++d->done; });
      }
      uv_async_send(&dispatch.async);
    }
    uv_run(&loop, UV_RUN_DEFAULT);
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
    // Sized once and never grown, because libuv and timer.data keep pointers into the elements
    // until the handles are closed.
    std::vector<UvTimer> timers(kTimers);
    std::vector<double> lateness;
    lateness.reserve(kTimers);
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
            // The repeat of 0 makes each timer fire once, so it can be closed here. uv_loop_close
            // needs every handle closed.
            uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
          },
          delays[i], 0);
    }
    uv_run(&loop, UV_RUN_DEFAULT);
    record_lateness("libuv", std::move(lateness));
    uv_loop_close(&loop);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}

BENCHMARK(BM_GlazeMainThreadDispatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlazeMainThreadWake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibuvAsyncDispatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlazeTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibuvTimers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The throughput ratios from the medians of the benchmarks' times, the lateness from the
// medians of the repetitions' percentiles.
class Reporter : public halvo::bench::RatioReporter {
 public:
  // The base class gets no ratio pairs, as Finalize below prints its own lines.
  Reporter() : RatioReporter({}) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const auto ms = [&](const char* name) { return seconds(name).value_or(0) * 1e3; };
    // A time ratio, so above 1 means that Glaze took longer: 300 ms against 200 ms gives 1.50. A
    // peer without a time gives 0 instead of a division by zero.
    const auto ratio = [](double ours, double peer) { return peer > 0 ? ours / peer : 0.0; };
    const double glaze_dispatch = ms("BM_GlazeMainThreadDispatch"), glaze_wake = ms("BM_GlazeMainThreadWake");
    const double uv_dispatch = ms("BM_LibuvAsyncDispatch");
    const double glaze_timers = ms("BM_GlazeTimers"), uv_timers = ms("BM_LibuvTimers");
    fmt::print("\nmain-thread dispatch, {} items: glaze {:.1f} ms, libuv {:.1f} ms, glaze/libuv time ratio {:.2f}\n",
               kDispatches, glaze_dispatch, uv_dispatch, ratio(glaze_dispatch, uv_dispatch));
    // The wakes have no libuv benchmark of their own, so they are set against the libuv dispatch
    // time for the same number of items.
    fmt::print("main-thread wakes of one task, {}: glaze {:.1f} ms, glaze/libuv time ratio {:.2f}\n", kDispatches,
               glaze_wake, ratio(glaze_wake, uv_dispatch));
    fmt::print("timers, {} of 1-{} ms: glaze {:.1f} ms, libuv {:.1f} ms, glaze/libuv time ratio {:.2f}\n", kTimers,
               kMaxTimerDelayMs, glaze_timers, uv_timers, ratio(glaze_timers, uv_timers));
    const auto late = [&](const char* who, const char* figure) { return lateness_figures.median(who, figure).value_or(0); };
    fmt::print("timer lateness (us) p50/p99/max: glaze {:.0f}/{:.0f}/{:.0f}, libuv {:.0f}/{:.0f}/{:.0f}, p99 ratio {:.2f}\n",
               late("glaze", "p50"), late("glaze", "p99"), late("glaze", "max"), late("libuv", "p50"), late("libuv", "p99"),
               late("libuv", "max"), ratio(late("glaze", "p99"), late("libuv", "p99")));
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  // Calls the reporter's Finalize after the last benchmark, which prints the summary lines below
  // the usual table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
