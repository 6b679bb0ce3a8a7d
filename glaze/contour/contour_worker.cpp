/*
 * Runs one background thread that turns mask requests into cached masks. `prepare` answers from
 * the cache, the kept failures or a job already listed, and otherwise queues a new job if there is
 * room; the thread rasterises it without the mutex, stores the result, raises the completion
 * version and fires the waiters. The shared data sits in `State`, owned jointly by the handle and
 * the thread. The version that `prune_stale` returns can be passed to `register_waiter`, which
 * then declines to wait for a job that finished in between.
 */
#include "glaze/contour/contour_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "foundation/thread_name.h"

namespace glaze::contour {
namespace {

std::unexpected<halvo::Error> refuse(std::string_view text) { return std::unexpected(halvo::Error(std::string(text))); }

[[noreturn]] void stop_program(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::abort();
}

// A contour with 4 points, 2 segments and no holes counts 4 * 8 + 2 * 28 = 88 bytes. A null point
// or segment list counts as 0, and holes bring their own holes with them.
std::uint64_t entry_geometry_bytes(const ScaledContour& contour) {
  std::uint64_t bytes = (contour.points ? contour.points->size() : 0) * 8;
  if (contour.segments) bytes += contour.segments->size() * 28;
  for (const ScaledContour& hole : contour.hole_list()) bytes += entry_geometry_bytes(hole);
  return bytes;
}

}  // namespace

std::uint64_t contour_geometry_bytes(const ContourMaskRequest& request) {
  std::uint64_t bytes = 0;
  for (const ScaledContour& entry : request.entry_list()) bytes += entry_geometry_bytes(entry);
  return bytes;
}

bool ContourCompletionReceiver::fired() const {
  std::lock_guard lock(signal_->mutex);
  return signal_->fired;
}

bool ContourCompletionReceiver::wait_for(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(signal_->mutex);
  return signal_->fired_cv.wait_for(lock, deadline, [&] { return signal_->fired; });
}

void ContourCompletionReceiver::on_fire(std::function<void()> callback) {
  std::unique_lock lock(signal_->mutex);
  if (signal_->fired) {
    // The callback runs without the signal's mutex, which is not recursive, so it may call this
    // receiver again.
    lock.unlock();
    callback();
    return;
  }
  signal_->on_fire = std::move(callback);
}

struct ContourWorker::State {
  struct Job {
    ContourMaskRequest request;
    std::uint64_t epoch = 0;  // of the latest asker; under the mutex
    std::uint64_t geometry_bytes = 0;
    // Atomic because the rasteriser is handed it while the mutex is free.
    std::atomic<bool> cancelled{false};
  };
  struct Failure {
    ContourMaskRequest request;
    std::string message;
  };

  mutable std::mutex mutex;
  std::condition_variable jobs_cv;
  std::condition_variable exited_cv;
  ContourCache cache;
  // Failures only, oldest first; masks that succeed go to the cache.
  std::deque<Failure> completions;
  std::deque<std::shared_ptr<Job>> queue;
  // The waiting jobs plus the running one, so both count towards the job and geometry budgets.
  std::vector<std::shared_ptr<Job>> jobs;
  std::vector<std::weak_ptr<ContourCompletionReceiver::Signal>> waiters;
  std::shared_ptr<Job> current;
  std::uint64_t queued_geometry = 0;
  std::uint64_t completion_version = 0;
  std::uint64_t epoch = 0;
  bool stopped = false;
  bool exited = false;
  // The worker thread reads this without the mutex, so it must not change once the thread runs.
  ContourWorkerHooks hooks;

  void recompute_geometry() {
    queued_geometry = 0;
    for (const auto& job : jobs) queued_geometry += job->geometry_bytes;
  }

  // Needs the mutex held. A running job stays in `jobs` until the worker thread removes it; the
  // notify wakes a thread that sleeps on an empty queue.
  void stop_locked() {
    stopped = true;
    for (const auto& job : jobs) job->cancelled.store(true);
    queue.clear();
    completions.clear();
    jobs_cv.notify_all();
  }

