#pragma once
// The Quicklink prompt's join. A quicklink chosen from the Search bar's results opens at once
// when its link holds no placeholders; otherwise its template is prepared in the background and
// its argument form is shown over the view it was chosen in (installed only while that view is
// still as it was), "quicklink:" commands reach the form, and Submit opens the expanded
// destination through the same opener. The prompt stays over a mode switch until its Cancel,
// Escape, the back key or its launch closes it; an opener still waiting for the desktop holds
// the quit. What the form and the opener do lives in ui/quicklinks.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"

namespace halvo::quicklinks {
class ArgumentForm;
}  // namespace halvo::quicklinks

namespace halvo::records {
struct Quicklink;
}  // namespace halvo::records

namespace halvo::workspace {

inline constexpr std::string_view kLaunchAwaiting = "The native Quicklink launch is still awaiting acknowledgement.";

class QuicklinkJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "quicklink"; }
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  // Opened only from the Search bar's results (`choose`), never by a destination number.
  std::vector<std::uint8_t> destinations() const override { return {}; }
  std::optional<std::string> open_destination(WorkspaceHost&, std::uint8_t, WorkspaceCx&) override { return std::nullopt; }
  bool over_view() const override { return form_.has_value(); }
  // A mode switch keeps the prompt over the new view.
  void leave(WorkspaceHost&, WorkspaceCx&) override {}
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  void size(window_geometry::SizingView& view) const override;
  // The back key closes it before anything else (`close_for_back`); the window's × passes it by.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // The cancel key drops the prompt back to where it was opened (the window then goes), unless
  // its launch still awaits the desktop: then the key ends here and the prompt stays.
  bool cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<ShellCommands> commands() const override {
    return {{"quicklink:", "The Quicklink prompt is no longer active."}};
  }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // A quicklink belongs to the user's catalogues, not to an account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // An argument field named for another request, or one whose launch awaits the desktop, takes
  // no edit from assistive technology.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  // A quicklink chosen from the results: opened, or its prompt prepared.
  void choose(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx);
  // Closes the prompt while it is shown: true when it was.
  bool close_for_back(WorkspaceHost& ws, WorkspaceCx& cx);
  void close(WorkspaceHost& ws, WorkspaceCx& cx);
  // A plain quicklink's opener runs and the desktop has not yet accepted it.
  bool opening() const { return opening_; }
  // The shown prompt's generation, and whether its launch awaits the desktop.
  std::optional<std::uint64_t> pending_generation(const glaze::App& app) const;
  bool launch_awaiting(const glaze::App& app) const;
  // The shown prompt; kept for the tests that stand in for the desktop's acknowledgement.
  const std::optional<glaze::Entity<quicklinks::ArgumentForm>>& form() const { return form_; }
  // The mode and chrome option the prompt was opened over: Cancel goes back to them.
  std::optional<std::pair<WorkspaceMode, std::uint8_t>> return_to() const { return form_ ? return_to_ : std::nullopt; }

 private:
  void open(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx);
  void prepare(WorkspaceHost& ws, const records::Quicklink& quicklink, WorkspaceCx& cx);
  void submit(WorkspaceHost& ws, std::uint64_t generation, WorkspaceCx& cx);
  void retire_subscriptions(WorkspaceCx& cx);

  std::optional<glaze::Entity<quicklinks::ArgumentForm>> form_;
  std::vector<glaze::Subscription> form_subscriptions_;
  std::uint64_t request_ = 0;
  std::uint64_t form_revision_ = 0;  // the catalogue's when the form's quicklink was chosen
  std::optional<std::pair<WorkspaceMode, std::uint8_t>> return_to_;
  bool opening_ = false;
  // The preparations, submissions and openings in flight; dropped with the workspace.
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
