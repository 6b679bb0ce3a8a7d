#pragma once
// The shell router's "favorites:" commands while Settings is shown. The favourites editor is the
// workspace's surface; Settings hosts none, so these commands are answered as inactive.

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"

namespace halvo::ui::settings {

class SettingsPanel;

inline constexpr std::string_view kFavoritesInactive = "Favorites is no longer active.";
inline constexpr std::string_view kFavoritesUnavailable = "Favorites is unavailable.";

// "Favorites is no longer active."
std::optional<std::string> route_favorites_control(SettingsPanel& panel, std::string_view token,
                                                   glaze::Context<SettingsPanel>& cx);

}  // namespace halvo::ui::settings
