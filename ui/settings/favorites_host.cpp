// The shell router's "favorites:" commands while Settings is shown: the favourites editor is
// the workspace's own surface, never a part of a Settings page, so there is none here to act.

#include "ui/settings/favorites_route.h"

namespace halvo::ui::settings {

std::optional<std::string> route_favorites_control(SettingsPanel&, std::string_view, glaze::Context<SettingsPanel>&) {
  return std::string(kFavoritesInactive);
}

}  // namespace halvo::ui::settings
