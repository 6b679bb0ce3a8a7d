#pragma once
// A window's contour worker: the thread "halvo-contour" that rasterises mask requests so that
// painting never waits for a mask. Painting asks with `prepare`; a cached mask comes back at
// once, a missing one is queued and reported as pending; each finished job raises the
// completion version and fires the registered waiters, and the window draws again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/contour_cache.h"
#include "glaze/contour/contour_frame_budget.h"
#include "glaze/contour/mask.h"

namespace glaze::contour {

inline constexpr std::string_view kContourWorkerThreadName = "halvo-contour";
inline constexpr std::size_t kMaxContourWorkerJobs = 8;
inline constexpr std::size_t kMaxContourWorkerWaiters = 8;
inline constexpr std::size_t kMaxRetainedContourFailures = 16;
inline constexpr std::uint64_t kMaxQueuedContourGeometryBytes = 2'097'152;
// How long dropping the last handle waits for the thread to notice the stop.
inline constexpr std::chrono::milliseconds kContourWorkerStopDeadline{2000};

inline constexpr std::string_view kContourWorkerStopped = "contour worker stopped";
inline constexpr std::string_view kBackgroundPreparationFailed = "background contour preparation failed: ";
inline constexpr std::string_view kWorkerGeometryBudgetExceeded = "contour worker geometry budget exceeded";
inline constexpr std::string_view kWaiterBudgetExceeded = "contour completion waiter budget exceeded";
inline constexpr std::string_view kCompletionVersionExhausted = "contour completion version exhausted";
inline constexpr std::string_view kContourEpochExhausted = "contour epoch exhausted";

// 8 bytes per point, 28 per curve segment, plus the holes; summed over the entries.
std::uint64_t contour_geometry_bytes(const ContourMaskRequest& request);

// The receiving end of a one-shot completion signal.
class ContourCompletionReceiver {
 public:
  struct Signal {
    std::mutex mutex;
    std::condition_variable fired_cv;
    bool fired = false;
    std::function<void()> on_fire;
  };
  explicit ContourCompletionReceiver(std::shared_ptr<Signal> signal) : signal_(std::move(signal)) {}

  bool fired() const;
  // True once fired; false when the deadline passed first.
  bool wait_for(std::chrono::milliseconds deadline) const;
  // Runs `callback` on the worker thread when the signal fires (at once if it already has);
  // replaces an earlier callback, so a poller may register its latest waker each time.
  void on_fire(std::function<void()> callback);

 private:
  std::shared_ptr<Signal> signal_;
};

// Seams for tests: `before_job` runs on the worker thread before each job is rasterised; the
// counters may start elsewhere than at 0.
struct ContourWorkerHooks {
  std::function<void()> before_job;
  std::uint64_t first_epoch = 0;
  std::uint64_t first_completion_version = 0;
};

struct ContourContext;
struct ContourPendingStatus;

class ContourWorker {
 public:
  // Starts the thread. The worker stops when its last handle is dropped.
  static halvo::Result<std::shared_ptr<ContourWorker>> start(ContourWorkerHooks hooks = {});
  ~ContourWorker();
  ContourWorker(const ContourWorker&) = delete;
  ContourWorker& operator=(const ContourWorker&) = delete;

  // A ready mask, or nothing while it is being prepared.
  halvo::Result<std::optional<ContourMask>> prepare(const ContourMaskRequest& request, std::uint64_t epoch);
  // A waiter for the next completion, or nothing when no completion is to be expected (no jobs,
  // stopped, or a completion already happened since the frame read `seen_version`).
  halvo::Result<std::optional<ContourCompletionReceiver>> register_waiter(std::uint64_t seen_version);

  // The draw's epoch step; stops the program when the epoch cannot grow.
  std::uint64_t advance_epoch();
  // Cancels and drops the queued work of older epochs; returns the completion version.
  std::uint64_t prune_stale(std::uint64_t epoch);
  // Painting-thread path for a miss: rasterises outside the lock and caches the result.
  halvo::Result<CachedContourMask> get_or_rasterize(const ContourMaskRequest& request);

  // Sets the stop flag and cancels all work; later requests fail with "contour worker stopped".
  void stop();

  std::uint64_t completion_version() const;
  // What a window's contour preparation says now: whether a clip chain is pushed, and the
  // frame's first failure or "contour preparation pending" while a mask is being prepared.
  static ContourPendingStatus pending_status(const ContourContext& context);
  // Kept for the tests, which check the job and geometry budgets through these.
  std::size_t job_count() const;
  std::uint64_t queued_geometry_bytes() const;
  bool stopped() const;

  struct State;

 private:
  ContourWorker() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace glaze::contour
