#pragma once
// Favorites' join: the bar order editor is made on first use and shown as a built-in surface of
// the Plugins mode until the mode changes; its Back returns to where the surface was entered
// from. Its saves are handed to Settings, which writes the preferences: the saved record comes
// back with the preferences Settings applies (the workspace's bars follow the same record) and
// each acknowledgement with Settings' events. "favorites:" commands reach the editor only while
// it is the surface shown. What the editor does lives in ui/favorites.

#include <optional>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::favorites {
class FavoritesView;
}  // namespace halvo::favorites

namespace halvo::records {
struct Preferences;
}  // namespace halvo::records

namespace halvo::settings_favorites {
struct BarSaveAcknowledgement;
}  // namespace halvo::settings_favorites

namespace halvo::workspace {

class FavoritesJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "favorites"; }
  // Made on first use.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  // Shown is shown: the draw stops the program if the editor is missing then.
  bool over_view() const override { return open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control (and Escape in the editor) returns; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // The shell hands it every "favorites:" command (`route`, below): refused while the editor is
  // not the surface shown or was never made.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The editor's saves go through Settings, which holds the account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding, WorkspaceCx& cx) override;
  // Its saves are Settings' saves; the quit waits for those there.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }

  const std::optional<glaze::Entity<favorites::FavoritesView>>& favorites() const { return favorites_; }
  // The editor shows the same saved layout as the bars.
  void preferences_applied(const records::Preferences& preferences, WorkspaceCx& cx);
  // Settings' answer to a save the editor asked for (dropped while no editor was made).
  void acknowledge(const settings_favorites::BarSaveAcknowledgement& acknowledgement, WorkspaceCx& cx);

 private:
  std::optional<glaze::Entity<favorites::FavoritesView>> favorites_;
  bool open_ = false;
};

}  // namespace halvo::workspace
