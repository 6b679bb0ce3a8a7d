#pragma once
// The window actions service: capture an application's windows as a target, list and narrow
// them, report their frames and the monitors' usable areas, move and resize them to planned
// frames, restore tiled windows, toggle fullscreen and move to a neighbouring workspace. One
// blocking call per operation; every change is preceded by a full re-verification.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "domain/window_actions/frame_plan.h"
#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/window_actions/targets.h"

namespace halvo::window_actions {

inline constexpr double kMaxFrameMagnitude = 1'000'000;
inline constexpr std::size_t kMaxTiledWindows = 1'024;
inline constexpr int kObservationChecks = 12;
inline constexpr auto kObservationPause = std::chrono::milliseconds(50);

struct ListedWindow {
  std::size_t index = 0;
  std::string address;
  std::string class_name;
  std::string title;
};

struct AppliedWindow {
  std::string address;
  std::string stable_id;
  WindowRect planned;
  std::optional<WindowRect> observed;
  bool accepted = false;
};

struct WindowActionOutcome {
  // The captured, listed or narrowed target; for a snapshot or a change, the target it read
  // or acted on.
  std::optional<WindowTarget> target;
  std::vector<ListedWindow> windows;
  std::vector<WindowRect> frames;
  std::vector<WindowRect> work_areas;
  std::vector<AppliedWindow> applied;
  bool completed = false;
  bool unverifiable = false;
};

Result<WindowActionOutcome> run(const json::Value& request, const std::atomic<bool>& cancel);
inline Result<WindowActionOutcome> request(const json::Value& request, const std::atomic<bool>& cancel) {
  return run(request, cancel);
}

// The capture operation by process id with a fresh cancellation flag.
Result<NativeTarget> capture_native_target(pid_t pid, const std::vector<std::size_t>& indexes);

// Valid, |x| and |y| at most 1,000,000, width and height at most 1,000,000.
bool within_bounds(const WindowRect& rect);
// Halves away from zero; NaN is 0; values beyond the signed 64-bit range saturate.
std::int64_t round_coordinate(double value);
// The usable area of a monitor: logical size (scale, rotation) less the reserved insets.
WindowRect monitor_work_area(const Monitor& monitor);

// Kept for tests: forgets the tiled windows, so each test starts from an empty store.
void reset_tiled_store_for_test();

}  // namespace halvo::window_actions
