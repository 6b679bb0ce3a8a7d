#pragma once
// Scheduled Tasks' join: the Plugins mode's entry opens the native scheduler for the account of
// the Settings connection (once; later openings only show its panel), the panel is drawn as the
// built-in surface until the mode changes, "scheduled:" commands reach it, its folder prompt goes
// to the desktop's chooser, the runner follows the native services' account, and the quit
// suspends, resumes and stops the runner. What it does lives in platform/scheduled_tasks and
// ui/scheduled_tasks.

#include <cstdint>
#include <optional>

#include "foundation/result.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "platform/scheduled_tasks/scheduler.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::personal_apps {
struct AccountLink;
}  // namespace halvo::ui::personal_apps

namespace halvo::ui::scheduled_tasks {
class ScheduledTasksPanel;
}  // namespace halvo::ui::scheduled_tasks

namespace halvo::workspace {

class ScheduledTasksJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "scheduled tasks"; }
  // The scheduler opens the first time the panel is asked for.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return panel_ && open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // Tells the panel whether it is on screen: its lists refresh only while they are seen.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"scheduled:", "Scheduled Tasks is no longer active."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The runner follows the native services' account (`services_rebound`), not Settings' session.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // Its inputs take no edit from assistive technology while the panel saves.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  // Opens the scheduler the first time, then shows its panel: none, or the refusal.
  std::optional<std::string> open(WorkspaceHost& ws, WorkspaceCx& cx);
  // The native services are bound to an account: the store opens in the background without the
  // panel being asked for, so enabled schedules run and an interrupted run is recovered. A
  // failed opening is not repeated for the same binding.
  void open_for_binding(WorkspaceHost& ws, bool binding_changed, WorkspaceCx& cx);
  // The opened store becomes the runner of the account signed in now, and its panel is made.
  // `identity` is the service ownership the opening started under; a failure under an earlier
  // one is dropped and the store opens for the account bound now.
  void install(WorkspaceHost& ws, std::uint64_t identity, Result<scheduled_tasks::SchedulerHandle> opened,
               const ui::personal_apps::AccountLink& link, WorkspaceCx& cx);
  // The native services moved to another account, or none: the runner's authority goes with them.
  void services_rebound(WorkspaceHost& ws, WorkspaceCx& cx);
  // The runner stops acting for the account it holds; a refusal goes to the notice line.
  void revoke(WorkspaceHost& ws, WorkspaceCx& cx);
  // The same account as before: the runner takes its authority up again only when it lapsed,
  // so a task running under it is not cancelled.
  void reestablish(WorkspaceHost& ws, WorkspaceCx& cx);
  const scheduled_tasks::SchedulerHandle& scheduler() const { return scheduler_; }
  bool opening() const { return opening_; }
  const std::optional<glaze::Entity<ui::scheduled_tasks::ScheduledTasksPanel>>& scheduled_tasks() const { return panel_; }
  // What the quit asks of the runner open when it asks: none, or the runner's refusal.
  std::optional<std::string> suspend_for_quit();
  std::optional<std::string> resume_after_quit();

 private:
  void refresh_binding(WorkspaceCx& cx);
  void start_open(WorkspaceHost& ws, const ui::personal_apps::AccountLink& link, WorkspaceCx& cx);
  void choose_workspace(WorkspaceHost& ws, std::uint64_t sequence, WorkspaceCx& cx);

  scheduled_tasks::SchedulerHandle scheduler_;
  scheduled_tasks::AccountSession account_;
  std::optional<glaze::Entity<ui::scheduled_tasks::ScheduledTasksPanel>> panel_;
  bool open_ = false;
  bool opening_ = false;
  bool open_failed_ = false;
  // The panel was asked for while its store opened: the opened store is shown.
  bool asked_ = false;
  std::optional<glaze::Task<void>> open_task_;
  std::optional<glaze::Task<void>> binding_task_;
  std::optional<glaze::Task<void>> folder_task_;
};

}  // namespace halvo::workspace
