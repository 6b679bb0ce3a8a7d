#pragma once
// The shell router's "favorites:" commands, for the favourites editor that the Bar layout page
// of Settings hosts: a current token acts like a press on its control.

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"

namespace halvo::ui::settings {

class SettingsPanel;

inline constexpr std::string_view kFavoritesInactive = "Favorites is no longer active.";
inline constexpr std::string_view kFavoritesUnavailable = "Favorites is unavailable.";

// "Favorites is no longer active." while the editor is closed, else the editor's refusal (also
// shown on its status line) or none.
std::optional<std::string> route_favorites_control(SettingsPanel& panel, std::string_view token,
                                                   glaze::Context<SettingsPanel>& cx);

}  // namespace halvo::ui::settings
