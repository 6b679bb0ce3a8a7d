#pragma once
// The Colors viewer's join: the panel is built with the workspace; its global shortcut and the
// Plugins entry open it over the current view until the mode changes or the back step, and
// "colors:" commands reach it while it is shown. What the colour tool does lives in ui/colors.

#include <optional>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/surface_openers.h"

namespace halvo::colors {
class ColorsPanel;
}  // namespace halvo::colors

namespace halvo::workspace {

class ColorsJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "colors"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t, WorkspaceCx& cx) override {
    open_colors_viewer(ws, cx);
    return std::nullopt;
  }
  bool over_view() const override { return colors_ && open_; }
  void leave(WorkspaceHost&, WorkspaceCx&) override { open_ = false; }
  std::optional<SurfaceReturn> surface_return() const override {
    return over_view() ? std::optional(return_) : std::nullopt;
  }
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The viewer takes the size of the view it is shown over.
  void size(window_geometry::SizingView&) const override {}
  bool step_back(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // Its field's Escape is the panel's own.
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"colors:", "The Colors viewer is no longer open."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // It keeps nothing of an account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // The colour tool keeps nothing the quit must wait for.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }

  // Opens the viewer over the current view (nothing while quitting or before the panel exists).
  void open_colors_viewer(WorkspaceHost& ws, WorkspaceCx& cx);

 private:
  class Host;

  std::optional<glaze::Entity<colors::ColorsPanel>> colors_;
  bool open_ = false;
  SurfaceReturn return_;
};

}  // namespace halvo::workspace
