#pragma once
// `Task<T>`: the handle of spawned work. Dropping it cancels the work (the future is dropped on
// the thread of its executor and never polled again); `detach` lets it run to completion with
// its result dropped. Awaiting it yields the result once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>
#include <variant>

#include "glaze/app/future.h"
#include "glaze/app/thread_id.h"
#include "glaze/platform/dispatcher.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/runnable.h"
#include "glaze/platform/spin_lock.h"

namespace glaze {

namespace detail {

enum class Route : std::uint8_t { MainThread, Background, Timer };

// The lock of a task cell: its sections only flip a few flags or move a waker or an output.
using CellLock = SpinLock;

std::string describe_spawn_site(const std::source_location& site);

// Blocks for task cells, reused through a bounded cache of the calling thread so that a burst
// of spawns takes back the memory of the burst before it.
void* allocate_cell_block(std::size_t size);
void free_cell_block(void* block, std::size_t size) noexcept;

// The cell of one spawned task: one word of scheduling state and reference count, the future
// and its output. References are held by the handle, by the one runnable in flight and by
// every waker copy; a poll lends the cell to its future as a borrowed waker. Only the holder of
// the task's runnable touches the future. The lock guards the awaiter and the output only, and
// work nobody waits for never takes it.
class TaskCellBase : public RunnableTarget, public Wakeable {
 public:
  static void* operator new(std::size_t size) { return allocate_cell_block(size); }
  static void operator delete(void* block, std::size_t size) { free_cell_block(block, size); }

  // A cell is made to be scheduled at once (`schedule_first`): it starts out scheduled, with a
  // reference for its handle and one for that first runnable.
  // The dispatcher must outlive every call of the cell into it: a cell that can be woken keeps
  // it alive (`FutureCell`); one that only runs once uses it while it is spawned, no more.
  TaskCellBase(Route route, std::source_location site)
      : state_(kScheduled | kHandle | 2 * kReference), spawn_site_(site), route_(route) {
    if (route_ == Route::MainThread) spawning_thread_ = current_thread_id();
  }
  ~TaskCellBase() override {
    if (awaiter_) awaiter_->release();
  }

  void run() override;
  void abandon() override;
  void wake() override;
  void retain() override;
  void release() override { release_reference(); }

  // The first scheduling, right after spawn; a timer goes to the timer route with its delay.
  void schedule_first(PlatformDispatcher& dispatcher, Duration delay);
  // The handle was dropped: cancel unless the work has finished. Gives up the handle's reference.
  void cancel();
  // The handle was given up without cancelling. Gives up the handle's reference.
  void detach();

 protected:
  static constexpr std::uint64_t kScheduled = 1;  // a runnable is queued; while running: woken meanwhile
  static constexpr std::uint64_t kRunning = 2;
  static constexpr std::uint64_t kCompleted = 4;  // the output is stored (or was dropped unwanted)
  static constexpr std::uint64_t kClosed = 8;     // cancelled: the future is never polled again
  static constexpr std::uint64_t kHandle = 16;    // the handle is alive
  static constexpr std::uint64_t kAwaiter = 32;   // an awaiter was registered
  static constexpr std::uint64_t kFinished = 64;  // completed, or its future dropped after cancellation
  static constexpr std::uint64_t kStarted = 128;  // polled at least once (wakers may exist)
  static constexpr std::uint64_t kReference = 256;

  // The dispatcher that takes the cell's runnables after the first, which only a cell that can
  // be woken has.
  virtual PlatformDispatcher& later_dispatcher() = 0;
  // One poll of the work; a future is handed a waker that reschedules the cell.
  virtual Poll poll_future() = 0;
  virtual void drop_future() = 0;
  // Moves the output out of the finished future into the cell, and drops the future.
  virtual void take_output() = 0;
  virtual void drop_output() = 0;

  // Main-thread work is polled and dropped only on the thread that spawned it.
  void check_thread(const char* what) const {
    if (route_ == Route::MainThread && current_thread_id() != spawning_thread_) thread_check_failed(what);
  }
  [[noreturn]] void thread_check_failed(const char* what) const;

  // The one-byte fields come last, so that a derived cell's small fields fill the padding: a
  // cell for a closure of one pointer takes 64 bytes.
  std::atomic<std::uint64_t> state_;
  Wakeable* awaiter_ = nullptr;  // one reference held; guarded by lock_

 private:
  // Queues a runnable; its reference is already counted.
  void schedule() { schedule_on(later_dispatcher()); }
  void schedule_on(PlatformDispatcher& dispatcher);
  // As `schedule`, for a reference handed over by the caller, who keeps the cell alive no longer.
  void schedule_handed_over();
  // Polls once, marked running; ends the step.
  void run_polling();
  void complete();
  void finish_cancelled();
  static bool sole_reference(std::uint64_t state);
  void release_reference();

  std::source_location spawn_site_;
  std::uint64_t spawning_thread_ = 0;

 protected:
  CellLock lock_;
  bool output_taken_ = false;  // guarded by lock_
  Route route_;
};

template <typename T>
class TaskCell : public TaskCellBase {
 public:
  using TaskCellBase::TaskCellBase;

  // For the awaiting side.
  Poll poll_join(const Waker& waker, std::optional<StoredValue<T>>& out) {
    Waker replaced;  // released after the lock
    std::lock_guard lock(lock_);
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    if (state & kCompleted) {
      if (output_taken_ || !output_) fatal("Task polled after completion");
      out.emplace(std::move(*output_));
      output_.reset();
      output_taken_ = true;
      return Poll::Ready;
    }
    if (state & (kFinished | kClosed)) return Poll::Cancelled;
    replaced = Waker::adopt(std::exchange(awaiter_, Waker(waker).into_reference()));
    if (!(state & kAwaiter)) state_.fetch_or(kAwaiter, std::memory_order_acq_rel);
    return Poll::Pending;
  }

