#pragma once
// The part of the display runtime that its final retirement reads: the stop request, the
// runtime state with its recorded shutdown outcome and phase, and the control thread's slot.
// The runtime's control thread ("halvo-display-runtime") records its outcome and marks itself
// finished; `retire_final` waits for both, within a deadline, on a background thread.
//
//   auto control = std::make_shared<display_runtime::RuntimeControl>();
//   control->start_control_thread([control] { ...; control->record_outcome(std::nullopt); });
//   control->request_stop();
//   auto retired = display_runtime::retire_final(*control, steady_clock::now() + 3s);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace halvo::display_runtime {

inline constexpr std::string_view kControlThreadName = "halvo-display-runtime";
inline constexpr std::string_view kStateFailed = "Display shutdown state failed";
inline constexpr std::string_view kUnconfirmedAtDeadline = "Display shutdown remains unconfirmed at the deadline";
inline constexpr std::string_view kWaitOwnerFailed = "Display shutdown wait owner failed";
inline constexpr std::string_view kThreadHandleFailed = "Display control thread handle failed";
inline constexpr std::string_view kThreadPanicked = "Display control thread panicked during final retirement";
inline constexpr std::string_view kThreadExitUnconfirmed = "Display control thread exit remains unconfirmed";
inline constexpr auto kRetirementDeadline = std::chrono::seconds(3);
inline constexpr auto kExitPollInterval = std::chrono::milliseconds(20);
// Phases: 0 before the runtime started, 1 to 3 while it accepts requests, above once it stopped.
inline constexpr std::uint8_t kPhaseNotStarted = 0;
inline constexpr std::uint8_t kLastAcceptingPhase = 3;

struct RuntimeControl {
  std::atomic<bool> stop_requested{false};

  // The runtime state, signalled by the control thread.
  std::mutex state_mutex;
  std::condition_variable state_changed;
  // None until recorded; then none inside for success or the failure's text.
  std::optional<std::optional<std::string>> outcome;
  std::uint8_t phase = kPhaseNotStarted;

  // The control thread's slot.
  std::mutex slot_mutex;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};

  RuntimeControl() = default;
  RuntimeControl(const RuntimeControl&) = delete;
  RuntimeControl& operator=(const RuntimeControl&) = delete;
  // A control thread that was never joined is left to end on its own.
  ~RuntimeControl();

  void request_stop() {
    stop_requested.store(true);
    std::lock_guard lock(state_mutex);
    state_changed.notify_all();
  }
  void set_phase(std::uint8_t value) {
    std::lock_guard lock(state_mutex);
    phase = value;
    state_changed.notify_all();
  }
  void record_outcome(std::optional<std::string> failure) {
    std::lock_guard lock(state_mutex);
    outcome = std::move(failure);
    state_changed.notify_all();
  }
  // Starts the control thread; it is marked finished when `body` returns or throws.
  void start_control_thread(std::function<void()> body);
};

// Waits until `deadline` for the recorded shutdown outcome, then for the control thread's exit,
// polling every 20 ms. A runtime that never started is retired at once once its stop is requested.
std::expected<void, std::string> retire_final(RuntimeControl& control, std::chrono::steady_clock::time_point deadline);

}  // namespace halvo::display_runtime
