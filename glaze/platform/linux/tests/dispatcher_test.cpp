// The Linux dispatcher: its named threads, main-thread routing and order, timer order on the
// "Timer" thread, and what happens to work once parts of it are gone.

#include "glaze/platform/linux/dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "glaze/platform/linux/event_loop.h"
#include "testing/wait_for.h"

namespace glaze::linux_platform {
namespace {
namespace dispatcher_test {

using namespace std::chrono_literals;

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  ::closedir(dir);
  return names;
}

std::size_t count_workers(const std::multiset<std::string>& names) {
  std::size_t count = 0;
  for (const auto& name : names) count += name.rfind(kWorkerThreadPrefix, 0) == 0;
  return count;
}

// A runnable step that calls a function, and records when it was released unrun.
struct FunctionTarget final : RunnableTarget {
  std::function<void()> body;
  std::atomic<bool>* abandoned = nullptr;
  void run() override { body(); }
  void abandon() override {
    if (abandoned) abandoned->store(true);
  }
};

Runnable make_runnable(std::function<void()> body, std::atomic<bool>* abandoned = nullptr) {
  auto target = std::make_shared<FunctionTarget>();
  target->body = std::move(body);
  target->abandoned = abandoned;
  return Runnable(target);
}

// Drains the main-thread channel on this thread until `done` holds.
void drain_until(const MainReceiver& receiver, const std::function<bool()>& done) {
  auto loop = std::move(*EventLoop::create());
  ASSERT_TRUE(loop->add_fd(receiver.fd(), [&]() -> halvo::Result<SourceAction> {
    drain_main_thread_queue(receiver);
    if (done()) loop->stop_signal()->stop();
    return SourceAction::Keep;
  }));
  ASSERT_TRUE(loop->add_timer(std::chrono::steady_clock::now() + 20s, [&](Instant) -> std::optional<Instant> {
    ADD_FAILURE() << "the main-thread work did not arrive";
    loop->stop_signal()->stop();
    return std::nullopt;
  }));
  ASSERT_TRUE(loop->run());
}

TEST(LinuxPlatformDispatcherThreads, StartsNamedWorkersAndOneTimerThread) {
  // Workers of dispatchers from earlier tests end once their queues close.
  ASSERT_TRUE(halvo::testing::wait_for([] { return count_workers(thread_names()) == 0; }));
  std::size_t timers_before = thread_names().count(kTimerThreadName);
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(3);
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    auto names = thread_names();
    return count_workers(names) == 3 && names.count(kTimerThreadName) == timers_before + 1;
  }));
  auto names = thread_names();
  for (const char* name : {"Worker-0", "Worker-1", "Worker-2"}) EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_EQ(available_processors() >= 1, true);
  dispatcher.reset();
  EXPECT_TRUE(halvo::testing::wait_for([] { return count_workers(thread_names()) == 0; }));
}

TEST(LinuxPlatformDispatcherRoutes, MainThreadWorkRunsInOrderOnTheMainThread) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(2);
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<bool> worker_was_main{true};
  std::atomic<int> main_runs{0};
  auto shared = dispatcher;
  dispatcher->dispatch(make_runnable([&, shared] {
    worker_was_main = shared->is_main_thread();
    for (int i = 0; i < 3; ++i) {
      shared->dispatch_on_main_thread(make_runnable([&, shared, i] {
        std::lock_guard lock(mutex);
        seen.push_back(std::to_string(i) + (shared->is_main_thread() ? " main" : " other"));
        ++main_runs;
      }));
    }
  }));
  drain_until(receiver, [&] { return main_runs == 3; });
  EXPECT_FALSE(worker_was_main);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 main", "1 main", "2 main"}));
}

TEST(LinuxPlatformDispatcherRoutes, DelayedWorkRunsByDeadlineOnTheTimerThread) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;
  Instant start = std::chrono::steady_clock::now();
  std::atomic<bool> early{false};
  for (int ms : {30, 10, 20}) {
    dispatcher->dispatch_after(std::chrono::milliseconds(ms), make_runnable([&, ms] {
      if (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(ms)) early = true;
      std::lock_guard lock(mutex);
      seen.emplace_back(ms, current_thread_name());
    }));
  }
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    std::lock_guard lock(mutex);
    return seen.size() == 3;
  }));
  EXPECT_FALSE(early);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{10, "Timer"}, {20, "Timer"}, {30, "Timer"}}));
}

