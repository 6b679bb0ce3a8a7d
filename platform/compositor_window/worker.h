#pragma once
// The worker thread that hides and places the application's own compositor window, working
// on a request-and-result slot shared with the placement service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/result.h"
#include "platform/compositor_window/own_window.h"

namespace halvo::compositor_window {

inline constexpr char kThreadName[] = "halvo-compositor-window";
inline constexpr auto kFreshReadback = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// Which window state a placement was computed for: the window address and its monitor.
struct WindowStateIdentity {
  std::uint64_t address = 0;
  std::uint64_t second = 0;
  friend bool operator==(const WindowStateIdentity&, const WindowStateIdentity&) = default;
};
WindowStateIdentity identity_of(const OwnWindow& window);

struct HidingRequest {
  std::optional<std::uint64_t> expected_address;
};

struct PlacementRequest {
  TargetMode mode = TargetMode::tiled;
  Frame frame;
  WindowStateIdentity identity;
};

struct Readback {
  OwnWindow window;
  OwnMonitorGeometry monitor;
  Clock::time_point at;
  // The compositor held the window's frame when it was read (geometry_held): the workspace
  // keeps its presentation across a mode switch then.
  bool held = false;
};

struct SharedSlot {
  std::mutex mutex;
  std::condition_variable wake_worker;
  std::condition_variable results;  // notified whenever a result or readback is posted

  // Guarded by mutex:
  std::optional<HidingRequest> hiding_request;
  std::optional<PlacementRequest> placement_request;
  WindowStateIdentity current_identity;  // what the placement service believes the window is
  bool hiding = false;                   // set with a hiding request, cleared once read back off the hidden workspace
  bool suppress_geometry = false;        // the placement service asks for readbacks only
  std::optional<Result<Readback>> readback;
  std::optional<Clock::time_point> placement_started;
  bool placing = false;  // the worker is carrying out a placement (not a refresh) it took up
  std::optional<Status> hiding_result;
  std::uint64_t completions = 0;  // advanced with every hiding result
  bool hide_pending = false;      // a hiding request was handed over and not yet answered
  std::optional<Clock::time_point> last_poll;  // the worker's last readback attempt
  bool wake = false;

  std::atomic<bool> stop{false};
};

// The worker body: runs until the slot's stop flag is set.
void run_worker(const std::string& socket_path, SharedSlot& slot);

// The placement service's handle of one worker thread.
class Worker {
 public:
  Worker(std::string socket_path);
  ~Worker();  // stop()
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  SharedSlot& slot() { return *slot_; }

  // Posts a retained-hiding request; the result arrives with the next completion.
  void request_hiding(std::optional<std::uint64_t> expected_address);
  // Waits for the hiding result posted after completion number `after`.
  std::optional<Status> wait_hiding_result(std::uint64_t after, std::chrono::milliseconds deadline);

  // Sets the stop flag, wakes the worker and waits up to `deadline`; true when it ended. A
  // worker still inside a compositor exchange is detached and ends on its own.
  bool stop(std::chrono::milliseconds deadline = std::chrono::seconds(2));

 private:
  void wake();
  struct Finished {
    std::mutex mutex;
    std::condition_variable done;
    bool value = false;
  };
  std::shared_ptr<SharedSlot> slot_;
  std::shared_ptr<Finished> finished_;
  std::thread thread_;
};

}  // namespace halvo::compositor_window
