#pragma once
// The system actions this Linux session cannot offer, and why in the user's words: the system
// commands list and the system panel show the reason as the action's disabled reason, or as the
// failure of an attempt, instead of trying the action.

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo::system_command {

inline constexpr std::string_view kNoScreenSaver =
    "This Linux session has no supported screen-saver protocol; Lock Screen is available.";
inline constexpr std::string_view kNoHiding = "Hyprland has no supported application hiding or show-desktop protocol.";
inline constexpr std::string_view kNoAppearanceToggle = "This Linux session has no supported desktop-wide appearance toggle.";
inline constexpr std::string_view kNoStageManager = "Stage Manager is a macOS feature.";
inline constexpr std::string_view kNoEjectAll =
    "Linux disk removal requires per-device ownership and selection; eject-all is unavailable.";
inline constexpr std::string_view kHiddenFilesElsewhere = "Hidden-file visibility belongs to the selected Linux file manager.";
inline constexpr std::string_view kNoQuitAll =
    "This Linux session has no safe application-wide quit protocol; Log Out is available.";

// `code` is the action's position in the system action list; none: the action is available.
std::optional<std::string_view> linux_system_action_limit(std::uint8_t code);

}  // namespace halvo::system_command