// The timer thread is woken only for a request that comes before everything it waits for;
// later requests, sent while it sleeps, are still taken in and run on time.
TEST(LinuxPlatformDispatcherRoutes, EarlierTimerSentWhileWaitingIsNotHeldBack) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  std::atomic<bool> late_ran{false};
  std::atomic<int> ran{0};
  std::atomic<bool> early{false};
  dispatcher->dispatch_after(std::chrono::seconds(30), make_runnable([&] { late_ran = true; }));
  // Let the thread settle on the 30 s deadline first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Instant start = std::chrono::steady_clock::now();
  for (int ms : {10, 40, 20}) {
    dispatcher->dispatch_after(std::chrono::milliseconds(ms), make_runnable([&, ms] {
      if (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(ms)) early = true;
      ++ran;
    }));
  }
  ASSERT_TRUE(halvo::testing::wait_for([&] { return ran == 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(early);
  EXPECT_FALSE(late_ran);
}

// A drain runs what was queued when it began; work queued meanwhile waits for the next wake-up
// of the loop, which its send has already signalled.
TEST(LinuxPlatformDispatcherRoutes, DrainRunsOnlyWhatWasQueuedWhenItBegan) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  std::size_t runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    dispatcher->dispatch_on_main_thread(make_runnable(again));
  };
  dispatcher->dispatch_on_main_thread(make_runnable(again));
  dispatcher->dispatch_on_main_thread(make_runnable(again));
  pollfd readable{receiver.fd(), POLLIN, 0};
  EXPECT_EQ(drain_main_thread_queue(receiver), 2u);
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(::poll(&readable, 1, 0), 1);
  EXPECT_EQ(drain_main_thread_queue(receiver), 2u);
  EXPECT_EQ(runs, 4u);
  // Once the work stops queueing more (each queued step queues one last, plain step), the
  // descriptor goes quiet.
  again = [&] { ++runs; };
  EXPECT_EQ(drain_main_thread_queue(receiver), 2u);
  EXPECT_EQ(::poll(&readable, 1, 0), 1);
  EXPECT_EQ(drain_main_thread_queue(receiver), 2u);
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
}

// The drain resets the wake-up counter only once it finds the queue empty: work sent after a
// quiet drain, from this thread or another, wakes the loop again, and a drain that finds
// nothing leaves the descriptor quiet.
TEST(LinuxPlatformDispatcherRoutes, WorkSentAfterAQuietDrainWakesTheLoopAgain) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  pollfd readable{receiver.fd(), POLLIN, 0};
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) {
    dispatcher->dispatch_on_main_thread(make_runnable([&] { ++runs; }));
    EXPECT_EQ(::poll(&readable, 1, 0), 1) << i;
    EXPECT_EQ(drain_main_thread_queue(receiver), 1u);
    EXPECT_EQ(::poll(&readable, 1, 0), 0) << i;
  }
  std::thread([&] { dispatcher->dispatch_on_main_thread(make_runnable([&] { ++runs; })); }).join();
  EXPECT_EQ(::poll(&readable, 1, 0), 1);
  EXPECT_EQ(drain_main_thread_queue(receiver), 1u);
  EXPECT_EQ(drain_main_thread_queue(receiver), 0u);
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
  EXPECT_EQ(runs.load(), 4);
}

