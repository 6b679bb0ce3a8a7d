// The appearance pair in effect: the `appearance` preference resolved against the desktop's
// light or dark appearance, again whenever the desktop switches.

#include "platform/records/preferences_record.h"
#include "ui/settings/settings_panel.h"
#include "ui/theme/theme.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::resolve_appearance_now(glaze::WindowAppearance system, glaze::Context<Workspace>& cx) {
  const bool system_dark = system == glaze::WindowAppearance::Dark || system == glaze::WindowAppearance::VibrantDark;
  const std::string_view preference =
      (*preferences_) ? ui::settings::appearance_key((*preferences_)->appearance) : std::string_view("system");
  const theme::Appearance resolved = theme::resolve_appearance(preference, system_dark);
  if (resolved == appearance_) return;
  appearance_ = resolved;
  cx.notify();
}

void Workspace::follow_system_appearance(glaze::Window& window, glaze::Context<Workspace>& cx) {
  subscriptions_.push_back(window.observe_appearance([weak = cx.weak_entity()](glaze::Window& w, glaze::App& app) {
    return weak.update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) { ws.resolve_appearance_now(w.appearance(), wcx); })
        .has_value();
  }));
}

}  // namespace halvo::workspace