  static void run(const std::shared_ptr<State>& state);
};

void ContourWorker::State::run(const std::shared_ptr<State>& state) {
  halvo::set_current_thread_name(kContourWorkerThreadName);
  std::unique_lock lock(state->mutex);
  for (;;) {
    // Every new job and the stop are made under the lock and notified, so an idle worker sleeps
    // until one comes instead of waking every second.
    while (state->queue.empty() && !state->stopped) state->jobs_cv.wait(lock);
    if (state->stopped) break;
    std::shared_ptr<Job> job = std::move(state->queue.front());
    state->queue.pop_front();
    state->current = job;
    lock.unlock();

    // The mutex is free from here until the result is in, so `prepare` can answer during a long
    // rasterisation. The local `job` keeps the request alive meanwhile.
    if (state->hooks.before_job) state->hooks.before_job();
    auto mask = rasterize_contour(job->request, &job->cancelled);

    lock.lock();
    // A cancelled job leaves neither a mask nor a failure, but it still raises the version and
    // fires the waiters below.
    if (!job->cancelled.load() && !state->stopped) {
      // A mask that the cache refuses is kept as a failure like one that could not be drawn;
      // otherwise `prepare` would queue the same request again and again.
      halvo::Status kept = mask ? state->cache.insert(job->request, *mask) : halvo::Status(std::unexpected(mask.error()));
      if (!kept) state->completions.push_back(Failure{job->request, kept.error().message});
      while (state->completions.size() > kMaxRetainedContourFailures) state->completions.pop_front();
    }
    std::erase(state->jobs, job);
    state->recompute_geometry();
    state->current.reset();
    if (state->completion_version == std::numeric_limits<std::uint64_t>::max())
      stop_program(kCompletionVersionExhausted);
    ++state->completion_version;
    // Taken out under the mutex, so a waiter that registers while the callbacks run waits for the
    // next completion.
    auto waiters = std::move(state->waiters);
    state->waiters.clear();
    lock.unlock();
    for (const auto& weak : waiters) {
      auto signal = weak.lock();
      if (!signal) continue;
      std::function<void()> callback;
      {
        std::lock_guard signal_lock(signal->mutex);
        signal->fired = true;
        // Moved out and called with both mutexes free, since the callback may call the worker or
        // drop its last handle.
        callback = std::move(signal->on_fire);
      }
      signal->fired_cv.notify_all();
      if (callback) callback();
    }
    job.reset();
    mask = halvo::Result<ContourMask>{};
    lock.lock();
  }
  state->current.reset();
  state->exited = true;
  state->exited_cv.notify_all();
}

halvo::Result<std::shared_ptr<ContourWorker>> ContourWorker::start(ContourWorkerHooks hooks) {
  std::shared_ptr<ContourWorker> worker(new ContourWorker());
  worker->state_ = std::make_shared<State>();
  worker->state_->epoch = hooks.first_epoch;
  worker->state_->completion_version = hooks.first_completion_version;
  worker->state_->hooks = std::move(hooks);
  try {
    // The lambda holds the state and not the worker; a reference to the worker would keep its last
    // handle from being dropped.
    worker->thread_ = std::thread([state = worker->state_] { State::run(state); });
  } catch (const std::system_error& error) {
    return halvo::fail(std::string("failed to start the contour worker thread: ") + error.what());
  }
  return worker;
}

ContourWorker::~ContourWorker() {
  std::unique_lock lock(state_->mutex);
  state_->stop_locked();
  // A thread can neither join itself nor wait here for an `exited` that only it can set.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Dropped by a waiter's callback on the worker thread itself: it ends on its own.
    lock.unlock();
    thread_.detach();
    return;
  }
  bool exited = state_->exited_cv.wait_for(lock, kContourWorkerStopDeadline, [&] { return state_->exited; });
  lock.unlock();
  if (!thread_.joinable()) return;
  // A job that ignores its cancel flag for that long keeps its own reference to the state.
  if (exited)
    thread_.join();
  else
    thread_.detach();
}

void ContourWorker::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop_locked();
}

