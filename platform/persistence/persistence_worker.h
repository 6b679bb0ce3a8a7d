#pragma once
// The private persistence worker of a store that saves in the background: the owner submits
// whole snapshots on its own thread; one thread, "halvo-draft-persistence", encodes the newest
// one and replaces the store's entry. Snapshots submitted while one is written are coalesced.
//
//   auto worker = HALVO_TRY(persistence::PersistenceWorker<RetainedState>::create(
//       dir + "/Recovery/retained-state.json", 33'554'432, &retained::encode_retained_state));
//   auto revision = worker.submit(state);                 // or a PersistenceFailure
//   auto stored = worker.flush(steady_clock::now() + 1s); // the revision, or why not
//   // destruction drains for at most 2 seconds and reports a failure on standard error

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/result.h"
#include "platform/persistence/persistence_failure.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::persistence {

inline constexpr std::string_view kThreadName = "halvo-draft-persistence";
inline constexpr std::size_t kMaxFailureHistory = 16;
inline constexpr std::chrono::seconds kReleaseDrainDeadline{2};
inline constexpr std::size_t kEncodeInitialBytes = 128;

inline constexpr std::string_view kFailureReport = "Halvo draft persistence failed: ";
inline constexpr std::string_view kShutdownReport =
    "Halvo draft persistence shutdown failed; preserve the current draft: ";
inline constexpr std::string_view kUnsafeFilename = "Unsafe private filename.";
inline constexpr std::string_view kWriterPanicked = "The snapshot writer panicked; inspect the last saved draft.";
inline constexpr std::string_view kWorkerClosing = "The persistence worker is closing.";
inline constexpr std::string_view kIdentityExhausted = "Persistence identity space exhausted.";
inline constexpr std::string_view kCompletedWithoutCommit = "Draft completion was recorded without a commit.";
inline constexpr std::string_view kStoppedBeforeSaving = "The persistence worker stopped before saving this draft.";
inline constexpr std::string_view kUnsavedAtDeadline = "Drafts remain unsaved at the flush deadline.";
inline constexpr std::string_view kStillDraining = "The persistence worker is still draining; drafts may remain unsaved.";
inline constexpr std::string_view kThreadPanicked = "The persistence thread panicked.";
inline constexpr std::string_view kNeedsParent = "Private persistence needs a parent directory.";
inline constexpr std::string_view kNeedsSafeFilename = "Private persistence needs a safe filename.";
inline constexpr std::string_view kNeedsFile = "Persistence needs a file destination.";

// The worker's shared state: one mutex guards all of it; `changed` announces every change.
template <class T>
struct SharedState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::pair<T, std::uint64_t>> pending;
  std::optional<std::uint64_t> queued;
  std::optional<std::uint64_t> in_flight;
  std::uint64_t last_assigned = 0;
  std::uint64_t committed = 0;
  std::uint64_t finished = 0;
  std::optional<PersistenceFailure> last_failure;
  std::uint64_t superseded = 0;
  std::uint64_t failures = 0;
  std::uint64_t evicted = 0;
  bool stop_requested = false;
  bool exited = false;
  bool panicked = false;  // the thread body itself ended abnormally
  std::deque<PersistenceFailure> history;
  // The failures recorded since the owner last took them, oldest first; as bounded as `history`.
  std::deque<PersistenceFailure> untaken;
};

template <class T>
using SnapshotEncoder = std::function<Result<std::string>(const T&)>;

namespace detail {
// Steps 3 to 5 for encoded bytes: the entry name and the store's write. None on success.
std::optional<PersistenceFailure> store_snapshot(const std::filesystem::path& destination,
                                                 const private_storage::PrivateStore& store, std::string_view bytes,
                                                 std::uint64_t revision);
void report_line(std::string_view prefix, const PersistenceFailure& failure);
template <class T>
void record_outcome(SharedState<T>& shared, std::uint64_t revision, std::optional<PersistenceFailure> failure) {
  shared.finished = revision;
  shared.in_flight.reset();
  if (failure) {
    report_line(kFailureReport, *failure);
    ++shared.failures;
    shared.last_failure = *failure;
    if (shared.history.size() >= kMaxFailureHistory) {
      shared.history.pop_front();
      ++shared.evicted;
    }
    if (shared.untaken.size() >= kMaxFailureHistory) shared.untaken.pop_front();
    shared.untaken.push_back(*failure);
    shared.history.push_back(std::move(*failure));
  } else {
    shared.committed = revision;
  }
}
}  // namespace detail

