// Handing back, once a window rests, the memory its last burst of work freed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include "glaze/platform/linux/event_loop.h"

namespace glaze::linux_platform {

// How long a window stays at rest before the memory freed since it last rested is handed back:
// long enough that typing does not hand back pages the next key takes again.
inline constexpr auto kRestBeforeTrim = std::chrono::seconds(2);

// Returns the pages the allocator holds free, in every thread's arena, to the system. Fonts,
// layouts, pipeline compiles and the threads that answered the window free far more than they
// keep, and the allocator keeps what was freed resident unless it is handed back.
void hand_back_freed_memory();

// A window's one wait for a rest long enough to hand memory back: armed when its frames park and
// armed afresh by the next park; when it ends, `hand_back` runs if `at_rest` still holds.
class RestTrim {
 public:
  void arm(EventLoop& loop, std::function<bool()> at_rest, std::function<void()> hand_back);
  void cancel(EventLoop& loop);
  bool armed() const { return wait_->timer.has_value(); }  // kept for the tests

 private:
  struct Wait {
    std::optional<TimerId> timer;
  };
  // Shared with the timer, which may outlive the window that armed it.
  std::shared_ptr<Wait> wait_ = std::make_shared<Wait>();
};

}  // namespace glaze::linux_platform
