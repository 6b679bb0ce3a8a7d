#pragma once
#include <utility>

#include "glaze/platform/unique_function.h"

namespace glaze {

// The handle of an observer or listener registration: dropping it unregisters.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(UniqueFunction<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept : unsubscribe_(std::move(other.unsubscribe_)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      run();
      unsubscribe_ = std::move(other.unsubscribe_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { run(); }

  // Keeps the registration for as long as its set exists (or until its callback asks to go).
  void detach() && { unsubscribe_ = nullptr; }

 private:
  void run() {
    if (unsubscribe_) {
      auto unsubscribe = std::move(unsubscribe_);
      unsubscribe_ = nullptr;
      unsubscribe();
    }
  }
  UniqueFunction<void()> unsubscribe_;
};

}  // namespace glaze