halvo::Result<std::optional<ContourMask>> ContourWorker::prepare(const ContourMaskRequest& request,
                                                                 std::uint64_t epoch) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.stopped) return refuse(kContourWorkerStopped);
  if (auto mask = s.cache.lookup(request)) return std::optional<ContourMask>(std::move(*mask));
  // A kept failure is answered without a retry. Once newer failures push it out, the same request
  // can be queued again.
  for (const auto& failure : s.completions)
    if (failure.request == request) return halvo::fail(std::string(kBackgroundPreparationFailed) + failure.message);
  for (const auto& job : s.jobs) {
    // A cancelled job yields no mask, so an equal request gets a new job beside it. A live job
    // takes the newer epoch, which lets it survive a `prune_stale` with that epoch.
    if (!job->cancelled.load() && job->request == request) {
      job->epoch = epoch;
      return std::optional<ContourMask>();
    }
  }
  const std::uint64_t bytes = contour_geometry_bytes(request);
  // A request over the whole budget could never be queued, so it fails at once: 262,144 points
  // (2,097,152 bytes) still fit, one more does not.
  if (bytes > kMaxQueuedContourGeometryBytes) return refuse(kWorkerGeometryBudgetExceeded);
  // Without room the request is not queued but still reads as pending, so the caller has to ask
  // again later.
  if (s.jobs.size() < kMaxContourWorkerJobs && s.queued_geometry + bytes <= kMaxQueuedContourGeometryBytes) {
    auto job = std::make_shared<State::Job>();
    job->request = request;
    job->epoch = epoch;
    job->geometry_bytes = bytes;
    s.queued_geometry += bytes;
    s.jobs.push_back(job);
    s.queue.push_back(std::move(job));
    s.jobs_cv.notify_one();
  }
  return std::optional<ContourMask>();
}

halvo::Result<std::optional<ContourCompletionReceiver>> ContourWorker::register_waiter(std::uint64_t seen_version) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // Dropped and fired signals go first, so they use up none of the 8 places. The signal mutex is
  // taken inside the state mutex here, so code that holds a signal mutex must not take the state
  // mutex.
  std::erase_if(s.waiters, [](const auto& weak) {
    auto signal = weak.lock();
    if (!signal) return true;
    std::lock_guard signal_lock(signal->mutex);
    return signal->fired;
  });
  if (s.jobs.empty() || s.stopped || s.completion_version != seen_version)
    return std::optional<ContourCompletionReceiver>();
  if (s.waiters.size() > kMaxContourWorkerWaiters - 1) return refuse(kWaiterBudgetExceeded);
  auto signal = std::make_shared<ContourCompletionReceiver::Signal>();
  s.waiters.push_back(signal);
  return std::optional<ContourCompletionReceiver>(ContourCompletionReceiver(std::move(signal)));
}

std::uint64_t ContourWorker::advance_epoch() {
  std::lock_guard lock(state_->mutex);
  if (state_->epoch == std::numeric_limits<std::uint64_t>::max()) stop_program(kContourEpochExhausted);
  return ++state_->epoch;
}

std::uint64_t ContourWorker::prune_stale(std::uint64_t epoch) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (const auto& job : s.jobs)
    if (job->epoch != epoch) job->cancelled.store(true);
  std::erase_if(s.queue, [](const auto& job) { return job->cancelled.load(); });
  // The running job stays listed until its thread is done with it, so its geometry still counts;
  // cancelled waiting jobs go at once.
  std::erase_if(s.jobs, [&](const auto& job) { return job->cancelled.load() && job != s.current; });
  s.recompute_geometry();
  return s.completion_version;
}

halvo::Result<CachedContourMask> ContourWorker::get_or_rasterize(const ContourMaskRequest& request) {
  {
    std::lock_guard lock(state_->mutex);
    if (auto mask = state_->cache.lookup(request)) return CachedContourMask{std::move(*mask), true};
  }
  ContourMask mask = HALVO_TRY(rasterize_contour(request));
  std::lock_guard lock(state_->mutex);
  HALVO_TRY_STATUS(state_->cache.insert(request, mask));
  return CachedContourMask{std::move(mask), false};
}

std::uint64_t ContourWorker::completion_version() const {
  std::lock_guard lock(state_->mutex);
  return state_->completion_version;
}

std::size_t ContourWorker::job_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.size();
}

std::uint64_t ContourWorker::queued_geometry_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->queued_geometry;
}

bool ContourWorker::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

}  // namespace glaze::contour
