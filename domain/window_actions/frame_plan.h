#pragma once
// The pure part of the window actions: turn a command, the selected windows' rectangles,
// two spacing factors and the displays into target rectangles, in the compositor's global
// coordinates. Applying a plan belongs to the desktop integration.

#include <cstddef>
#include <span>
#include <vector>

#include "domain/state/geometry.h"
#include "domain/window_actions/window_command.h"
#include "foundation/result.h"

namespace halvo {

using WindowRect = geometry::Rect;

namespace window_actions {

inline constexpr std::size_t kMaxSelectedWindows = 32;
inline constexpr double kMinSpacingFactor = 0.25;
inline constexpr double kMaxSpacingFactor = 3.0;
inline constexpr double kMinTileWidth = 120;
inline constexpr double kMinTileHeight = 90;

inline constexpr const char* kInvalidSelectionMessage = "The selected window set or spacing is invalid.";
inline constexpr const char* kNoDisplayMessage = "No valid display is available.";
inline constexpr const char* kInvalidGeometryMessage = geometry::kInvalidGeometryMessage;
inline constexpr const char* kNotMultipleMessage = "This action does not arrange multiple selected windows.";
inline constexpr const char* kDoesNotFitMessage = "The requested layout does not fit the selected display or target count.";
inline constexpr const char* kOneDisplayMessage = "There is only one display.";
inline constexpr const char* kRestoreMessage = "Restore requires the original observed selection.";
inline constexpr const char* kNativeStateMessage = "This action requires native state, not a frame plan.";

// Finite values and a positive size.
bool is_valid(const WindowRect& rect);
WindowRect clamp_into(const WindowRect& rect, const WindowRect& bounds);
double overlap_area(const WindowRect& a, const WindowRect& b);
// Both valid, and each value within 2 pixels.
bool frames_match(const WindowRect& a, const WindowRect& b);

// The plan over the given displays (their work areas).
Result<std::vector<WindowRect>> plan_frames_on(WindowCommand command, std::span<const WindowRect> windows,
                                               double gap_factor, double margin_factor,
                                               std::span<const WindowRect> displays);

// The plan over the compositor's displays as it reports them now. Kept for callers without a
// snapshot of their own: the program reads the work areas together with the windows and plans
// over them (plan_frames_on), so both come from the same moment.
Result<std::vector<WindowRect>> plan_frames(WindowCommand command, std::span<const WindowRect> windows,
                                            double gap_factor, double margin_factor);

}  // namespace window_actions

}  // namespace halvo
