// Main-thread tasks awaiting worker-thread work and timers on real threads, some cancelled
// before they ever run. Run under ThreadSanitizer by scripts/tsan.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "glaze/app/executor.h"
#include "testing/glaze/threaded_dispatcher.h"

namespace glaze {
namespace {
namespace task_storm_test {

using namespace std::chrono_literals;

constexpr int kTasks = 600;

TEST(GlazeTaskStormTest, TasksCompleteAcrossThreadsAndCancelledOnesNeverRun) {
  auto dispatcher = std::make_shared<testing::ThreadedDispatcher>(4);
  ForegroundExecutor foreground(dispatcher);
  BackgroundExecutor background(dispatcher);
  const auto main_thread = std::this_thread::get_id();
  std::atomic<int> polled_cancelled{0};
  std::atomic<int> off_main_thread{0};

  std::vector<Task<int>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(foreground.spawn([=, &polled_cancelled, &off_main_thread]() -> Future<int> {
      if (i % 3 == 0) ++polled_cancelled;
      int doubled = co_await background.spawn([i] { return i * 2; });
      if (std::this_thread::get_id() != main_thread) ++off_main_thread;
      co_await background.timer(std::chrono::microseconds(100 * (i % 4)));
      if (std::this_thread::get_id() != main_thread) ++off_main_thread;
      co_return doubled + 1;
    }));
  }
  for (int i = 0; i < kTasks; i += 3) tasks[i] = Task<int>();  // cancelled before the loop runs

  long expected = 0;
  for (int i = 0; i < kTasks; ++i)
    if (i % 3 != 0) expected += i * 2 + 1;
  std::atomic<bool> done{false};
  long sum = 0;
  Task<void> collector = foreground.spawn([&]() -> Future<void> {
    for (auto& task : tasks)
      if (!task.is_none()) sum += co_await task;
    done = true;
  });

  const Instant give_up = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < give_up)
    dispatcher->run_main(std::chrono::steady_clock::now() + 10ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(sum, expected);
  EXPECT_EQ(polled_cancelled.load(), 0);
  EXPECT_EQ(off_main_thread.load(), 0);
  // Cancelled tasks were dropped on the main thread by the loop above.
  while (dispatcher->run_main(std::chrono::steady_clock::now()) > 0) {
  }
  dispatcher->shut_down();
}


// Counts the release of whatever holds it, once per holder.
struct ReleaseCounter {
  std::atomic<int>* released;
  explicit ReleaseCounter(std::atomic<int>* counter) : released(counter) {}
  ReleaseCounter(ReleaseCounter&& other) noexcept : released(std::exchange(other.released, nullptr)) {}
  ReleaseCounter& operator=(ReleaseCounter&&) = delete;
  ~ReleaseCounter() {
    if (released) ++*released;
  }
};

// Detached work of every kind, woken by copies of its waker on other threads and by itself,
// some of it dropped from a worker before it ever ran: each task's work is released exactly
// once, and only after it finished or was cancelled.
TEST(GlazeTaskStormTest, EveryTaskIsReleasedOnceWhateverWokeOrDroppedIt) {
  auto dispatcher = std::make_shared<testing::ThreadedDispatcher>(4);
  ForegroundExecutor foreground(dispatcher);
  BackgroundExecutor background(dispatcher);
  std::atomic<int> released{0};
  std::atomic<int> finished{0};
  std::atomic<int> polled_dropped{0};
  std::vector<Task<void>> dropped;
  for (int i = 0; i < kTasks; ++i) {
    background.spawn([guard = ReleaseCounter(&released), &finished] { ++finished; }).detach();
    foreground.spawn([guard = ReleaseCounter(&released), &finished] { ++finished; }).detach();
    foreground
        .spawn([guard = ReleaseCounter(&released), &finished, background, i]() -> Future<void> {
          int value = co_await background.spawn([i] { return i; });
          co_await background.timer(std::chrono::microseconds(50 * (value % 3)));
          ++finished;
        })
        .detach();
    dropped.push_back(foreground.spawn([guard = ReleaseCounter(&released), &polled_dropped]() -> Future<void> {
      ++polled_dropped;
      co_return;
    }));
  }
  std::thread([&] { dropped.clear(); }).join();

  const Instant give_up = std::chrono::steady_clock::now() + 60s;
  while ((finished < 3 * kTasks || released < 4 * kTasks) && std::chrono::steady_clock::now() < give_up)
    dispatcher->run_main(std::chrono::steady_clock::now() + 10ms);
  EXPECT_EQ(finished.load(), 3 * kTasks);
  EXPECT_EQ(polled_dropped.load(), 0);
  dispatcher->shut_down();
  EXPECT_EQ(released.load(), 4 * kTasks);
}

}  // namespace task_storm_test
}  // namespace
}  // namespace glaze
