/*
 * Drives the background mask worker and the window that owns one through queueing, caching,
 * failure, waiting, pruning and shutdown. A gate in the worker's job hook holds the thread before
 * a job, so the tests can check the counts while work is known to be unfinished, then open the
 * gate and wait for the completion version to rise. Answers are nested: the outer level tells an
 * error from an accepted request, the inner one is empty while the mask is still pending. The
 * window tests follow the same path through the clip stack and the store, with and without a
 * worker.
 */
#include "glaze/contour/contour_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>

#include "glaze/contour/contour_window.h"
#include "glaze/contour/tests/contour_fixtures.h"
#include "testing/wait_for.h"

namespace glaze::contour {
namespace {
namespace contour_worker_test {

using namespace glaze::contour::testing;
using namespace std::chrono_literals;

// Upper bound for the waits, long enough for a slow machine; a passing test leaves them as soon as
// the condition holds.
constexpr auto kDeadline = 20s;

// Holds the worker thread before each job until the test opens it.
struct Gate {
  // Guards open and entered, which the test thread and the worker thread both use.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Counts jobs that have reached the hook, not jobs that have finished.
  int entered = 0;

  // The hook captures this, so a Gate has to outlive the worker that uses it; the tests declare
  // the gate first for that reason.
  ContourWorkerHooks hooks() {
    return ContourWorkerHooks{[this] {
      std::unique_lock lock(mutex);
      ++entered;
      cv.notify_all();
      // Waiting gives up the mutex, which lets release() and wait_entered() in. The gate never
      // closes again, so later jobs pass straight through.
      cv.wait_for(lock, kDeadline, [&] { return open; });
    }};
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool wait_entered(int count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kDeadline, [&] { return entered >= count; });
  }
};

std::shared_ptr<ContourWorker> start(Gate* gate = nullptr) {
  auto worker = ContourWorker::start(gate ? gate->hooks() : ContourWorkerHooks{});
  EXPECT_TRUE(worker.has_value());
  return *worker;
}

// The left edge i makes each request distinct, while the size stays at 3 by 3 pixels and four
// points, or 32 bytes of geometry.
ContourMaskRequest keyed(int i) { return request_of({scaled(rectangle(float(i), 0, 3, 3))}); }
// At least 4097 pixels wide, one more than a mask side may have, so rasterising fails; i keeps the
// requests distinct.
ContourMaskRequest failing(int i) { return request_of({scaled(rectangle(0, 0, 4097 + float(i), 1))}); }

// The version rises by one for each finished job, failed and cancelled ones included, so a test
// passes the total number of jobs it expects to have ended.
bool completes(ContourWorker& worker, std::uint64_t version) {
  return halvo::testing::wait_for([&] { return worker.completion_version() >= version; }, kDeadline);
}

TEST(ContourWorker, QueuesAtMostEightJobsAndAnswersFromItsCache) {
  Gate gate;
  auto worker = start(&gate);
  for (int i = 0; i < 8; ++i) {
    auto answer = worker->prepare(keyed(i), 1);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
  }
  // The worker now holds the first job, yet the count below is still 8: a running job keeps its
  // place.
  ASSERT_TRUE(gate.wait_entered(1));
  EXPECT_EQ(worker->job_count(), 8u);
  // 8 jobs of 4 points at 8 bytes a point, 256 bytes in all.
  EXPECT_EQ(worker->queued_geometry_bytes(), 8u * 4u * 8u);
  auto ninth = worker->prepare(keyed(8), 1);
  ASSERT_TRUE(ninth.has_value());
  EXPECT_FALSE(ninth->has_value());
  EXPECT_EQ(worker->job_count(), 8u);  // asked again later, not queued now
  // Asking again for a request that is already queued reports it as pending and adds no job.
  EXPECT_FALSE(worker->prepare(keyed(3), 2)->has_value());
  EXPECT_EQ(worker->job_count(), 8u);

  gate.release();
  ASSERT_TRUE(completes(*worker, 8));
  EXPECT_EQ(worker->job_count(), 0u);
  EXPECT_EQ(worker->queued_geometry_bytes(), 0u);
  for (int i = 0; i < 8; ++i) {
    auto ready = worker->prepare(keyed(i), 3);
    ASSERT_TRUE(ready.has_value() && ready->has_value()) << i;
    EXPECT_EQ((*ready)->width, 3u);
  }
}

TEST(ContourWorker, RefusesGeometryOverItsBudget) {
  Gate gate;
  auto worker = start(&gate);
  ScaledContour ring = scaled(polygon([] {
    std::vector<Point> points;
    for (int i = 0; i < 256; ++i) points.push_back({float(std::cos(i * M_PI / 128) * 50), float(std::sin(i * M_PI / 128) * 50)});
    return points;
  }()));
  ASSERT_EQ(ring.points->size(), 256u);  // 2048 bytes an entry
  // Each entry is counted in full although they are copies of one ring: 1024 * 2048 bytes is 2
  // MiB, exactly the limit, and entry 1025 goes over it.
  auto exact = request_of(std::vector<ScaledContour>(1024, ring));
  auto over = request_of(std::vector<ScaledContour>(1025, ring));
  EXPECT_EQ(contour_geometry_bytes(exact), kMaxQueuedContourGeometryBytes);
  // A request too big for the whole budget is an error at once, since waiting for room could never
  // help it.
  EXPECT_EQ(worker->prepare(over, 1).error().message, kWorkerGeometryBudgetExceeded);
  EXPECT_EQ(worker->job_count(), 0u);
  // The closed gate keeps this job from finishing, so its bytes stay counted for the next request.
  ASSERT_TRUE(worker->prepare(exact, 1).has_value());
  EXPECT_EQ(worker->job_count(), 1u);
  // With the budget used up, a further request waits for room.
  ASSERT_TRUE(worker->prepare(keyed(1), 1).has_value());
  EXPECT_EQ(worker->job_count(), 1u);
  worker->prune_stale(2);  // drops the queued work so that the test ends quickly
  gate.release();
}

TEST(ContourWorker, HandsFailuresToLaterAskersUntilSixteenNewerOnesPushThemOut) {
  auto worker = start();
  ASSERT_TRUE(worker->prepare(failing(0), 1).has_value());
  ASSERT_TRUE(completes(*worker, 1));
  auto failed = worker->prepare(failing(0), 2);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            std::string(kBackgroundPreparationFailed) + std::string(kRasterDimensionBudgetExceeded));
  for (int i = 1; i <= 15; ++i) {
    ASSERT_TRUE(worker->prepare(failing(i), 3).has_value());
    // Waiting inside the loop settles the failures one by one in a known order; failing(0) was
    // completion 1, so failure i is completion 1 + i.
    ASSERT_TRUE(completes(*worker, 1 + i));
  }
  EXPECT_FALSE(worker->prepare(failing(0), 4).has_value());  // still retained: 16 failures
  // The seventeenth distinct failure pushes out the oldest, failing(0), which is then queued
  // afresh below instead of answered with its old error.
  ASSERT_TRUE(worker->prepare(failing(16), 5).has_value());
  ASSERT_TRUE(completes(*worker, 17));
  auto requeued = worker->prepare(failing(0), 6);
  ASSERT_TRUE(requeued.has_value());
  EXPECT_FALSE(requeued->has_value());
}

TEST(ContourWorker, FiresEveryWaiterOnceAfterTheNextCompletion) {
  Gate gate;
  auto worker = start(&gate);
  auto none = worker->register_waiter(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());  // nothing queued: no completion to wait for

  ASSERT_TRUE(worker->prepare(keyed(1), 1).has_value());
  ASSERT_TRUE(gate.wait_entered(1));
  // The current version is 0. A caller that names another one gets no receiver, so it looks again
  // rather than sleeping through a completion it has not seen.
  EXPECT_FALSE(worker->register_waiter(5)->has_value());  // the frame saw another version
  std::vector<ContourCompletionReceiver> receivers;
  // Eight waiters fill the limit; the ninth, asked for after the loop, gets an error and not an
  // empty answer.
  for (int i = 0; i < 8; ++i) {
    auto waiter = worker->register_waiter(0);
    ASSERT_TRUE(waiter.has_value() && waiter->has_value()) << i;
    receivers.push_back(**waiter);
  }
  EXPECT_EQ(worker->register_waiter(0).error().message, kWaiterBudgetExceeded);
  // Atomic because the callback may run on a thread other than the one that reads the count.
  std::atomic<int> callbacks{0};
  receivers[0].on_fire([&] { ++callbacks; });
  EXPECT_FALSE(receivers[0].fired());

  gate.release();
  for (auto& receiver : receivers) EXPECT_TRUE(receiver.wait_for(kDeadline));
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_EQ(worker->completion_version(), 1u);
  EXPECT_TRUE(worker->prepare(keyed(1), 2)->has_value());
}

TEST(ContourWorker, PrunesStaleWorkAndDiscardsItsResult) {
  Gate gate;
  auto worker = start(&gate);
  ASSERT_TRUE(worker->prepare(keyed(1), 1).has_value());
  ASSERT_TRUE(gate.wait_entered(1));
  // Job 1 is running and job 2 queued, both asked for in epoch 1; job 3 belongs to epoch 2 and has
  // to survive the pruning.
  ASSERT_TRUE(worker->prepare(keyed(2), 1).has_value());
  ASSERT_TRUE(worker->prepare(keyed(3), 2).has_value());
  EXPECT_EQ(worker->job_count(), 3u);
  // The returned number is the completion version, still 0 here, and not a count of dropped jobs.
  EXPECT_EQ(worker->prune_stale(2), 0u);
  EXPECT_EQ(worker->job_count(), 2u);  // the running stale job stays listed until it ends
  // The running stale job still holds its 32 bytes beside the 32 of job 3.
  EXPECT_EQ(worker->queued_geometry_bytes(), 2u * 32u);
  gate.release();
  // Two completions are expected because the cancelled job 1 counts as well; the pruned job 2
  // never ran.
  ASSERT_TRUE(completes(*worker, 2));
  EXPECT_TRUE(worker->prepare(keyed(3), 3)->has_value());
  EXPECT_FALSE(worker->prepare(keyed(1), 3)->has_value());  // cancelled: nothing was cached
}

TEST(ContourWorker, StopsAndRefusesLaterRequests) {
  Gate gate;
  auto worker = start(&gate);
  ASSERT_TRUE(worker->prepare(keyed(1), 1).has_value());
  ASSERT_TRUE(gate.wait_entered(1));
  worker->stop();
  EXPECT_EQ(worker->prepare(keyed(2), 1).error().message, kContourWorkerStopped);
  // With the worker stopped, a waiter is answered with no receiver, whereas prepare gives an
  // error.
  EXPECT_FALSE(worker->register_waiter(0)->has_value());
  // Open the gate before the reset, or the join would have to wait for a job still held in the
  // hook.
  gate.release();
  worker.reset();  // joins within its deadline
}

TEST(ContourWorker, StopsTheProgramWhenItsCountersCannotGrow) {
  // The worker starts a thread, and this style runs the death test in a freshly executed process
  // instead of carrying on from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hooks can set the starting epoch and completion version. From the largest 64-bit value one
  // more step would wrap to 0 and make old work look new, so the program has to end instead.
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  EXPECT_DEATH(
      {
        auto worker = ContourWorker::start(ContourWorkerHooks{{}, kLast, 0});
        (*worker)->advance_epoch();
      },
      "contour epoch exhausted");
  EXPECT_DEATH(
      {
        auto worker = ContourWorker::start(ContourWorkerHooks{{}, 0, kLast});
        (void)(*worker)->prepare(keyed(1), 1);
        halvo::testing::wait_for([] { return false; }, kDeadline);
      },
      "contour completion version exhausted");
}

TEST(ContourWindow, ConfiguresOnceOutsideDrawAndPreparesTheCurrentChain) {
  WindowContours window;
  // Without a configured worker there is neither an epoch nor a context to hand out.
  EXPECT_FALSE(window.begin_epoch().has_value());
  EXPECT_FALSE(window.contour_context(2).has_value());
  EXPECT_EQ(window.configure_worker(true).error().message, kConfigureDuringDraw);
  Gate gate;
  EXPECT_TRUE(window.configure_worker(false, gate.hooks()).value());
  auto first = window.worker();
  // A second call answers false and keeps the first worker, gate hooks included.
  EXPECT_FALSE(window.configure_worker(false).value());
  EXPECT_EQ(window.worker(), first);

  EXPECT_EQ(window.begin_epoch(), 1u);
  EXPECT_EQ(window.begin_epoch(), 2u);
  // An empty clip stack is no error: the call succeeds and has nothing to prepare.
  auto nothing = window.prepare_contours(2);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  auto context = window.contour_context(2);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(*context, *window.contour_context(2));
  // The clip lasts as long as this guard, and prepare_contours reads whatever chain is on the
  // stack when it is called.
  auto guard = with_clip_band(*context, rectangle(0, 0, 10, 10), Bounds{{0, 0}, {40, 40}});
  ASSERT_TRUE(guard.has_value());
  auto prepared = window.prepare_contours(2);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  EXPECT_EQ((*prepared)->chain->entries.size(), 1u);
  EXPECT_TRUE(window.store()->pending());
  auto status = ContourWorker::pending_status(*window.contour_context(2));
  EXPECT_TRUE(status.has_clip_chain);
  EXPECT_EQ(status.reason, std::string("contour preparation pending"));

  // Pruning returns the version the caller has seen. Passing that to the waiter closes the gap
  // between the two calls: had a job ended in between, the versions would differ and no receiver
  // would come back.
  auto seen = window.prune_stale_work();
  ASSERT_EQ(seen, 0u);
  auto waiter = window.register_completion_waiter(*seen);
  ASSERT_TRUE(waiter.has_value() && waiter->has_value());
  gate.release();
  EXPECT_TRUE((*waiter)->wait_for(kDeadline));

  // Emptied first, so a pending state seen afterwards can only come from the prepare that follows.
  window.store()->clear();
  ASSERT_TRUE(window.prepare_contours(2).has_value());
  EXPECT_FALSE(window.store()->pending());  // the mask is cached now

  // An analytic chain needs no mask at all.
  guard->end();
  // The clip band has just been ended; left on the stack, its rectangle would still be part of the
  // chain.
  auto analytic = *Contour::with_analytic_outline(rectangle(0, 0, 5, 5), AnalyticOutline{0, 0, 5, 5, 1, 0});
  auto analytic_guard = push_contour_clip(window.clip_stack(), analytic, Bounds{{0, 0}, {40, 40}}, 2);
  ASSERT_TRUE(analytic_guard.has_value());
  ASSERT_TRUE(window.prepare_contours(2).has_value());
  EXPECT_EQ(window.worker()->job_count(), 0u);
  EXPECT_FALSE(window.store()->pending());
}

// A primitive's shadow pass is prepared as a request of its own beside the plain chain's mask;
// a window without a worker rasterises both at once into its own cache.
TEST(ContourWindow, PreparesTheShadowVariantOfTheChainAsItsOwnMask) {
  const RegisteredShadow shadow{2, 3, 4};
  for (bool with_worker : {true, false}) {
    SCOPED_TRACE(with_worker);
    Gate gate;  // outlives the window's worker, whose jobs wait on it
    WindowContours window;
    if (with_worker) {
      ASSERT_TRUE(window.configure_worker(false, gate.hooks()).value());
    }
    (void)window.begin_epoch();
    // Declared after the window and so destroyed before it, while the clip stack still exists.
    auto guard = push_contour_clip(window.clip_stack(), rectangle(0, 0, 10, 10), Bounds{{0, 0}, {40, 40}}, 2);
    ASSERT_TRUE(guard.has_value());
    auto plain = window.prepare_contours(2);
    auto shadowed = window.prepare_contours(2, shadow);
    ASSERT_TRUE(plain.has_value() && plain->has_value());
    ASSERT_TRUE(shadowed.has_value() && shadowed->has_value());
    EXPECT_EQ((*plain)->request.shadow, 0u);
    EXPECT_EQ((*shadowed)->request.shadow, 1u);
    EXPECT_EQ((*shadowed)->request.shadow_blur, 4);
    // The shadow is part of request equality; if it were not, the two masks would share one cache
    // entry.
    EXPECT_FALSE((*plain)->request == (*shadowed)->request);
    if (with_worker) {
      EXPECT_EQ(window.worker()->job_count(), 2u);
      EXPECT_FALSE((*shadowed)->mask.has_value());
      EXPECT_TRUE(window.store()->pending());
      gate.release();
      // Waits for the job count to reach 0, so that both masks are finished before the repeat
      // request.
      ASSERT_TRUE(halvo::testing::wait_for([&] { return window.worker()->job_count() == 0; }, kDeadline));
    } else {
      EXPECT_TRUE((*shadowed)->mask.has_value());
      // Without a worker the mask is there at once but was made by this very call; only the repeat
      // below counts as a hit.
      EXPECT_FALSE((*shadowed)->cache_hit);
      EXPECT_FALSE(window.store()->pending());
    }
    auto again = window.prepare_contours(2, shadow);
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_TRUE((*again)->mask.has_value());
    EXPECT_TRUE((*again)->cache_hit);
  }
}

}  // namespace contour_worker_test
}  // namespace
}  // namespace glaze::contour
