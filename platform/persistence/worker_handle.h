#pragma once
// Counted handles of one persistence worker. The workspace and the panels each hold one; the
// quit protocol takes an extra one into a background task. Dropping the last handle releases
// the worker (close, drain for at most 2 seconds, join). A thread that must never block (the
// interface's main thread marks itself) hands that release to a short-lived background thread
// instead of waiting; `await_handed_off_releases` lets the end of the process wait for those.
//
//   auto handle = persistence::WorkerHandle<RetainedState>::adopt(std::move(worker));
//   auto extra = handle.clone();        // into a background task
//   extra.flush(now + 3s);              // the pair (target, committed) or a rejection
//   extra.reset();                      // the workspace still holds its own

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/persistence/persistence_worker.h"

namespace halvo::persistence {

inline constexpr std::string_view kReleaseThreadName = "halvo-draft-close";

namespace detail {
// True on a thread that called `forbid_blocking_release`.
bool release_must_not_block();
// Runs `release` on a new background thread named `thread_name`; runs it here when no thread
// can be started.
void hand_off_release(std::function<void()> release, std::string_view thread_name = kReleaseThreadName);
}  // namespace detail

// Marks the calling thread as one on which the last handle's release must not wait.
void forbid_blocking_release();
// Waits until every release handed off so far has ended, or until `deadline`; false then.
bool await_handed_off_releases(std::chrono::steady_clock::time_point deadline);

// What a flush confirmed: the revision it waited for and the newest committed one.
struct FlushReceipt {
  std::uint64_t target = 0;
  std::uint64_t committed = 0;
  friend bool operator==(const FlushReceipt&, const FlushReceipt&) = default;
};

template <class T>
class WorkerHandle {
 public:
  using Worker = PersistenceWorker<T>;

  // A release handed off runs on a thread of `release_thread`'s name (a text that lives as long
  // as the program), which says whose store it drains.
  static WorkerHandle adopt(Worker worker, std::string_view release_thread = kReleaseThreadName) {
    WorkerHandle handle;
    handle.worker_ = std::shared_ptr<Worker>(new Worker(std::move(worker)), [release_thread](Worker* owned) {
      if (detail::release_must_not_block())
        detail::hand_off_release([owned] { delete owned; }, release_thread);
      else
        delete owned;
    });
    return handle;
  }

  WorkerHandle() = default;
  WorkerHandle clone() const {
    WorkerHandle other;
    other.worker_ = worker_;
    return other;
  }
  explicit operator bool() const { return worker_ != nullptr; }
  // Drops this handle; the last one releases the worker.
  void reset() { worker_.reset(); }
  long handles() const { return worker_.use_count(); }

  typename Worker::Outcome submit(T snapshot) const { return worker_->submit(std::move(snapshot)); }
  // Waits until everything submitted when it started is committed, or until `deadline`.
  std::expected<FlushReceipt, PersistenceFailure> flush(std::chrono::steady_clock::time_point deadline) const {
    auto flushed = worker_->flush(deadline);
    if (!flushed) return std::unexpected(std::move(flushed.error()));
    return FlushReceipt{*flushed, worker_->status().committed};
  }
  typename Worker::Status status() const { return worker_->status(); }
  std::deque<PersistenceFailure> take_rejections() const { return worker_->take_rejections(); }
  Worker& worker() const { return *worker_; }

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace halvo::persistence
