#pragma once
// The native commands' join (System Commands and Window Commands): the panel is built with the
// workspace and handed to the hotkeys as their native commands control; its entries, hotkeys and
// the Modes menu open it over the current view on the window or the system list (Window
// Commands first records the application that held the focus), "native-commands:" commands
// reach it while it is shown, and its finished commands become the workspace's notice.

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "ui/workspace/panel_join.h"

namespace halvo::native_commands {
class NativeCommandsPanel;
}  // namespace halvo::native_commands

namespace halvo::workspace {

class NativeCommandsJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "native commands"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return panel_ && open_; }
  void leave(WorkspaceHost&, WorkspaceCx&) override { open_ = false; }
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The surface takes the size of the work presentation it opens in.
  void size(window_geometry::SizingView&) const override {}
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // The cancel key ends what the panel has open or running, then the surface closes.
  bool cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<ShellCommands> commands() const override { return {{"native-commands:", "Commands is no longer open."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The commands act on the desktop, not on an account.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  // Assistive technology types into the field of the page shown, and not while a command runs.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // A running command is cancelled at the quit and awaited, so no job of it outlives the window.
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;

  // Opens the surface on the system list (`system`) or the window list.
  void open(WorkspaceHost& ws, bool system, WorkspaceCx& cx);
  // Window Commands: the application that holds the focus is recorded, then the window list opens.
  void open_window_commands(WorkspaceHost& ws, WorkspaceCx& cx);
  // Records the application that holds the focus as Window Commands' target.
  void capture_target(WorkspaceHost& ws, WorkspaceCx& cx);
  const std::optional<glaze::Entity<native_commands::NativeCommandsPanel>>& commands_panel() const { return panel_; }  // kept for tests, which reach the panel through its join

 private:
  std::optional<glaze::Entity<native_commands::NativeCommandsPanel>> panel_;
  bool open_ = false;
};

// What an assistive-technology edit of `id` is refused with while the surface is shown: each
// field is on its own page, the volume's (`volume_page`) or the list's filter (`list_page`), and
// none takes an edit while a command runs.
std::optional<std::string> native_commands_field_refusal(std::string_view id, bool running, bool volume_page, bool list_page);

}  // namespace halvo::workspace
