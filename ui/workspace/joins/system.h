#pragma once
// The System mode's join: the panel is built with the workspace, shown and sampling only while
// the system mode shows its workspace presentation, driven by the "system:" commands and by
// Escape, heard when it closes its view or hands reviewed evidence to Chat, and asked to settle
// its assignments by the quit. What the panel does lives in ui/system.

#include <optional>
#include <string>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::system {
class SystemPanel;
}  // namespace halvo::system

namespace halvo::workspace {

class SystemJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "system"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its back step is Escape through the root listener (`back`), its cancel key the panel's own.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "system:" commands reach the panel in any mode (the Modes menu's "Devices" switches first):
  // the workspace hands them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The processes and devices are the machine's, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  std::optional<std::optional<std::string>> ask_about_view(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost& ws, const glaze::App& app) const override;
  // Its composer is the panel's filter: nothing is handed over.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  // The bar's composer keeps its text as the System mode's own draft, which dictation writes.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // A "system:" command, the prefix taken off.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view action, WorkspaceCx& cx);
  // Escape while the System view shows: whether the panel has a step back, and taking it.
  bool can_go_back(const WorkspaceHost& ws, const glaze::App& app) const;
  bool back(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx);
  // Ask about this view: the reviewed evidence preview goes to Chat, or the refusal.
  std::optional<std::string> ask_about(WorkspaceHost& ws, WorkspaceCx& cx);
  // The identifier of the reviewed evidence the view shows, the source a System ask sends; none
  // without reviewed evidence.
  std::optional<std::string> evidence_key(const glaze::App& app) const;
  // Kept for tests that drive the System panel the workspace holds.
  const std::optional<glaze::Entity<system::SystemPanel>>& system_panel() const { return system_; }

 private:
  void sync(WorkspaceHost& ws, WorkspaceCx& cx);
  std::optional<glaze::Entity<system::SystemPanel>> system_;
};

}  // namespace halvo::workspace
