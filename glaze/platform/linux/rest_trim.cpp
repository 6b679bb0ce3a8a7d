/*
 * Each RestTrim tracks one pending timer in a shared Wait: arm replaces the earlier timer, and
 * firing or cancelling clears its id. Pass cancel the loop that arm used, because the id belongs
 * to that loop.
 */
#include "glaze/platform/linux/rest_trim.h"
#include <malloc.h>
#include <utility>

namespace glaze::linux_platform {

void hand_back_freed_memory() { ::malloc_trim(0); }

void RestTrim::arm(EventLoop& loop, std::function<bool()> at_rest, std::function<void()> hand_back) {
  cancel(loop);
  std::weak_ptr<Wait> weak = wait_;
  auto timer = loop.add_timer(std::chrono::steady_clock::now() + kRestBeforeTrim,
                              [weak, at_rest = std::move(at_rest), hand_back = std::move(hand_back)](Instant) -> std::optional<Instant> {
                                auto wait = weak.lock();
                                if (!wait) return std::nullopt;
                                // Cleared before the callbacks run, so that a new arm made inside
                                // them keeps its own id.
                                wait->timer.reset();
                                if (at_rest()) hand_back();
                                return std::nullopt;
                              });
  // Without a timer the memory merely stays where it is until the next rest.
  if (timer) wait_->timer = *timer;
}

void RestTrim::cancel(EventLoop& loop) {
  if (auto timer = std::exchange(wait_->timer, std::nullopt)) loop.remove_timer(*timer);
}

}  // namespace glaze::linux_platform