// The Wayland loop: main-thread work queued before a wake-up runs after the events of that
// wake-up, even when its source comes first; work it queues wakes the loop again.
TEST(LinuxPlatformDispatcherRoutes, IdleRoundRunsMainThreadWorkAfterTheWakeUpsEvents) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  auto loop = std::move(*EventLoop::create());
  std::vector<std::string> order;
  ASSERT_TRUE(loop->add_fd(receiver.fd(), [&, source = &receiver]() -> halvo::Result<SourceAction> {
    order.push_back("queued " + std::to_string(queue_main_thread_round(*source, *loop)));
    return SourceAction::Keep;
  }));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_TRUE(loop->add_fd(pipe_fds[0], [&]() -> halvo::Result<SourceAction> {
    char byte;
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);
    order.push_back("connection");
    return SourceAction::Keep;
  }));
  auto shared = dispatcher;
  dispatcher->dispatch_on_main_thread(make_runnable([&, shared] {
    order.push_back("first");
    shared->dispatch_on_main_thread(make_runnable([&] { order.push_back("requeued"); }));
  }));
  dispatcher->dispatch_on_main_thread(make_runnable([&] { order.push_back("second"); }));
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  ASSERT_TRUE(loop->dispatch(0ms));
  // The two sources come in the order the kernel reports them; the work always after both.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(std::multiset<std::string>(order.begin(), order.begin() + 2), (std::multiset<std::string>{"connection", "queued 2"}));
  EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(loop->dispatch(0ms));
  EXPECT_EQ(std::vector<std::string>(order.begin() + 4, order.end()), (std::vector<std::string>{"queued 1", "requeued"}));
  ASSERT_TRUE(loop->dispatch(0ms));
  EXPECT_EQ(order.size(), 6u) << "a quiet queue woke the loop";
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(LinuxPlatformDispatcherRelease, QueuedBackgroundWorkStillRunsAfterRelease) {
  std::atomic<int> ran{0};
  std::atomic<bool> gate{false};  // read by the worker after the block below has ended
  {
    auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
    dispatcher->dispatch(make_runnable([&] {
      while (!gate) std::this_thread::yield();
      ++ran;
    }));
    for (int i = 0; i < 5; ++i) dispatcher->dispatch(make_runnable([&] { ++ran; }));
    dispatcher.reset();
    gate = true;
  }
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ran == 6; }));
}

// The delay of a request counts from when the timer thread takes it in: one sent while the
// thread is busy running another step waits its whole delay after that step.
TEST(LinuxPlatformDispatcherRoutes, DelayCountsFromWhenTheTimerThreadTakesTheRequest) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  std::atomic<bool> blocking{false};
  std::atomic<bool> release{false};
  std::atomic<Instant::rep> blocker_ended{0};
  std::atomic<Instant::rep> delayed_ran{0};
  dispatcher->dispatch_after(Duration::zero(), make_runnable([&] {
    blocking = true;
    while (!release) std::this_thread::sleep_for(1ms);
    blocker_ended = std::chrono::steady_clock::now().time_since_epoch().count();
  }));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return blocking.load(); }));
  dispatcher->dispatch_after(50ms, make_runnable([&] {
    delayed_ran = std::chrono::steady_clock::now().time_since_epoch().count();
  }));
  std::this_thread::sleep_for(100ms);  // longer than the delay: counted from the call, it is due
  release = true;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return delayed_ran != 0; }));
  EXPECT_GE(Instant::duration(delayed_ran - blocker_ended), 50ms);
}

// A timer thread whose loop fails ends; the steps waiting on it and every later one are
// released, so the tasks awaiting them are cancelled instead of pending for ever.
TEST(LinuxPlatformDispatcherRelease, DelayedWorkAfterTheTimerLoopFailedIsReleased) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  std::atomic<bool> waiting_abandoned{false};
  std::atomic<bool> ran{false};
  dispatcher->dispatch_after(1h, make_runnable([&] { ran = true; }, &waiting_abandoned));
  // A step sent after it has run, so the long one was taken in and waits in the thread's heap.
  std::atomic<bool> probe_ran{false};
  dispatcher->dispatch_after(Duration::zero(), make_runnable([&] { probe_ran = true; }));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return probe_ran.load(); }));
  dispatcher->break_timer_loop_for_testing();
  EXPECT_TRUE(halvo::testing::wait_for([&] { return waiting_abandoned.load(); }));
  std::atomic<bool> later_abandoned{false};
  dispatcher->dispatch_after(Duration::zero(), make_runnable([&] { ran = true; }, &later_abandoned));
  EXPECT_TRUE(later_abandoned);
  EXPECT_FALSE(ran);
}

TEST(LinuxPlatformDispatcherRelease, MainWorkAfterReceiverGoneIsNeitherRunNorReleased) {
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(1);
  { MainReceiver gone = std::move(receiver); }
  std::atomic<bool> abandoned{false};
  bool ran = false;
  dispatcher->dispatch_on_main_thread(make_runnable([&] { ran = true; }, &abandoned));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(abandoned);
}

}  // namespace dispatcher_test
}  // namespace
}  // namespace glaze::linux_platform
