#pragma once
// The run step of a spawned task, as the dispatcher sees it: it can only be moved, run once,
// or released. Releasing it without running cancels that step of the task.

#include <memory>
#include <utility>

namespace glaze {

// A target owns its own lifetime: a runnable holds one reference on it, which `run` and
// `abandon` consume.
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
  // Takes over one reference on `target`.
  explicit Runnable(RunnableTarget* target) : target_(target) {}
  // A target kept by shared ownership; the step holds a share until it runs or is released.
  explicit Runnable(std::shared_ptr<RunnableTarget> target)
      : target_(target ? new SharedTarget(std::move(target)) : nullptr) {}
  Runnable(Runnable&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}
  Runnable& operator=(Runnable&& other) noexcept {
    if (this != &other) {
      release();
      target_ = std::exchange(other.target_, nullptr);
    }
    return *this;
  }
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  ~Runnable() {
    if (target_) release();  // moved-from runnables, the most common, cost no call
  }

  explicit operator bool() const { return target_ != nullptr; }

  void run() && {
    if (auto* target = std::exchange(target_, nullptr)) target->run();
  }

  // Gives up the step without running and without releasing it: the task stays where it is.
  // Used when the main-thread queue is gone (the step can neither run nor be dropped safely).
  void leak() && { target_ = nullptr; }

 private:
  struct SharedTarget final : RunnableTarget {
    explicit SharedTarget(std::shared_ptr<RunnableTarget> shared) : target(std::move(shared)) {}
    void run() override {
      std::unique_ptr<SharedTarget> self(this);
      target->run();
    }
    void abandon() override {
      std::unique_ptr<SharedTarget> self(this);
      target->abandon();
    }
    std::shared_ptr<RunnableTarget> target;
  };

  void release() {
    if (auto* target = std::exchange(target_, nullptr)) target->abandon();
  }
  RunnableTarget* target_ = nullptr;
};

}  // namespace glaze
