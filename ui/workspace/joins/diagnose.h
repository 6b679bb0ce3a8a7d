#pragma once
// Diagnose's join: the panel is built with the workspace for the signed-in owner (or the
// signed-out one) and the workspace's state folder, the Plugins mode's entry opens it as a
// built-in surface until the mode changes, "diagnose:" commands reach it while it is shown, and
// its events leave the view, reveal an export, or hand the reviewed report to Chat's composer
// (and its send), whose outcome comes back from Chat. What the panel does lives in ui/diagnose.

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::diagnose {
class DiagnosePanel;
struct DiagnoseContext;
struct DiagnoseEvent;
}  // namespace halvo::diagnose

namespace halvo::workspace {

class DiagnoseJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "diagnose"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return diagnose_ && open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) override { show_visibility(ws, cx); }
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"diagnose:", "Diagnose is no longer active."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // A report sent for the last account is no longer waited for.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override { pending_chat_hand_off.reset(); }
  // The report names the account it was made under.
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding, WorkspaceCx& cx) override;
  // The question takes no edit while a report is collected, saved or shared.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // Its exports are written before they are revealed; nothing is left for the quit.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }

  const std::optional<glaze::Entity<diagnose::DiagnosePanel>>& diagnose() const { return diagnose_; }
  // Chat's owner took text from its composer, or its send failed: a report handed over hears it.
  void chat_text_consumed(const std::string& thread_key, std::string_view text, WorkspaceCx& cx);
  void chat_send_settled(WorkspaceHost& ws, WorkspaceCx& cx);

 private:
  diagnose::DiagnoseContext context(const WorkspaceHost& ws) const;
  void on_event(WorkspaceHost& ws, const diagnose::DiagnoseEvent& event, WorkspaceCx& cx);
  void tell(std::string_view status, WorkspaceCx& cx);
  void report_status(bool submitted, WorkspaceCx& cx);
  // The panel hears whether it is on screen.
  void show_visibility(WorkspaceHost& ws, WorkspaceCx& cx);

  std::optional<glaze::Entity<diagnose::DiagnosePanel>> diagnose_;
  bool open_ = false;
  // The report sent through Chat and not yet taken by Chat's owner: the thread key and the text.
  struct Submission {
    std::string thread_key;
    std::string text;
  };
  std::optional<Submission> pending_chat_hand_off;
};

// What an assistive-technology edit of `id` is refused with while the surface is `open`: the
// question takes one while it is shown and no report is collected, saved or shared.
std::optional<std::string> diagnose_field_refusal(std::string_view id, bool open, bool made, bool visible, bool working);

}  // namespace halvo::workspace
