#pragma once
// The dedicated pages' join: the Paper mode's reader and the Projects mode's display page are
// built with the workspace, shown (and their renderers kept active) only while their mode shows
// its workspace presentation, Paper's composer text opened as an address or a search, their
// Reload controls reached by assistive technology, and their renderers ended by the quit before
// the display helper retires. What a page does lives in ui/native_page; which page the display
// helper presents is the workspace's display pump.

#include <cstdint>
#include <optional>
#include <string>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::native_page {
class NativePagePanel;
}  // namespace halvo::ui::native_page

namespace halvo::workspace_view {
struct CapturedTarget;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

class PagesJoin final : public ModeJoin {
 public:
  using Page = std::optional<glaze::Entity<ui::native_page::NativePagePanel>>;

  std::string_view panel() const override { return "pages"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its back step is the presentation's, its Escape the composer's.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // A page is driven by its own controls and the display helper: no "prefix:" commands.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // A Paper or display page belongs to no account (a private app of one opens in Personal Apps).
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The composer beside the page keeps the keys.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The Paper composer's address or search waits in the mode's own draft.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  const Page& project() const { return native_page_a; }
  const Page& paper() const { return native_page_b; }
  // An assistive-technology action on a page's Reload control, already checked against the
  // view: `press` activates it, `other_kind` is refused as unsupported once the control is the
  // current one, otherwise the focus moves to it. None, or the refusal.
  std::optional<std::string> perform_native_page_action(WorkspaceHost& ws, const workspace_view::CapturedTarget& target, bool paper,
                                           bool press, bool other_kind, glaze::Window& window, WorkspaceCx& cx);

 private:
  // Projects shows its page only while it stands for the display helper's view.
  bool project_shown(const WorkspaceHost& ws) const;
  bool paper_shown(const WorkspaceHost& ws) const;

  // The two native pages, made empty with the workspace: the first is the Projects mode's
  // display page (its reports go to the display helper), the second Paper's reader.
  Page native_page_a;
  Page native_page_b;
  // The Paper composer's registrations: a new number for each new address, so that the same
  // address submitted again confirms the page already open.
  std::uint64_t paper_registrations_ = 0;
  std::string paper_address_;
};

}  // namespace halvo::workspace
