// Favorites inside the workspace: the bar order editor is made on first use and shown as a
// built-in surface of the Plugins mode until the mode changes; "favorites:" commands reach it
// while it is shown, and its Back returns to where the surface was entered from. Its saves are
// handed to Settings, which writes the preferences: the saved record comes back with the
// preferences Settings applies (the workspace's bars follow the same record) and each
// acknowledgement with Settings' events. What the editor does lives in ui/favorites.

#include "ui/plugins/native_inventory.h"
#include "ui/settings/favorites_route.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

using glaze::Context;
using FavoritesCx = Context<favorites::FavoritesView>;

std::optional<std::string> Workspace::open_favorites(Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  if (!favorites_) {
    // Made with the status "Loading saved bar preferences…", which it keeps until Settings has
    // a saved record to give it.
    favorites_ = favorites::new_favorites_view(cx.app(), semantic_scene_);
    subscriptions_.push_back(cx.observe(*favorites_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
      if (ws.favorites_shown()) wcx.notify();
    }));
    subscriptions_.push_back(cx.subscribe<favorites::FavoritesEvent>(
        *favorites_, [](Workspace& ws, const auto&, const favorites::FavoritesEvent& event, Context<Workspace>& wcx) {
          ws.save_bar_layout(event, wcx);
        }));
  }
  show_tool_surface(static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::favorites), cx);
  favorites_open_ = true;
  std::optional<records::Preferences> saved;
  if (settings_)
    if (const auto& s = settings_->read(cx.app()); s.preferences_loaded) saved = s.baseline;
  const auto [dark, palette] = appearance_;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.show(saved, dark, palette, vcx); });
  move_focus(favorites_->read(cx.app()).focus.id(), cx);
  cx.notify();
  return std::nullopt;
}

void Workspace::close_favorites(Context<Workspace>& cx) {
  if (!favorites_open_) return;
  favorites_open_ = false;
  if (favorites_)
    favorites_->update(cx.app(), [](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_visible(false, vcx); });
}

void Workspace::save_bar_layout(const favorites::FavoritesEvent& event, Context<Workspace>& cx) {
  if (std::holds_alternative<favorites::BackEvent>(event)) {
    if (favorites_shown()) leave_tool_surface(cx);
    return;
  }
  const auto& request = std::get<favorites::SaveRequested>(event).request;
  std::optional<settings_favorites::BarSaveAcknowledgement> refused;
  if (!settings_) {
    refused = settings_favorites::BarSaveAcknowledgement{
        settings_favorites::BarFailed{std::string(settings_favorites::kRecoverSettings)}, request.sequence};
  } else {
    refused = settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p, Context<ui::settings::SettingsPanel>& pcx) {
      return p.save_bar_layout(request, pcx);
    });
  }
  // A refusal is the editor's answer at once; a started save answers through Settings' events.
  if (refused) acknowledge_bar_save(*refused, cx);
}

void Workspace::acknowledge_bar_save(const settings_favorites::BarSaveAcknowledgement& acknowledgement,
                                     Context<Workspace>& cx) {
  if (!favorites_) return;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.acknowledge(acknowledgement, vcx); });
}

glaze::AnyElement Workspace::render_favorites(glaze::Window&, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_theme(dark, palette, vcx); });
  return glaze::into_any_element(*favorites_);
}

std::optional<std::string> Workspace::route_favorites(std::string_view token, Context<Workspace>& cx) {
  if (!favorites_) return std::string(ui::settings::kFavoritesUnavailable);
  return favorites_->update(cx.app(),
                            [&](favorites::FavoritesView& v, FavoritesCx& vcx) { return v.activate_control(token, vcx); });
}

}  // namespace halvo::workspace
