#pragma once
// The Multi Tool's join: opened from the Modes menu, its hotkey, the Plugins entry and the
// router, built in the background the first time (its credential store and web configuration),
// shown over the current view until the mode changes or the back step, kept in step with the
// web search setting, answered when it asks for another view, and settled by the quit: a running
// save holds the quit, and the commit waits for its requests and saves. What the panel does
// lives in ui/multi_tool.

#include <memory>
#include <optional>

#include "foundation/result.h"
#include "glaze/app/entity.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "platform/settings/web_destinations.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/surface_openers.h"

namespace halvo::multi_tool {
class MultiToolPanel;
struct MultiToolEvent;
}  // namespace halvo::multi_tool

namespace halvo::tool_web {
class WebTools;
}  // namespace halvo::tool_web

namespace halvo::workspace {

inline constexpr std::string_view kToolFieldNotEditable = "This tool field is not currently editable.";

class MultiToolJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "multi tool"; }
  // Made the first time it is opened.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override;
  bool over_view() const override { return panel_ && open_; }
  void leave(WorkspaceHost&, WorkspaceCx&) override { open_ = false; }
  std::optional<SurfaceReturn> surface_return() const override { return over_view() ? return_ : std::nullopt; }
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The surface takes the size of the work presentation it opens in.
  void size(window_geometry::SizingView&) const override {}
  bool step_back(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The cancel key ends what the panel has open or running, then the surface closes.
  bool cancel_key(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // A command that comes while the first opening still makes the panel is told so.
  std::vector<ShellCommands> commands() const override {
    return {{"multi-tool:", opening_task_ ? "Multi Tool is still loading." : "Multi Tool is no longer open."}};
  }
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // Its web tools follow the web search setting, read again at each showing.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // A field of the open Multi Tool takes an edit only while the tool now shown has it and is idle.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  // Opens the surface, building the panel in the background the first time.
  void open(WorkspaceHost& ws, WorkspaceCx& cx);
  const std::optional<glaze::Entity<multi_tool::MultiToolPanel>>& multi_tool() const { return panel_; }
  // What the quit asks of it: whether a save of its tools runs, and its work to await.
  bool saving(const glaze::App& app) const;
  std::vector<glaze::Task<void>> take_work_for_shutdown(glaze::App& app);

 private:
  void build(WorkspaceHost& ws, std::uint64_t generation, Result<std::shared_ptr<tool_web::WebTools>> web,
             settings::WebConfig settings, WorkspaceCx& cx);
  void show(WorkspaceHost& ws, WorkspaceCx& cx);
  void apply_web_configuration(WorkspaceHost& ws, WorkspaceCx& cx);
  void on_event(WorkspaceHost& ws, const multi_tool::MultiToolEvent& event, WorkspaceCx& cx);

  std::optional<glaze::Entity<multi_tool::MultiToolPanel>> panel_;
  bool open_ = false;
  MultiToolOpening opening_;
  std::optional<glaze::Task<void>> opening_task_;
  std::shared_ptr<tool_web::WebTools> web_;
  std::optional<settings::WebConfig> web_settings_;
  std::optional<SurfaceReturn> return_;
  glaze::Subscription events_;
};

}  // namespace halvo::workspace