// The thread body: writes the newest pending snapshot until shutdown is requested and nothing
// is pending. A failure never stops it.
template <class T>
void write_private_snapshot(std::filesystem::path destination, private_storage::PrivateStore store,
                            std::shared_ptr<SharedState<T>> shared, SnapshotEncoder<T> encode) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->pending.has_value() || shared->stop_requested; });
    if (!shared->pending) break;
    auto [snapshot, revision] = std::move(*shared->pending);
    shared->pending.reset();
    shared->queued.reset();
    shared->in_flight = revision;
    lock.unlock();

    std::optional<PersistenceFailure> failure;
    try {
      auto bytes = encode(snapshot);
      if (!bytes)
        failure = rejection(destination, bytes.error().message, revision, PersistenceStage::Serialize,
                            IoErrorKind::invalid_data);
      else
        failure = detail::store_snapshot(destination, store, *bytes, revision);
    } catch (...) {
      failure = rejection(destination, kWriterPanicked, revision, PersistenceStage::Worker, IoErrorKind::other);
    }

    lock.lock();
    detail::record_outcome(*shared, revision, std::move(failure));
    shared->changed.notify_all();
  }
  shared->pending.reset();
  shared->exited = true;
  shared->changed.notify_all();
}

template <class T>
class PersistenceWorker {
 public:
  using Outcome = std::expected<std::uint64_t, PersistenceFailure>;

  // Opens the destination's directory as a private store with `limit_bytes`, reads the current
  // entry once (a store that cannot be read is refused before anything is written), and starts
  // the writer thread.
  static Result<PersistenceWorker> create(const std::filesystem::path& destination, std::uint64_t limit_bytes,
                                          SnapshotEncoder<T> encode) {
    if (!destination.has_parent_path()) return fail(std::string(kNeedsParent));
    auto store = private_storage::PrivateStore::open(destination.parent_path().native(), limit_bytes);
    if (!store) return fail(store.error().to_error());
    std::string name = destination.filename().native();
    if (name.empty() || !valid_utf8(name)) return fail(std::string(kNeedsSafeFilename));
    auto current = private_store::read_private_data(*store, name);
    if (!current) return fail(current.error().to_error());
    if (!destination.has_filename()) return fail(std::string(kNeedsFile));
    return start(destination, std::move(*store), std::move(encode));
  }

  // Starts the writer over a store opened by the caller.
  static Result<PersistenceWorker> start(std::filesystem::path destination, private_storage::PrivateStore store,
                                         SnapshotEncoder<T> encode) {
    PersistenceWorker worker;
    worker.destination_ = destination;
    worker.shared_ = std::make_shared<SharedState<T>>();
    try {
      worker.thread_ = std::thread([destination = std::move(destination), store = std::move(store),
                                    shared = worker.shared_, encode = std::move(encode)]() mutable {
        name_thread();
        try {
          write_private_snapshot<T>(std::move(destination), std::move(store), shared, std::move(encode));
        } catch (...) {
          std::lock_guard lock(shared->mutex);
          shared->panicked = true;
          shared->exited = true;
          shared->changed.notify_all();
        }
      });
    } catch (const std::system_error& error) {
      return fail(error.what());
    }
    return worker;
  }

  PersistenceWorker(PersistenceWorker&& other) noexcept
      : destination_(std::move(other.destination_)),
        shared_(std::move(other.shared_)),
        thread_(std::move(other.thread_)),
        released_(std::exchange(other.released_, true)) {}
  PersistenceWorker& operator=(PersistenceWorker&& other) noexcept {
    if (this != &other) {
      release();
      destination_ = std::move(other.destination_);
      shared_ = std::move(other.shared_);
      thread_ = std::move(other.thread_);
      released_ = std::exchange(other.released_, true);
    }
    return *this;
  }
  ~PersistenceWorker() { release(); }

