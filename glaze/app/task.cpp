#include "glaze/app/task.h"

#include <fmt/format.h>

#include <atomic>

#include "glaze/app/thread_id.h"

namespace glaze {

std::uint64_t current_thread_id() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

namespace detail {

PollContext*& current_poll_context() {
  thread_local PollContext* context = nullptr;
  return context;
}

std::string describe_spawn_site(const std::source_location& site) {
  return fmt::format("{}:{}:{}", site.file_name(), site.line(), site.column());
}

void TaskCellBase::check_thread(const char* what) const {
  if (route_ != Route::MainThread) return;
  if (current_thread_id() != spawning_thread_)
    fatal(fmt::format("local task {} by a thread that didn't spawn it. Task spawned at {}", what,
                      describe_spawn_site(spawn_site_)));
}

void TaskCellBase::schedule() {
  Runnable runnable(shared_from_this());
  if (route_ == Route::MainThread)
    dispatcher_->dispatch_on_main_thread(std::move(runnable));
  else
    dispatcher_->dispatch(std::move(runnable));
}

void TaskCellBase::schedule_first(Duration delay) {
  // Already marked scheduled at construction: no other thread has seen the cell yet.
  if (route_ == Route::Timer)
    dispatcher_->dispatch_after(delay, Runnable(shared_from_this()));
  else
    schedule();
}

void TaskCellBase::wake() {
  {
    std::lock_guard lock(lock_);
    if (finished_ || scheduled_) return;
    if (running_) {
      woken_while_running_ = true;
      return;
    }
    scheduled_ = true;
  }
  schedule();
}

void TaskCellBase::finish_cancelled() {
  check_thread("dropped");
  drop_future();
  Waker awaiter;
  {
    std::lock_guard lock(lock_);
    running_ = false;
    closed_ = true;
    finished_ = true;
    awaiter = std::move(awaiter_);
  }
  awaiter.wake();
}

void TaskCellBase::run() {
  {
    std::lock_guard lock(lock_);
    scheduled_ = false;
    if (finished_) return;
    running_ = true;
    woken_while_running_ = false;
    if (closed_) {
      // Cancelled while queued: drop the future here, on its executor's thread.
      goto cancelled;
    }
  }
  {
    check_thread("polled");
    Poll state = poll_future();
    if (state == Poll::Ready) {
      take_output();
      Waker awaiter;
      bool keep;
      {
        std::lock_guard lock(lock_);
        running_ = false;
        completed_ = true;
        finished_ = true;
        keep = handle_alive_;
        publish_output_locked(keep);
        awaiter = std::move(awaiter_);
      }
      if (!keep) drop_unpublished_output();
      awaiter.wake();
      return;
    }
    bool reschedule = false;
    {
      std::lock_guard lock(lock_);
      if (state == Poll::Pending && !closed_) {
        running_ = false;
        if (woken_while_running_) {
          woken_while_running_ = false;
          scheduled_ = true;
          reschedule = true;
        }
      } else {
        goto cancelled;
      }
    }
    if (reschedule) schedule();
    return;
  }
cancelled:
  finish_cancelled();
}

void TaskCellBase::abandon() {
  {
    std::lock_guard lock(lock_);
    scheduled_ = false;
    if (finished_) return;
    closed_ = true;
    running_ = true;
  }
  if (route_ == Route::MainThread && current_thread_id() != spawning_thread_) {
    // The step can neither run nor be dropped off its thread: keep it as it is.
    new std::shared_ptr<TaskCellBase>(shared_from_this());
    return;
  }
  finish_cancelled();
}

void TaskCellBase::cancel() {
  {
    std::lock_guard lock(lock_);
    handle_alive_ = false;
    if (completed_) {
      drop_published_output_locked();
      return;
    }
    if (finished_) return;
    closed_ = true;
    if (scheduled_ || running_) return;
    scheduled_ = true;
  }
  // Idle: schedule once more so that the executor drops the future on its own thread.
  schedule();
}

void TaskCellBase::detach() {
  std::lock_guard lock(lock_);
  handle_alive_ = false;
  if (completed_) drop_published_output_locked();
}

}  // namespace detail

namespace {

class JoinAll : public LeafAwaiter<JoinAll> {
 public:
  explicit JoinAll(std::vector<Future<void>> futures) {
    drivers_.reserve(futures.size());
    for (auto& future : futures) drivers_.emplace_back(std::move(future));
    done_.assign(drivers_.size(), false);
  }
  Poll poll(const Waker& waker) {
    bool all = true;
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
      if (done_[i]) continue;
      Poll state = drivers_[i].poll(waker);
      if (state == Poll::Pending) {
        all = false;
      } else {
        done_[i] = true;
        drivers_[i] = FutureDriver<void>();
      }
    }
    return all ? Poll::Ready : Poll::Pending;
  }
  void take() {}

 private:
  std::vector<FutureDriver<void>> drivers_;
  std::vector<bool> done_;
};

}  // namespace

Future<void> join_all(std::vector<Future<void>> futures) { co_await JoinAll(std::move(futures)); }

}  // namespace glaze
