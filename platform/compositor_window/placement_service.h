#pragma once
// The process-wide own-window placement service: the lazily started owner of the window's
// compositor placement (its worker thread), and the rules that decide when a placement may be
// requested, when a readback counts as verified, and how a retained-hiding request is handed
// over and awaited. Callers never talk to the compositor themselves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "platform/compositor_window/worker.h"

namespace halvo::compositor_window {

inline constexpr char kPlacementPending[] = "Verified own-window compositor readback is pending.";
inline constexpr char kPlacementSuspended[] = "The retained window is hiding or hidden; placement is suspended.";
inline constexpr char kHidingPending[] = "Retained window hiding is already pending.";
inline constexpr char kHidingOwnerStopped[] = "The compositor retained-hide owner stopped before readback.";
inline constexpr auto kHidingAnswerDeadline = std::chrono::seconds(10);

// What a retained-hiding request hands back: the result that follows completion `after`.
struct HidingHandle {
  std::uint64_t after = 0;
};

class PlacementService {
 public:
  // Checks the session (Hyprland instance, native Wayland, runtime directory) and starts the
  // worker on the instance socket. `now` is the monotonic clock the freshness rules read.
  static Result<std::unique_ptr<PlacementService>> start(bool hiding,
                                                          std::function<Clock::time_point()> now = Clock::now);

  Worker& worker() { return *worker_; }

  // Refused while hiding, before the worker has read the window back once, and while the worker
  // holds the shared state.
  Status request_placement(TargetMode mode, const Frame& frame);
  // The last readback while it is under 100 ms old and the window is not hiding; asks the worker
  // for a new one when it has not polled for 100 ms.
  std::optional<Readback> verified_placement();
  // Whether the window is being hidden or is hidden (placement is suspended meanwhile).
  bool hiding();
  void request_refresh();
  // Counts a visibility change and wakes the worker.
  void note_visibility_change();
  // Kept for the tests, which count the accepted requests.
  std::uint64_t placement_generation() const { return placement_generation_; }
  std::uint64_t visibility_changes() const { return visibility_changes_; }
  std::uint64_t refresh_requests() const { return refresh_requests_; }

  Result<HidingHandle> request_retained_hiding();
  // Kept for callers that may block; the interface polls (poll_hiding_readback) so that its
  // main thread never waits.
  Status await_hiding_readback(const HidingHandle& handle,
                               std::chrono::milliseconds deadline = kHidingAnswerDeadline);
  // The answer to `handle` without waiting: none while the worker has not answered yet, or holds
  // the shared state at this moment; a worker that stopped without answering gives
  // kHidingOwnerStopped.
  std::optional<Status> poll_hiding_readback(const HidingHandle& handle);

 private:
  PlacementService(std::string socket_path, bool hiding, std::function<Clock::time_point()> now);
  bool fresh(Clock::time_point at) const { return now_() - at < kFreshReadback; }
  void refresh_locked();

  std::unique_ptr<Worker> worker_;
  std::function<Clock::time_point()> now_;
  // Atomic so the worker and callers can read them without the lock.
  std::atomic<std::uint64_t> placement_generation_{0};
  std::atomic<std::uint64_t> refresh_requests_{0};
  std::atomic<std::uint64_t> visibility_changes_{0};
};

// The process-wide service, started on first use; a start failure is remembered and returned
// to every later caller.
Result<PlacementService*> placement_service();
// Whether the Hyprland instance's request socket exists (a socket at the instance path).
bool hyprland_socket_present();
// None when the session is not Hyprland (the caller minimizes in its usual way).
std::optional<Result<HidingHandle>> request_retained_hide();
// The non-blocking look at the answer to a retained hide that request_retained_hide accepted.
std::optional<Status> try_hide_result(const HidingHandle& handle);

}  // namespace halvo::compositor_window
