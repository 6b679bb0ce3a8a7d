// Destinations: the one way panels (the Plugins list's native entries, the Projects and
// Scheduled Tasks panels) ask the workspace for another view by its destination number. Each
// number opens a mode, a Settings section or a built-in surface; a view this build does not
// have answers with the Plugins list's own refusal, and nothing changes.

#include "ui/plugins/native_inventory.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/settings.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/tool_surface.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_quit.h"

namespace halvo::workspace {

using glaze::Context;

namespace {
// The destination past the Plugins list's twenty entries that opens the Settings account section.
constexpr std::uint8_t kAccountSection = 21;

// The host over the workspace; made inside its members, which hand it the record they own.
class WorkspaceToolSurfaceHost final : public ToolSurfaceHost {
 public:
  WorkspaceToolSurfaceHost(Workspace& ws, std::optional<std::uint8_t>& shown, SurfaceReturn& back, Context<Workspace>& cx)
      : ws_(ws), shown_(shown), back_(back), cx_(cx) {}
  std::optional<std::uint8_t> tool_surface() const override { return shown_; }
  SurfaceReturn tool_surface_return() const override { return back_; }
  SurfaceReturn current() const override { return SurfaceReturn{ws_.mode(), ws_.presentation()}; }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override { ws_.set_mode(mode, presentation, cx_); }
  void enter_tool_surface(std::uint8_t destination, SurfaceReturn back) override {
    shown_ = destination;
    back_ = back;
  }
  // The workspace asks for its window's size afresh on every fit, so no earlier request is left
  // to forget.
  void sync_window() override { ws_.fit_window(cx_); }

 private:
  Workspace& ws_;
  std::optional<std::uint8_t>& shown_;
  SurfaceReturn& back_;
  Context<Workspace>& cx_;
};
}  // namespace

void Workspace::show_tool_surface(std::uint8_t destination, Context<Workspace>& cx) {
  WorkspaceToolSurfaceHost host(*this, tool_surface_, tool_surface_return_, cx);
  (void)workspace::show_tool_surface(destination, host);
}

void Workspace::leave_tool_surface(Context<Workspace>& cx) {
  WorkspaceToolSurfaceHost host(*this, tool_surface_, tool_surface_return_, cx);
  const SurfaceReturn back = tool_surface_exit(host);
  set_mode(back.mode, back.presentation, cx);
}

std::optional<std::string> Workspace::open_destination(std::uint8_t destination, Context<Workspace>& cx) {
  using T = halvo::plugins::NativePluginTarget;
  const auto unconnected = [] { return std::optional<std::string>(std::string(halvo::plugins::kNotConnectedOwner)); };
  if (destination == kAccountSection) {
    join<SettingsJoin>().open_account(*this, cx);
    return std::nullopt;
  }
  for (auto& join : joins_)
    for (std::uint8_t number : join->destinations())
      if (number == destination) return join->open_destination(*this, destination, cx);
  if (destination > static_cast<std::uint8_t>(T::system_commands)) return unconnected();
  switch (static_cast<T>(destination)) {
    case T::plugin_builder:
      if (!join<PluginsJoin>().plugins()) return unconnected();
      join<PluginsJoin>().plugins()->update(cx.app(), [](halvo::plugins::PluginsPanel& p, Context<halvo::plugins::PluginsPanel>& pcx) {
        p.show_builder(pcx);
      });
      return std::nullopt;
    case T::preferences:
      join<SettingsJoin>().open_at(*this, ui::settings::Section::app, cx);
      return std::nullopt;
    case T::notes_library:
      set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return join<NotesGalleryJoin>().open(*this, cx);
    // Symbols opens as the bar it is used from; System check takes the room of its report.
    case T::symbols: set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx); return std::nullopt;
    case T::system_check: set_mode(WorkspaceMode::system, kExpandedPresentation, cx); return std::nullopt;
    default: return unconnected();
  }
}

namespace {

// The built-in views' part of the commit. A view shown in place of the Plugins list starts no
// task of its own that closing it would drop: each panel behind it finishes or cancels its own
// work in its own step. So the commit has no surface task to cancel here.
class ToolSurfaceQuitJoin final : public quit::QuitJoin {
 public:
  std::string_view panel() const override { return "built-in views"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::CancelSurfaceTask}); }
  void cancel_surface_task() override {}
};

}  // namespace

std::shared_ptr<quit::QuitJoin> WorkspaceQuitting::tool_surface_join() { return std::make_shared<ToolSurfaceQuitJoin>(); }

}  // namespace halvo::workspace
