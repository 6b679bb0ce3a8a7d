#pragma once
// The Music mode's join: the panel is built with the workspace, activated and polled while the
// music mode shows its workspace presentation, given the composer's text as its query, written
// into the state receipt and stopped by the quit. What the player does lives in ui/music.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::music {
struct MusicPanel;
}  // namespace halvo::ui::music

namespace halvo::workspace_view {
struct ViewContent;
}  // namespace halvo::workspace_view

namespace halvo::retained {
struct MusicState;
}  // namespace halvo::retained

namespace halvo::workspace {

class MusicJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "music"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its Escape and back steps are the panel's own keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its actions arrive through its own controls and keys: it routes no "prefix:" commands.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The player is the desktop's, signed in apart from Halvo's account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  void view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The tray button's status in the music mode: the pod's activity, or none.
  void tray(workspace_view::ViewState& view, const glaze::App& app) const;
  // A mode switch: the panel's popovers close with the view they were opened in.
  void reset_transients(WorkspaceCx& cx);
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The Music composer's text is the search query.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // The compact window's height in music mode follows the panel's tray, its player menu, its
  // search text and the results of that search.
  void fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const;

  // The compact bar's music launcher (its tray, or its quick pick) as `content`'s panel: the
  // tray stands above the bar, as the window grows upward for it.
  void present_compact(WorkspaceHost& ws, workspace_view::ViewContent& content, WorkspaceCx& cx);
  // The bar's tray button: the player's tray in the work presentations, the launcher's tray in
  // the compact bar; the window follows. The panel's refusal.
  std::optional<std::string> toggle_tray(WorkspaceHost& ws, WorkspaceCx& cx);
  // The back step in the bar: closes the launcher's open tray; false when none was open.
  bool close_bar_tray(WorkspaceHost& ws, WorkspaceCx& cx);
  // The player's own back step (its Escape) in the work presentations: its sheet, search,
  // library or tray closes, else it goes home to the bar; the refusal is the notice. False
  // outside them.
  bool player_back(WorkspaceHost& ws, WorkspaceCx& cx);

  // The panel's part of the retained state: its provider, the selection its track list shows,
  // that list's tracks and load progress, and the playing track. The query and the corner are
  // the workspace's own and stay as they are.
  void capture_state(retained::MusicState& state, const glaze::App& app) const;

  const std::optional<glaze::Entity<ui::music::MusicPanel>>& music() const { return music_; }
  // The provider of the panel's metadata as the workspace last took it; none before the first.
  // Read by the tests only: the workspace itself reads the field when an announcement comes.
  const std::optional<std::string>& provider_mirror() const { return provider_mirror_; }
  // The panel's member of the state receipt, or none before it exists; `corner` names where
  // music was last docked.
  std::optional<std::string> member(const glaze::App& app, std::string_view corner) const;

 private:
  struct CompactInputs {
    bool tray_open = false;
    bool menu_open = false;
    std::string search_text;
    std::size_t results = 0;
    friend bool operator==(const CompactInputs&, const CompactInputs&) = default;
  };

  // The panel's events: its metadata record changed; its search field's query is `text`.
  void metadata_changed(WorkspaceHost& ws, WorkspaceCx& cx);
  void mirror_query(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::music::MusicPanel>> music_;
  std::optional<std::string> provider_mirror_;
  CompactInputs compact_;
};

}  // namespace halvo::workspace
