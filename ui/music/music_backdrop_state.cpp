// The two readings the panel's tick, view and snapshot share: the error to show and whether the
// aurora backdrop is moving.

#include "ui/music/music_panel.h"

namespace halvo::ui::music {

std::optional<std::string_view> MusicPanel::current_error() const {
  if (notice) return notice->text;
  if (ready() ? services_error.has_value() : appearance_error.has_value())
    return ready() ? *services_error : *appearance_error;
  if (panel_session.player_error) return panel_session.player_error->text;
  return std::nullopt;
}

bool MusicPanel::aurora_motion_active() const {
  if (appearance.backdrop != hm::MusicBackdrop::aurora || !appearance.motion) return false;
  if (!visible || closing || !ready() || reduced_motion) return false;
  const auto& p = panel_session.player;
  if (!(p && p->ok && p->is_running() && p->is_playing())) return false;
  if (search_open) return false;
  // `panel_focus` names the side area last brought to the front: 2 the tray, 3 the sidebar.
  if ((sidebar_open && panel_focus == 3) || (tray_open && panel_focus == 2)) return false;
  return true;
}

}  // namespace halvo::ui::music
