#pragma once
// The Calculator viewer's join: the panel is built with the workspace and its history and rates
// are loaded once in the background; its global shortcut, the Plugins entry and Multi Tool open
// it over the current view, "calculator:" commands reach it while it is shown, Escape clears its
// expression (and leaves it once empty), the window's height follows the expression, and the
// quit waits while a history save runs. What the calculator does lives in ui/calculator.

#include <optional>
#include <string>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/surface_openers.h"

namespace halvo::calculator {
class CalculatorPanel;
}  // namespace halvo::calculator

namespace halvo::workspace {

class CalculatorJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "calculator"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t, WorkspaceCx& cx) override {
    open_calculator_viewer(ws, cx);
    return std::nullopt;
  }
  bool over_view() const override { return calculator_ && open_; }
  void leave(WorkspaceHost&, WorkspaceCx&) override { open_ = false; }
  std::optional<SurfaceReturn> surface_return() const override {
    return over_view() ? std::optional(return_) : std::nullopt;
  }
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  void size(window_geometry::SizingView& view) const override;
  // The calculator has no inner view to go back from: a step back closes it, back to where it
  // was opened from (Control+C, below, is its own clear-then-hide key).
  bool step_back(WorkspaceHost& ws, WorkspaceCx& cx) override;
  bool cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<ShellCommands> commands() const override { return {{"calculator:", "The Calculator viewer is no longer open."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // It keeps nothing of an account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;

  // Opens the viewer over the current view (nothing while quitting or before the panel exists),
  // with `expression` in its field when given.
  void open_calculator_viewer(WorkspaceHost& ws, WorkspaceCx& cx, std::optional<std::string> expression = std::nullopt);
  const std::optional<glaze::Entity<calculator::CalculatorPanel>>& calculator() const { return calculator_; }

 private:
  class Host;
  SurfaceReturn return_target(const WorkspaceHost& ws) const;
  void show(SurfaceReturn back, WorkspaceCx& cx);
  void focus(WorkspaceHost& ws, WorkspaceCx& cx);

  std::optional<glaze::Entity<calculator::CalculatorPanel>> calculator_;
  bool open_ = false;
  SurfaceReturn return_;
  std::string expression_;  // what the window's size follows while the viewer is shown
  std::optional<glaze::Task<void>> load_task_;
};

}  // namespace halvo::workspace
