#pragma once
// The sentences and bounds of the workspace's own services: the draft storage, the launcher, the
// application starts and the compositor presentations.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace glaze {
struct Keystroke;
}  // namespace glaze

namespace halvo::workspace {

inline constexpr std::string_view kLauncherUnavailable = "Retained directory control is unavailable: ";
inline constexpr std::string_view kDraftStorageUnavailable = "Draft storage unavailable: ";
inline constexpr std::string_view kDraftSaveFailed = "Draft save failed: ";
// How long after an edit its draft save runs; edits made meanwhile join that save.
inline constexpr auto kDraftSaveDelay = std::chrono::milliseconds(120);
inline constexpr auto kDraftSaveNowWait = std::chrono::seconds(2);
inline constexpr std::string_view kInvalidApplicationId = "The application identifier is invalid.";
inline constexpr std::size_t kApplicationIdBytes = 255;
// How long a started launcher is waited for in the background so it does not linger unreaped.
inline constexpr auto kLauncherReapDeadline = std::chrono::seconds(60);
inline constexpr std::string_view kChatNotActive = "Chat is not the active bar.";
inline constexpr std::string_view kFullsizeNeedsHyprland = "Compositor fullsize requires native Wayland on Hyprland.";
inline constexpr std::string_view kFocusNeedsHyprland = "Focus requires native Wayland on Hyprland.";

// Control+C or Alt+C alone (not both, no shift, platform or function key).
bool is_cancel_keystroke(const glaze::Keystroke& keystroke);

}  // namespace halvo::workspace