  // Queues the snapshot as the next to write (replacing a pending one) and gives its revision.
  Outcome submit(T snapshot) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stop_requested || shared_->exited)
      return std::unexpected(rejection(destination_, kWorkerClosing, shared_->last_assigned, PersistenceStage::Submit,
                                       IoErrorKind::broken_pipe));
    if (shared_->last_assigned == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected(rejection(destination_, kIdentityExhausted, shared_->last_assigned,
                                       PersistenceStage::Submit, IoErrorKind::other));
    std::uint64_t revision = shared_->last_assigned + 1;
    if (shared_->pending) ++shared_->superseded;
    shared_->pending.emplace(std::move(snapshot), revision);
    shared_->last_assigned = revision;
    shared_->queued = revision;
    shared_->changed.notify_all();
    return revision;
  }

  // Waits until the revision last assigned has finished: that revision when it was stored.
  Outcome flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    return flush_locked(lock, deadline);
  }

  // Asks the writer to finish what is pending and waits, until `deadline`, for it to end.
  // None when everything submitted was stored and the thread ended normally.
  std::optional<PersistenceFailure> shutdown(std::chrono::steady_clock::time_point deadline) {
    if (!shared_ || released_) return std::nullopt;
    released_ = true;
    std::optional<PersistenceFailure> failure;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->stop_requested = true;
      shared_->changed.notify_all();
      auto flushed = flush_locked(lock, deadline);
      if (!flushed) failure = std::move(flushed.error());
      // A thread that is still draining or that panicked says more than the flush did, so its
      // failure takes the flush's place.
      if (!shared_->changed.wait_until(lock, deadline, [&] { return shared_->exited; })) {
        failure = rejection(destination_, kStillDraining, shared_->last_assigned, PersistenceStage::Deadline,
                            IoErrorKind::timed_out);
        // A thread that cannot end in time is left to finish on its own; it holds its state.
        thread_.detach();
        return failure;
      }
      if (shared_->panicked)
        failure = rejection(destination_, kThreadPanicked, shared_->last_assigned, PersistenceStage::Worker,
                            IoErrorKind::other);
    }
    if (thread_.joinable()) thread_.join();
    return failure;
  }

  // Every failure the writer recorded since the last take, oldest first (at most the newest 16).
  std::deque<PersistenceFailure> take_rejections() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->untaken, {});
  }

  // A copy of the counters for status displays and tests.
  struct Status {
    std::uint64_t last_assigned = 0, committed = 0, finished = 0, superseded = 0, failures = 0, evicted = 0;
    std::optional<std::uint64_t> queued, in_flight;
    std::optional<PersistenceFailure> last_failure;
    std::deque<PersistenceFailure> history;
    bool stop_requested = false, exited = false;
  };
  Status status() const {
    std::lock_guard lock(shared_->mutex);
    return Status{shared_->last_assigned, shared_->committed, shared_->finished,  shared_->superseded,
                  shared_->failures,      shared_->evicted,   shared_->queued,    shared_->in_flight,
                  shared_->last_failure,  shared_->history,   shared_->stop_requested, shared_->exited};
  }

  // Waits until a revision is assigned or finishes, or the writer ends, after `seen` was taken,
  // or until `deadline`; gives the status then.
  Status wait_for_change(const Status& seen, std::chrono::steady_clock::time_point deadline) const {
    {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait_until(lock, deadline, [&] {
        return shared_->last_assigned != seen.last_assigned || shared_->finished != seen.finished ||
               shared_->exited != seen.exited;
      });
    }
    return status();
  }

  const std::filesystem::path& destination() const { return destination_; }

 private:
  PersistenceWorker() = default;

  static void name_thread();
  static bool valid_utf8(std::string_view text);

  Outcome flush_locked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    std::uint64_t target = shared_->last_assigned;
    for (;;) {
      if (shared_->finished >= target) {
        if (shared_->committed >= target) return target;
        if (shared_->last_failure) {
          return std::unexpected(*shared_->last_failure);
        }
        return std::unexpected(rejection(destination_, kCompletedWithoutCommit, target, PersistenceStage::Worker,
                                         IoErrorKind::other));
      }
      if (shared_->exited)
        return std::unexpected(rejection(destination_, kStoppedBeforeSaving, target, PersistenceStage::Worker,
                                         IoErrorKind::broken_pipe));
      if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout && shared_->finished < target &&
          !shared_->exited)
        return std::unexpected(rejection(destination_, kUnsavedAtDeadline, target, PersistenceStage::Deadline,
                                         IoErrorKind::timed_out));
    }
  }

  void release() {
    if (!shared_ || released_) return;
    if (auto failure = shutdown(std::chrono::steady_clock::now() + kReleaseDrainDeadline))
      detail::report_line(kShutdownReport, *failure);
  }

  std::filesystem::path destination_;
  std::shared_ptr<SharedState<T>> shared_;
  std::thread thread_;
  bool released_ = false;
};

namespace detail {
void name_persistence_thread();
bool is_valid_utf8(std::string_view text);
}  // namespace detail

template <class T>
void PersistenceWorker<T>::name_thread() {
  detail::name_persistence_thread();
}
template <class T>
bool PersistenceWorker<T>::valid_utf8(std::string_view text) {
  return detail::is_valid_utf8(text);
}

}  // namespace halvo::persistence
