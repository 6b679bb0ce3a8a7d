#pragma once
// Personal Apps' join: the Plugins mode's "User Gen" entry opens it for the native account of
// the Settings connection once its stored session is read off the interface thread; it is drawn
// as the built-in surface, "personal-apps:" commands reach it, a mode change closes it, and the
// catalogue shown belongs to the account it was opened for: when the native services move to
// another account (or none) it starts afresh at its next opening. What it does lives in
// ui/personal_apps.

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"

namespace halvo::ui::personal_apps {
class PersonalAppsSurface;
}  // namespace halvo::ui::personal_apps

namespace halvo::workspace {

class PersonalAppsJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "personal apps"; }
  // Made on first use, for the account it opens under.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return surface_ && open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // Its portal's page is shown only while the frame has room for it.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"personal-apps:", "Personal Apps is no longer active."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // It follows the native services' account (`services_rebound`), not Settings' session.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // The search takes an edit only while the list it filters is shown.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // Its pages are the renderer's; closing the window closes them.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx&) override { return nullptr; }
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;

  // The native services moved to another account, or none.
  void services_rebound(WorkspaceHost& ws, WorkspaceCx& cx);
  // The same account as before: an opened catalogue is checked against its origin again and
  // closed only when the origin is no longer accepted.
  void check_origin(WorkspaceHost& ws, WorkspaceCx& cx);
  const std::optional<glaze::Entity<ui::personal_apps::PersonalAppsSurface>>& surface() const { return surface_; }

 private:
  std::optional<glaze::Entity<ui::personal_apps::PersonalAppsSurface>> surface_;
  bool open_ = false;
  std::optional<glaze::Task<void>> open_task_;
};

// What an assistive-technology edit of `id` is refused with while the surface is `open`: its
// search takes one only while its list is shown; with an app open the field is not the request's
// to have at all, so it is left unconnected as any field no panel answers for.
std::optional<std::string> personal_apps_field_refusal(std::string_view id, bool open, bool made, bool app_open,
                                                       bool list_shown);

}  // namespace halvo::workspace
