/*
 * Tasks are driven on a test dispatcher to pin down when a future is polled, resumed and
 * destroyed. Spawning only queues work; run_until_parked() or advance_clock() then runs it, and
 * timers go by a clock that the tests move by hand. A test therefore creates its task inside
 * with(), leaves it, drives the dispatcher, and reads what happened through shared pointers or the
 * shared log. The Task handle stays in a local meanwhile, because dropping it cancels work that
 * was not detached.
 */
#include <gtest/gtest.h>

#include <thread>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace executor_test {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

class GlazeExecutorTest : public ::testing::Test, public AppTest {};

TEST_F(GlazeExecutorTest, ZeroTimerIsReadyWithoutTheDispatcher) {
  with([&](App& app) {
    // A zero duration gives a task that is ready at birth, so no timer reaches the dispatcher and
    // its count stays at 0.
    Task<void> timer = app.background_executor().timer(Duration::zero());
    EXPECT_TRUE(timer.is_ready_value());
  });
  EXPECT_EQ(dispatcher().timer_dispatches(), 0u);
}

TEST_F(GlazeExecutorTest, SpawnedWorkRunsOnlyWhenTheMainLoopTakesIt) {
  auto task = with([&](App& app) {
    return app.spawn([log = log]() -> Future<int> {
      log->push_back("ran");
      co_return 7;
    });
  });
  EXPECT_TRUE(log->empty());
  run_until_parked();
  EXPECT_EQ(*log, (Log{"ran"}));
  // The task goes in as a parameter, so the coroutine frame owns it across suspension; a capture
  // would belong to the closure object instead. The task has already finished, so this wait only
  // collects the 7.
  auto value = with([&](App& app) { return app.background_executor().block_with_timeout(1s, [](Task<int> task) -> Future<int> { co_return co_await task; }(std::move(task))); });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);
}

TEST_F(GlazeExecutorTest, TimerResumesNoEarlierThanItsDuration) {
  auto resumed_after = std::make_shared<std::optional<Duration>>();
  auto task = with([&](App& app) {
    return app.spawn([background = app.background_executor(), resumed_after, this]() -> Future<void> {
      co_await background.timer(50ms);
      *resumed_after = dispatcher().elapsed();
    });
  });
  // This run reaches the co_await, so the timer is armed while the elapsed time is still zero.
  // After that 49ms leaves it pending, and 1ms more makes exactly 50ms.
  run_until_parked();
  dispatcher().advance_clock(49ms);
  EXPECT_FALSE(resumed_after->has_value());
  dispatcher().advance_clock(1ms);
  ASSERT_TRUE(resumed_after->has_value());
  EXPECT_EQ(**resumed_after, Duration(50ms));
}

TEST_F(GlazeExecutorTest, DroppedTaskIsNeverPolledAgainAndDiesOnTheMainThread) {
  auto polls = std::make_shared<int>(0);
  auto dropped_on = std::make_shared<std::optional<std::thread::id>>();
  // Lives in the coroutine frame, so its destructor records which thread destroyed that frame.
  struct ThreadGuard {
    std::shared_ptr<std::optional<std::thread::id>> where;
    ~ThreadGuard() {
      if (where) *where = std::this_thread::get_id();
    }
  };
  auto task = std::make_optional(with([&](App& app) {
    return app.spawn([background = app.background_executor(), polls, dropped_on]() -> Future<void> {
      ThreadGuard guard{dropped_on};
      ++*polls;
      co_await background.timer(1s);
      ++*polls;
    });
  }));
  // The first poll has to happen before the drop: it builds the guard and suspends at the timer.
  // Without it there would be no guard to report the destroying thread.
  run_until_parked();
  EXPECT_EQ(*polls, 1);
  // Dropped by another thread: the future must still be destroyed by the main thread's loop.
  std::thread([&] { task.reset(); }).join();
  // The other thread has finished its reset, yet the frame still exists: the drop left its
  // destruction to the next run of the main loop.
  EXPECT_FALSE(dropped_on->has_value());
  run_until_parked();
  ASSERT_TRUE(dropped_on->has_value());
  EXPECT_EQ(**dropped_on, std::this_thread::get_id());
  dispatcher().advance_clock(2s);  // the timer fires; the cancelled task does nothing
  EXPECT_EQ(*polls, 1);
}

