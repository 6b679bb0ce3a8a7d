#include "domain/display_runtime/retirement.h"

#include "foundation/thread_name.h"

namespace halvo::display_runtime {

RuntimeControl::~RuntimeControl() {
  std::lock_guard lock(slot_mutex);
  if (thread.joinable()) {
    if (finished.load())
      thread.join();
    else
      thread.detach();
  }
}

void RuntimeControl::start_control_thread(std::function<void()> body) {
  std::lock_guard lock(slot_mutex);
  thread = std::thread([this, body = std::move(body)] {
    set_current_thread_name(kControlThreadName);
    try {
      body();
    } catch (...) {
      panicked.store(true);
    }
    finished.store(true);
  });
}

std::expected<void, std::string> retire_final(RuntimeControl& control, std::chrono::steady_clock::time_point deadline) {
  std::optional<std::string> recorded_failure;
  {
    std::unique_lock lock(control.state_mutex);
    while (!control.outcome) {
      if (control.phase == kPhaseNotStarted && control.stop_requested.load()) return {};
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(kUnconfirmedAtDeadline));
      control.state_changed.wait_until(lock, deadline);
    }
    recorded_failure = *control.outcome;
  }
  {
    std::lock_guard lock(control.slot_mutex);
    while (control.thread.joinable()) {
      if (control.finished.load()) {
        control.thread.join();
        if (control.panicked.load()) return std::unexpected(std::string(kThreadPanicked));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(kThreadExitUnconfirmed));
      std::this_thread::sleep_for(kExitPollInterval);
    }
  }
  if (recorded_failure) return std::unexpected(std::move(*recorded_failure));
  return {};
}

}  // namespace halvo::display_runtime
