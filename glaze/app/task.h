#pragma once
// `Task<T>`: the handle of spawned work. Dropping it cancels the work (the future is dropped on
// the thread of its executor and never polled again); `detach` lets it run to completion with
// its result dropped. Awaiting it yields the result once.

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

// The reference-counted cell of one spawned task: scheduling state, the future and its output.
// Only the holder of the task's one runnable (or the runner) touches the future.
class TaskCellBase : public RunnableTarget, public Wakeable, public std::enable_shared_from_this<TaskCellBase> {
 public:
  // A cell is made to be scheduled at once (`schedule_first`), so it starts out scheduled.
  TaskCellBase(std::shared_ptr<PlatformDispatcher> dispatcher, Route route, std::source_location site)
      : scheduled_(true), dispatcher_(std::move(dispatcher)), route_(route), spawn_site_(site) {
    if (route_ == Route::MainThread) spawning_thread_ = current_thread_id();
  }

  void wake() override;
  void run() override;
  void abandon() override;

  // The first scheduling, right after spawn; a timer goes to the timer route with its delay.
  void schedule_first(Duration delay);
  // The handle was dropped: cancel unless the work has finished.
  void cancel();
  // The handle was given up without cancelling.
  void detach();

 protected:
  // One poll of the work; a future is handed a waker that reschedules the cell.
  virtual Poll poll_future() = 0;
  virtual void drop_future() = 0;
  // Moves the output out of the finished future (lock released).
  virtual void take_output() = 0;
  // Keeps the output for the handle, or hands back what must be dropped (lock held).
  virtual void publish_output_locked(bool keep) = 0;
  virtual void drop_unpublished_output() = 0;
  virtual void drop_published_output_locked() = 0;

  void check_thread(const char* what) const;

  CellLock lock_;
  bool scheduled_ = false;
  bool running_ = false;
  bool woken_while_running_ = false;
  bool closed_ = false;
  bool completed_ = false;
  bool finished_ = false;  // completed, or its future dropped after cancellation
  bool handle_alive_ = true;
  bool output_taken_ = false;
  Waker awaiter_;

 private:
  void schedule();
  void finish_cancelled();

  std::shared_ptr<PlatformDispatcher> dispatcher_;
  Route route_;
  std::source_location spawn_site_;
  std::uint64_t spawning_thread_ = 0;
};

template <typename T>
class TaskCell : public TaskCellBase {
 public:
  using TaskCellBase::TaskCellBase;

  // For the awaiting side.
  Poll poll_join(const Waker& waker, std::optional<StoredValue<T>>& out) {
    std::lock_guard lock(lock_);
    if (completed_) {
      if (output_taken_ || !output_) fatal("Task polled after completion");
      out.emplace(std::move(*output_));
      output_.reset();
      output_taken_ = true;
      return Poll::Ready;
    }
    if (finished_ || closed_) return Poll::Cancelled;
    awaiter_ = waker;
    return Poll::Pending;
  }

 protected:
  void publish_output_locked(bool keep) override {
    if (keep) {
      if (fresh_) output_.emplace(std::move(*fresh_));
      fresh_.reset();
    }
  }
  void drop_unpublished_output() override { fresh_.reset(); }
  void drop_published_output_locked() override { output_.reset(); }

  std::optional<StoredValue<T>> fresh_;
  std::optional<StoredValue<T>> output_;
};

// A task whose work is a future, polled until it completes.
template <typename T>
class FutureCell final : public TaskCell<T> {
 public:
  FutureCell(Future<T> future, std::shared_ptr<PlatformDispatcher> dispatcher, Route route, std::source_location site)
      : TaskCell<T>(std::move(dispatcher), route, site), driver_(std::move(future)) {}

  ~FutureCell() override {
    if (driver_) this->check_thread("dropped");
  }

 private:
  Poll poll_future() override { return driver_.poll(Waker(this->shared_from_this())); }
  void drop_future() override { FutureDriver<T> dropped = std::move(driver_); }
  void take_output() override {
    this->fresh_.emplace(driver_.take());
    drop_future();
  }

  FutureDriver<T> driver_;
};

// A task whose work is a plain callable: it runs once, in its first poll, with no coroutine
// frame around it and no waker, in the same allocation as the cell.
template <typename T, typename F>
class ClosureCell final : public TaskCell<T> {
 public:
  ClosureCell(F work, std::shared_ptr<PlatformDispatcher> dispatcher, Route route, std::source_location site)
      : TaskCell<T>(std::move(dispatcher), route, site), work_(std::move(work)) {}

  ~ClosureCell() override {
    if (work_) this->check_thread("dropped");
  }

 private:
  Poll poll_future() override {
    if constexpr (std::is_void_v<T>) {
      (*work_)();
      this->fresh_.emplace(Unit{});
    } else {
      this->fresh_.emplace((*work_)());
    }
    return Poll::Ready;
  }
  void drop_future() override { work_.reset(); }
  void take_output() override { drop_future(); }

  std::optional<F> work_;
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
  explicit Task(std::shared_ptr<detail::TaskCell<T>> cell) : state_(std::move(cell)) {}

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
  using Cell = std::shared_ptr<detail::TaskCell<T>>;
  struct Taken {};
  void release() {
    if (auto* cell = std::get_if<Cell>(&state_)) (*cell)->cancel();
    state_ = std::monostate{};
  }
  std::variant<std::monostate, StoredValue<T>, Cell, Taken> state_;
};

}  // namespace glaze
