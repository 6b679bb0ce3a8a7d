#pragma once
// What wakes a pane's pump: its service client's thread when replies arrive, and the pane itself
// when it queued something of its own. A wake-up that comes while the pump is busy is kept for
// its next wait, so the pump sleeps until there is work and never misses any.

#include <mutex>
#include <optional>
#include <utility>

#include "glaze/app/oneshot.h"

namespace halvo::terminal {

class PumpSignal {
 public:
  // The next wake-up to await: complete at once when one came since the last. Dropping the
  // signal cancels the wait.
  glaze::OneShotReceiver<bool> next() {
    auto [sender, receiver] = glaze::oneshot<bool>();
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      std::move(sender).send(true);
    } else {
      waiting_.emplace(std::move(sender));
    }
    return std::move(receiver);
  }
  // From any thread.
  void wake() {
    std::optional<glaze::OneShotSender<bool>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (waiting_) {
        waiting = std::move(waiting_);
        waiting_.reset();
      } else {
        pending_ = true;
      }
    }
    if (waiting) std::move(*waiting).send(true);
  }

 private:
  std::mutex mutex_;
  bool pending_ = true;  // the first wait pumps once: replies may have come before it
  std::optional<glaze::OneShotSender<bool>> waiting_;
};

}  // namespace halvo::terminal
