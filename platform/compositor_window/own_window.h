#pragma once
// The application's own compositor window and monitor as read from the compositor, and the
// dispatch scripts that hide or place that window.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/compositor_window/records.h"

namespace halvo::compositor_window {

inline constexpr char kApplicationId[] = "com.halvo.glaze.dev";
inline constexpr char kHiddenWorkspace[] = "special:halvo-hidden";
inline constexpr double kMaxFrameMagnitude = 1'000'000;

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// x, y, width, height, x + width and y + height finite with magnitude at most 1,000,000, and a
// positive width and height.
bool valid_rectangle(const Frame& frame);
inline bool valid_rectangle(double x, double y, double width, double height) {
  return valid_rectangle(Frame{x, y, width, height});
}

struct OwnWindow {
  std::uint64_t address = 0;
  Frame frame;
  std::int64_t monitor = 0;
  int fullscreen = 0;         // the compositor's internal state, 0 to 3
  int fullscreen_client = 0;  // the state the client asked for, 0 to 3
  bool floating = false;
  bool on_hidden_workspace = false;
  friend bool operator==(const OwnWindow&, const OwnWindow&) = default;
};

struct OwnMonitorGeometry {
  Frame logical;
  Frame usable;
  friend bool operator==(const OwnMonitorGeometry&, const OwnMonitorGeometry&) = default;
};

// From a decoded client list: the one window of process `pid` with the application id.
Result<OwnWindow> own_window_from(const std::vector<Client>& clients, pid_t pid);
// From a decoded monitor list: the window's monitor, its logical frame and usable area.
Result<OwnMonitorGeometry> own_monitor_from(const std::vector<Monitor>& monitors, std::int64_t monitor_id);

// Asks the compositor at `socket_path`.
Result<OwnWindow> read_own_window(const std::string& socket_path);
Result<OwnMonitorGeometry> read_own_monitor(const std::string& socket_path, std::int64_t monitor_id);

// Maximised and fullscreen are Hyprland's fullscreen states 1 and 2.
enum class TargetMode { floating, tiled, maximized, fullscreen };

// Whether the compositor, not the application, holds the window's frame: the window is tiled,
// or the compositor shows it maximised or fullscreen.
bool geometry_held(const OwnWindow& window);

// Moves the window to the hidden workspace.
std::string hide_script(std::uint64_t address);
// The geometry script that brings `window` to the target; none when nothing needs doing.
std::optional<std::string> placement_script(const OwnWindow& window, TargetMode mode, const Frame& frame);

}  // namespace halvo::compositor_window
