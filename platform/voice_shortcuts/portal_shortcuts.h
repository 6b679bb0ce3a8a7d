#pragma once
// The desktop portal's GlobalShortcuts session on the session bus (sd-bus): binds halvo-voice
// and halvo-eye and reports their activations. Every signal is taken only from the portal's
// own unique bus name.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/voice_shortcuts/global_shortcuts.h"

namespace halvo::linux_voice {

inline constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kApplicationId = "com.halvo.glaze.dev";

// The request object path the portal derives from a unique name and a handle token.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

void run_portal_shortcuts(Channel<std::optional<std::string>>& result, Channel<std::uint8_t>& events);

}  // namespace halvo::linux_voice
