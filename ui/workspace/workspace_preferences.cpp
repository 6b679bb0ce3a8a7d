// The preferences Settings applied, as the workspace keeps them: the bars they order, and the
// appearance, corner shape and Favorites layout that follow them.
#include "domain/state/shell_geometry.h"
#include "platform/favorites/bar_layout.h"
#include "platform/records/preferences_record.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

std::vector<std::uint8_t> Workspace::mode_list() const {
  const favorites::BarLayout layout = *preferences_ ? favorites::layout_from_preferences(**preferences_)
                                                    : favorites::default_layout();
  std::vector<std::uint8_t> codes;
  for (WorkspaceMode mode : bar_modes(layout.order)) codes.push_back(static_cast<std::uint8_t>(mode.id()));
  return codes;
}

std::vector<WorkspaceMode> Workspace::bar_cycle_modes() const {
  return workspace::bar_cycle_modes(mode_cycle_order((*preferences_)), chat_panel().has_value());
}

void Workspace::apply_saved_preferences(const records::Preferences& preferences, glaze::Context<Workspace>& cx) {
  *preferences_ = preferences;
  // The Favorites editor shows the same saved layout as the bars.
  join<FavoritesJoin>().preferences_applied(preferences, cx);
  shape::set_current_family(preferences.shape_family);
  resolve_appearance_now(cx.app().platform().window_appearance(), cx);
}

}  // namespace halvo::workspace