 protected:
  void drop_output() override { output_.reset(); }

  std::optional<StoredValue<T>> output_;
};

// A task whose work is a future, polled until it completes.
template <typename T>
class FutureCell final : public TaskCell<T> {
 public:
  FutureCell(Future<T> future, std::shared_ptr<PlatformDispatcher> dispatcher, Route route, std::source_location site)
      : TaskCell<T>(route, site), kept_dispatcher_(std::move(dispatcher)), driver_(std::move(future)) {}

  ~FutureCell() override {
    if (driver_) this->check_thread("dropped");
  }

 private:
  PlatformDispatcher& later_dispatcher() override { return *kept_dispatcher_; }
  Poll poll_future() override { return driver_.poll(Waker::borrow(*this)); }
  void drop_future() override { FutureDriver<T> dropped = std::move(driver_); }
  void take_output() override {
    this->output_.emplace(driver_.take());
    drop_future();
  }

  // Wakes reschedule the cell through the dispatcher, so it is kept alive with the cell.
  std::shared_ptr<PlatformDispatcher> kept_dispatcher_;
  FutureDriver<T> driver_;
};

// A task whose work is a plain callable: it runs once, in its first poll, with no coroutine
// frame around it and no waker, in the same allocation as the cell. Nothing can wake it, so it
// never calls the dispatcher after its spawn and holds no reference on it.
template <typename T, typename F>
class ClosureCell final : public TaskCell<T> {
 public:
  ClosureCell(F work, Route route, std::source_location site) : TaskCell<T>(route, site) {
    std::construct_at(&storage_.work, std::move(work));
  }

  ~ClosureCell() override {
    if (work_alive_) {
      this->check_thread("dropped");
      drop_future();
    }
  }

  // Detached work is run by its only holder: nobody can see the output or wake the cell, so the
  // work runs and the cell goes at once, without the general path's bookkeeping.
  void run() override {
    const std::uint64_t state = this->state_.load(std::memory_order_acquire);
    if (state / TaskCellBase::kReference != 1 || (state & (TaskCellBase::kFinished | TaskCellBase::kClosed)))
      return TaskCellBase::run();
    this->check_thread("polled");
    if constexpr (std::is_void_v<T>) {
      storage_.work();
      drop_future();
    } else {
      // The output outlives the callable, as on the general path.
      [[maybe_unused]] StoredValue<T> unwanted = storage_.work();
      drop_future();
    }
    delete this;
  }

 private:
  PlatformDispatcher& later_dispatcher() override { fatal("a closure task was scheduled twice"); }
  Poll poll_future() override {
    if constexpr (std::is_void_v<T>) {
      storage_.work();
      this->output_.emplace(Unit{});
    } else {
      this->output_.emplace(storage_.work());
    }
    return Poll::Ready;
  }
  void drop_future() override {
    if (!work_alive_) return;
    work_alive_ = false;
    std::destroy_at(&storage_.work);
  }
  void take_output() override { drop_future(); }

  // The callable without an optional around it: its flag sits in the cell's padding.
  bool work_alive_ = true;
  union Storage {
    Storage() {}
    ~Storage() {}
    F work;
  } storage_;
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  // No task at all.
  Task() = default;
  // A task whose result is already known.
  static Task ready(StoredValue<T> value) {
    Task task;
    task.state_ = std::move(value);
    return task;
  }
  static Task ready()
    requires std::is_void_v<T>
  {
    return ready(Unit{});
  }
  // Takes over the handle's reference on `cell`.
  explicit Task(detail::TaskCell<T>* cell) : state_(cell) {}

  Task(Task&& other) noexcept : state_(std::exchange(other.state_, std::monostate{})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, std::monostate{});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool is_none() const { return std::holds_alternative<std::monostate>(state_); }
  // Kept for the tests: a task made ready at once holds its value without a poll.
  bool is_ready_value() const { return std::holds_alternative<StoredValue<T>>(state_); }

  // Gives up the handle without cancelling the work.
  void detach() && {
    if (auto* cell = std::get_if<Cell>(&state_)) (*cell)->detach();
    state_ = std::monostate{};
  }

  // One step of awaiting: ready yields the result once.
  Poll poll(const Waker& waker, std::optional<StoredValue<T>>& out) {
    if (auto* value = std::get_if<StoredValue<T>>(&state_)) {
      out.emplace(std::move(*value));
      state_ = Taken{};
      return Poll::Ready;
    }
    if (std::holds_alternative<Taken>(state_)) fatal("Task polled after completion");
    if (auto* cell = std::get_if<Cell>(&state_)) return (*cell)->poll_join(waker, out);
    fatal("an empty Task was awaited");
  }

  class Awaiter : public LeafAwaiter<Awaiter> {
   public:
    explicit Awaiter(Task& task) : task_(task) {}
    Poll poll(const Waker& waker) { return task_.poll(waker, out_); }
    T take() {
      if constexpr (!std::is_void_v<T>) return std::move(*out_);
    }

   private:
    Task& task_;
    std::optional<StoredValue<T>> out_;
  };
  Awaiter operator co_await() & { return Awaiter(*this); }
  Awaiter operator co_await() && { return Awaiter(*this); }

 private:
  using Cell = detail::TaskCell<T>*;
  struct Taken {};
  void release() {
    if (auto* cell = std::get_if<Cell>(&state_)) (*cell)->cancel();
    state_ = std::monostate{};
  }
  std::variant<std::monostate, StoredValue<T>, Cell, Taken> state_;
};

}  // namespace glaze
