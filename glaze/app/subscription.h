#pragma once
#include <functional>
#include <optional>
#include <utility>

#include "glaze/platform/unique_function.h"

namespace glaze {

// The handle of an observer or listener registration: dropping it unregisters.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(UniqueFunction<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, std::nullopt)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      run();
      unsubscribe_ = std::exchange(other.unsubscribe_, std::nullopt);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { run(); }

  // Keeps the registration for as long as its set exists (or until its callback asks to go).
  void detach() && { unsubscribe_.reset(); }

 private:
  void run() {
    if (unsubscribe_) {
      auto unsubscribe = std::move(*unsubscribe_);
      unsubscribe_.reset();
      unsubscribe();
    }
  }
  std::optional<UniqueFunction<void()>> unsubscribe_;
};

}  // namespace glaze
