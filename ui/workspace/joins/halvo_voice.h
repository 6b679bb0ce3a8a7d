#pragma once
// Halvo Voice's join (spoken replies): the Plugins list's entry opens it as a built-in surface
// once the signed-in account's stored session is read off the interface thread; the panel is
// made on first use for the Chat account namespace and the workspace's folder, takes the newest
// completed Chat reply, "halvo-voice:" commands reach it while it is shown, its two fields take
// assistive technology's text, and a reply still being spoken holds the quit.

#include <optional>
#include <string>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"

namespace halvo::halvo_voice {
class HalvoVoicePanel;
}  // namespace halvo::halvo_voice

namespace halvo::accessibility {
struct ActionRequest;
}  // namespace halvo::accessibility

namespace halvo::workspace {

class HalvoVoiceJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "spoken replies"; }
  // Made on first use, for the account it opens under.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return voice_panel_ && open_; }
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override { return {{"halvo-voice:", "Halvo Voice is no longer active."}}; }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The panel checks its account binding before every request, and is bound afresh at each opening.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;

  const std::optional<glaze::Entity<halvo_voice::HalvoVoicePanel>>& voice_panel() const { return voice_panel_; }
  // A completed Chat reply the workspace accepted for speaking: the panel, once made, reads it.
  void reply_accepted(WorkspaceHost& ws, WorkspaceCx& cx);
  // Assistive technology's text for one of its fields, named by `id`: none, or the refusal.
  std::optional<std::string> field_action(const std::string& id, const accessibility::ActionRequest& request,
                                          glaze::Window& window, WorkspaceCx& cx);

 private:
  std::optional<glaze::Entity<halvo_voice::HalvoVoicePanel>> voice_panel_;
  bool open_ = false;
  std::optional<glaze::Task<void>> open_task_;
};

}  // namespace halvo::workspace
