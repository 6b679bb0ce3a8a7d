#pragma once
// The Projects mode's join: the native Projects owner follows the account the native services
// are bound to (opened for it on a background task, superseded and re-stamped when the account
// changes, told when it is gone), the Projects mode shows its panel while the display helper
// shows no view of its own, "projects:" commands reach the panel, its folder prompt goes to the
// desktop's chooser, its conversations are read through the owner, and the quit stops the owner.
// What it does lives in platform/projects and ui/projects.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/entity.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "platform/records/project_records.h"
#include "ui/workspace/panel_join.h"

namespace halvo::projects {
class ProjectsOwner;
namespace receipts {
struct SavedConversation;
}  // namespace receipts
}  // namespace halvo::projects

namespace halvo::ui::projects {
class ProjectsPanel;
struct ProjectsPanelEvent;
struct OpenConversation;
}  // namespace halvo::ui::projects

namespace halvo::workspace {

class ProjectsJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "projects"; }
  // The owner opens once the native services are bound to an account (`services_rebound`).
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  // Tells the panel its appearance and whether it is on screen.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Its Escape and back steps are the panel's own keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "projects:" commands reach the panel in its mode also before it exists (its sign-in
  // entry): the workspace hands them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The owner follows the native services' account (`services_rebound`), not Settings' session.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The panel's own fields take the keys it is clicked into; the composer keeps them otherwise.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // Its composer's text is not the panel's: the workspace answers it.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  // The composer keeps its text as the Projects mode's own draft, which dictation writes.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // A "projects:" command, the prefix taken off: none, or the refusal.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx);
  // The native services were bound again (`changed`: to another account, or to none): the owner
  // is superseded and re-stamped, opened for the first account, or told the account is gone.
  void services_rebound(WorkspaceHost& ws, bool changed, WorkspaceCx& cx);
  // Work stamped with the open owner's current epoch is refused from here on.
  void supersede();
  // The owner's opening for this account failed (until the account changes).
  bool failed() const { return failed_; }
  const std::optional<glaze::Entity<ui::projects::ProjectsPanel>>& projects() const { return panel_; }
  const std::shared_ptr<halvo::projects::ProjectsOwner>& owner() const { return *owner_; }

 private:
  bool shown(const WorkspaceHost& ws) const;
  void unbind(WorkspaceCx& cx);
  void let_go_of_stopped_owner();
  void open_owner(WorkspaceHost& ws, WorkspaceCx& cx);
  void install_owner(WorkspaceHost& ws, std::uint64_t identity, Result<std::shared_ptr<halvo::projects::ProjectsOwner>> opened,
                     WorkspaceCx& cx);
  void connect_owner(WorkspaceHost& ws, WorkspaceCx& cx);
  void take_event(WorkspaceHost& ws, const ui::projects::ProjectsPanelEvent& event, WorkspaceCx& cx);
  void choose_folder(WorkspaceHost& ws, std::uint64_t sequence, WorkspaceCx& cx);
  void read_conversation(WorkspaceHost& ws, ui::projects::OpenConversation request, WorkspaceCx& cx);
  void finish_conversation_read(WorkspaceHost& ws, const ui::projects::OpenConversation& request, std::uint64_t epoch,
                                Result<halvo::projects::receipts::SavedConversation> conversation, WorkspaceCx& cx);

  // The slot, not the owner, is shared with the quit: whichever owner is open when the quit
  // reaches its step is stopped.
  std::shared_ptr<std::shared_ptr<halvo::projects::ProjectsOwner>> owner_ =
      std::make_shared<std::shared_ptr<halvo::projects::ProjectsOwner>>();
  // The account the native services are bound to, as last told: a refused quit asks the owner
  // to run for it again.
  std::shared_ptr<std::optional<records::projects::Binding>> binding_ =
      std::make_shared<std::optional<records::projects::Binding>>();
  std::optional<glaze::Entity<ui::projects::ProjectsPanel>> panel_;
  std::vector<glaze::Subscription> subscriptions_;
  bool opening_ = false;
  bool failed_ = false;
  std::uint64_t generation_ = 0;
  std::optional<glaze::Task<void>> open_task_;
  std::optional<glaze::Task<void>> folder_task_;
  std::optional<glaze::Task<void>> read_task_;
};

}  // namespace halvo::workspace