TEST_F(GlazeExecutorTest, DetachedTaskRunsToCompletionAndDropsItsResult) {
  with([&](App& app) {
    app.spawn([background = app.background_executor(), log = log]() -> Future<DropGuard> {
         co_await background.timer(10ms);
         log->push_back("finished");
         co_return DropGuard(log, "result");
       })
        .detach();
  });
  // Nothing has run the task yet, so this call must start it, arm its timer at zero and fire it at
  // 10ms. With no handle to take the result, the returned guard is dropped, which is the second
  // log entry.
  dispatcher().advance_clock(10ms);
  EXPECT_EQ(*log, (Log{"finished", "result dropped"}));
}

TEST_F(GlazeExecutorTest, ForegroundTaskAwaitsBackgroundWork) {
  auto result = std::make_shared<int>(0);
  auto task = with([&](App& app) {
    return app.spawn([background = app.background_executor(), result]() -> Future<void> {
      *result = co_await background.spawn([] { return 6 * 7; });
    });
  });
  // One call covers both halves: the background closure, then the foreground task resuming with
  // its result.
  run_until_parked();
  EXPECT_EQ(*result, 42);
}

TEST_F(GlazeExecutorTest, TaskWhoseEntityIsGoneGetsAnErrorInsteadOfTouchingIt) {
  auto entity = std::make_optional(new_counter());
  auto outcome = std::make_shared<std::string>();
  auto task = with([&](App& app) {
    // The future gets only a weak handle, so the suspended task does not keep the counter alive.
    return entity->update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.spawn([outcome](WeakEntity<Counter> self, AsyncApp cx) -> Future<void> {
        co_await cx.background_executor().timer(5ms);
        // Two results are nested here: the outer one fails when the app is gone, the inner one
        // when the entity is gone.
        auto updated = cx.update([&](App& app) { return self.update(app, [](Counter& c, Context<Counter>&) { ++c.value; }); });
        *outcome = updated ? (updated->has_value() ? "updated" : updated->error().message) : updated.error().message;
      });
    });
  });
  with([&](App& app) {
    entity.reset();
    // The empty update flushes effects, so the release is done before the timer fires.
    app.update([](App&) {});
  });
  dispatcher().advance_clock(5ms);
  EXPECT_EQ(*outcome, "entity released");
}

TEST_F(GlazeExecutorTest, AsyncUpdateAfterTeardownReportsAppWasReleased) {
  AsyncApp async = with([](App& app) { return app.to_async(); });
  // The async handle does not keep the app alive, so this reset really ends it and the later
  // update must fail without calling its closure.
  cell.reset();
  bool called = false;
  auto result = async.update([&](App&) { called = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "app was released");
  EXPECT_FALSE(called);
}

using GlazeExecutorDeathTest = GlazeExecutorTest;

TEST_F(GlazeExecutorDeathTest, AwaitingAReadyTaskTwiceStopsTheProcess) {
  EXPECT_DEATH(with([&](App& app) {
                 Task<int> ready = Task<int>::ready(3);
                 // The task is taken by reference so that both awaits hit the same one. The first
                 // takes the 3; the second finds a finished task and ends the process.
                 auto twice = [](Task<int>& task) -> Future<int> {
                   int first = co_await task;
                   co_return first + co_await task;
                 };
                 (void)app.background_executor().block_with_timeout(1s, twice(ready));
               }),
               "Task polled after completion");
}

}  // namespace executor_test
}  // namespace
}  // namespace glaze::test
