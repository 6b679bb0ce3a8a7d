/*
 * Runs the bar order editor as a surface: it builds the editor on the first opening, draws it
 * while shown and carries its saves to Settings. `open_destination` makes the editor with its two
 * subscriptions, sets `open_` and hands over the saved record; `leave` clears the flag but keeps
 * the editor for next time. That flag gates drawing, describing, commands and repaints.
 * Acknowledgements, applied preferences and account bindings need only an existing editor, so they
 * reach a hidden one too.
 */
#include "ui/workspace/joins/favorites.h"

#include <cstdio>
#include <cstdlib>

#include "ui/favorites/favorites_view.h"
#include "ui/plugins/native_inventory.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

using FavoritesCx = glaze::Context<favorites::FavoritesView>;

namespace {

constexpr std::string_view kFavoritesInactive = "Favorites is no longer active.";
constexpr std::string_view kFavoritesUnavailable = "Favorites is unavailable.";

// The editor's events: Back leaves the surface; a save is handed to Settings, whose refusal is
// the editor's answer at once (a started save answers through Settings' events).
void take_event(FavoritesJoin& join, WorkspaceHost& ws, const favorites::FavoritesEvent& event, WorkspaceCx& cx) {
  if (std::holds_alternative<favorites::BackEvent>(event)) {
    // A Back that arrives once the surface has been left is dropped.
    if (join.over_view()) ws.leave_tool_surface(cx);
    return;
  }
  // Whatever is not Back is read as a save; `std::get` throws on an event of another kind.
  const auto& request = std::get<favorites::SaveRequested>(event).request;
  std::optional<settings_favorites::BarSaveAcknowledgement> refused;
  if (const auto& settings = ws.settings_panel()) {
    refused = settings->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
      return p.save_bar_layout(request, ws.closing(), pcx);
    });
  } else {
    // Without a Settings panel no later event would answer, so the failure is made here. It
    // carries the request's own sequence: request 7 is answered by acknowledgement 7.
    refused = settings_favorites::BarSaveAcknowledgement{
        settings_favorites::BarFailed{std::string(settings_favorites::kRecoverSettings)}, request.sequence};
  }
  if (refused) join.acknowledge(*refused, cx);
}

}  // namespace

std::vector<std::uint8_t> FavoritesJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::favorites)};
}

std::optional<std::string> FavoritesJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  // Refused before anything is made, so a closing workspace gains no editor or subscriptions.
  if (ws.closing()) return std::string(kPreparingToClose);
  // Later openings reuse the editor. Subscribing again each time would hand one save to Settings
  // more than once.
  if (!favorites_) {
    // Made with the status "Loading saved bar preferences…", which it keeps until Settings has
    // a saved record to give it.
    favorites_ = favorites::new_favorites_view(cx.app(), ws.semantic_scene());
    // The join lives as long as the workspace that holds these subscriptions.
    ws.keep_subscription(cx.observe(*favorites_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
      // A hidden editor still takes in new preferences and acknowledgements; those changes need no
      // repaint of the workspace.
      if (over_view()) wcx.notify();
    }));
    ws.keep_subscription(cx.subscribe<favorites::FavoritesEvent>(
        *favorites_, [this](Workspace& w_entity, const auto&, const favorites::FavoritesEvent& event, WorkspaceCx& wcx) {
          WorkspaceHost& w = workspace_host(w_entity);
          take_event(*this, w, event, wcx);
        }));
  }
  ws.show_tool_surface(destination, cx);
  // Set after the switch, so the flag ends up true even if showing the surface runs `leave` on
  // this join.
  open_ = true;
  // Stays empty without a Settings panel or before its preferences have loaded; the record then
  // arrives through `preferences_applied`.
  std::optional<records::Preferences> saved;
  if (const auto& settings = ws.settings_panel())
    if (const auto& s = settings->read(cx.app()); s.preferences_loaded) saved = s.baseline;
  const auto [dark, palette] = ws.appearance();
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.show(saved, dark, palette, vcx); });
  ws.move_focus(favorites_->read(cx.app()).focus.id(), cx);
  cx.notify();
  return std::nullopt;
}

void FavoritesJoin::leave(WorkspaceHost&, WorkspaceCx& cx) {
  // A repeated leave does nothing.
  if (!open_) return;
  open_ = false;
  if (favorites_) favorites_->update(cx.app(), [](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_visible(false, vcx); });
}

// Not tied to `open_`: a save started before the surface was left still gets its answer.
void FavoritesJoin::acknowledge(const settings_favorites::BarSaveAcknowledgement& acknowledgement, WorkspaceCx& cx) {
  if (!favorites_) return;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.acknowledge(acknowledgement, vcx); });
}

void FavoritesJoin::preferences_applied(const records::Preferences& preferences, WorkspaceCx& cx) {
  // Nothing is lost before the first opening, as `open_destination` reads the record from Settings
  // itself.
  if (!favorites_) return;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_saved_preferences(preferences, vcx); });
}

void FavoritesJoin::account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>& binding, WorkspaceCx& cx) {
  if (!favorites_) return;
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_account_binding(binding, vcx); });
}

std::optional<SurfaceDraw> FavoritesJoin::draw(WorkspaceHost& ws, glaze::Window&, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  if (!favorites_) {
    // A broken invariant: the surface is only ever opened after its editor is made.
    std::fputs("Favorites owner is created before presentation\n", stderr);
    std::abort();
  }
  const auto [dark, palette] = ws.appearance();
  // Set at each draw, so a theme changed while the editor is open shows at the next frame.
  favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { v.set_theme(dark, palette, vcx); });
  // The editor takes the keys: Tab, arrows, Escape.
  return SurfaceDraw{glaze::into_any_element(*favorites_), false};
}

void FavoritesJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  // While not shown, `view.surface` is left untouched, keeping what another join may have written
  // there.
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::Favorites};
}

std::optional<std::string> FavoritesJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  if (!over_view()) return std::string(kFavoritesInactive);
  // The same broken state stops the program in `draw`; a command is merely refused.
  if (!favorites_) return std::string(kFavoritesUnavailable);
  return favorites_->update(cx.app(), [&](favorites::FavoritesView& v, FavoritesCx& vcx) { return v.activate_control(rest, vcx); });
}

}  // namespace halvo::workspace
