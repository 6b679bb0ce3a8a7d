#pragma once
// The run step of a spawned task, as the dispatcher sees it: it can only be moved, run once,
// or released. Releasing it without running cancels that step of the task.

#include <memory>

namespace glaze {

class RunnableTarget {
 public:
  virtual ~RunnableTarget() = default;
  // Polls the task once.
  virtual void run() = 0;
  // The step is released without running.
  virtual void abandon() = 0;
};

class Runnable {
 public:
  Runnable() = default;
  explicit Runnable(std::shared_ptr<RunnableTarget> target) : target_(std::move(target)) {}
  Runnable(Runnable&&) noexcept = default;
  Runnable& operator=(Runnable&& other) noexcept {
    if (this != &other) {
      release();
      target_ = std::move(other.target_);
    }
    return *this;
  }
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  ~Runnable() { release(); }

  explicit operator bool() const { return target_ != nullptr; }

  void run() && {
    auto target = std::move(target_);
    if (target) target->run();
  }

  // Gives up the step without running and without releasing it: the task stays where it is.
  // Used when the main-thread queue is gone (the step can neither run nor be dropped safely).
  void leak() && { new std::shared_ptr<RunnableTarget>(std::move(target_)); }

 private:
  void release() {
    if (auto target = std::move(target_)) target->abandon();
  }
  std::shared_ptr<RunnableTarget> target_;
};

}  // namespace glaze
