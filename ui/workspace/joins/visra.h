#pragma once
// Visra's join: the panel is built with the workspace, the Plugins mode's entry opens it as a
// built-in surface until the mode changes, handing it the external window the user left last as
// its insertion target, "visra:" commands reach it while it is shown, and its Back returns to
// the Plugins list. What the panel does lives in ui/visra.

#include <optional>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::visra {
class VisraPanel;
}  // namespace halvo::visra

namespace halvo::workspace {

class VisraJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "visra"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return visra_ && open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"visra:", "Visra is no longer active."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // It keeps nothing of an account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // A capture in flight is the panel's own; closing the window drops it with the panel.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }

  const std::optional<glaze::Entity<visra::VisraPanel>>& visra() const { return visra_; }

 private:
  std::optional<glaze::Entity<visra::VisraPanel>> visra_;
  bool open_ = false;
};

}  // namespace halvo::workspace
