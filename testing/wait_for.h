#pragma once
#include <chrono>
#include <thread>

namespace halvo::testing {

// Polls `condition` until it holds or the deadline passes; returns its last answer.
template <typename Condition>
bool wait_for(Condition&& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10),
              std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace halvo::testing
