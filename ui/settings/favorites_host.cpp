// The favourites editor as the Bar layout page hosts it: opened from the page, shown in its
// place until Back or Escape, its save requests run through the panel's bar-layout save, and
// the saved record and every acknowledgement handed back to it.

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/settings/favorites_route.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
using ViewCx = glaze::Context<favorites::FavoritesView>;
}  // namespace

void SettingsPanel::open_favorites(glaze::Window& window, Cx& cx) {
  if (!favorites) {
    favorites = favorites::new_favorites_view(cx.app(), semantic_scene);
    subscriptions.push_back(cx.subscribe<favorites::FavoritesEvent>(
        *favorites, [](SettingsPanel& p, const auto&, const favorites::FavoritesEvent& event, Cx& pcx) {
          if (std::holds_alternative<favorites::BackEvent>(event)) return p.close_favorites(pcx);
          const auto& request = std::get<favorites::SaveRequested>(event).request;
          // A refusal is the editor's acknowledgement at once; a started save answers later.
          if (auto refused = p.save_bar_layout(request, pcx)) p.deliver_bar_acknowledgement(*refused, pcx);
        }));
    subscriptions.push_back(cx.observe(*favorites, [](SettingsPanel&, const auto&, Cx& pcx) { pcx.notify(); }));
  }
  if (section != Section::workspace) select_section(Section::workspace, cx);
  favorites_open = true;
  favorites->update(cx.app(), [&](favorites::FavoritesView& v, ViewCx& vcx) {
    v.show(preferences_loaded ? std::optional(baseline) : std::nullopt, dark, palette, vcx);
    window.focus(v.focus.id());
  });
  cx.notify();
}

void SettingsPanel::close_favorites(Cx& cx) {
  if (!favorites_open) return;
  favorites_open = false;
  if (favorites)
    favorites->update(cx.app(), [](favorites::FavoritesView& v, ViewCx& vcx) { v.set_visible(false, vcx); });
  cx.notify();
}

std::optional<std::string> route_favorites_control(SettingsPanel& panel, std::string_view token, Cx& cx) {
  if (!panel.favorites_open) return std::string(kFavoritesInactive);
  if (!panel.favorites) return std::string(kFavoritesUnavailable);
  return panel.favorites->update(cx.app(),
                                 [&](favorites::FavoritesView& v, ViewCx& vcx) { return v.activate_control(token, vcx); });
}

void SettingsPanel::deliver_bar_acknowledgement(const settings_favorites::BarSaveAcknowledgement& acknowledgement, Cx& cx) {
  if (!favorites) return;
  favorites->update(cx.app(), [&](favorites::FavoritesView& v, ViewCx& vcx) { v.acknowledge(acknowledgement, vcx); });
}

void SettingsPanel::offer_saved_bars(const records::Preferences& preferences, Cx& cx) {
  if (!favorites) return;
  favorites->update(cx.app(), [&](favorites::FavoritesView& v, ViewCx& vcx) { v.set_saved_preferences(preferences, vcx); });
}

}  // namespace halvo::ui::settings
