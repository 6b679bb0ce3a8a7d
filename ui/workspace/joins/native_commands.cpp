#include "ui/workspace/joins/native_commands.h"

#include "glaze/elements/div.h"
#include "ui/quit/quit_join.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/field_identity.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/workspace_panel_events.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace nc = halvo::native_commands;
using glaze::Context;
using PanelCx = Context<nc::NativeCommandsPanel>;

namespace {

// The hotkeys' way to the panel: a system command chosen by its value.
class NativeCommandsLink final : public NativeCommandsControl {
 public:
  NativeCommandsLink(glaze::App& app, glaze::WeakEntity<nc::NativeCommandsPanel> panel) : app_(app), panel_(std::move(panel)) {}
  void refresh_focused_application() override {
    (void)panel_.update(app_, [](nc::NativeCommandsPanel& p, PanelCx& pcx) { p.capture_target(pcx); });
  }
  std::optional<std::string> apply_window_command(std::uint32_t command) override {
    if (command >= kWindowCommandCount) return std::string(nc::kUnknownWindow);
    auto refused = panel_.update(app_, [&](nc::NativeCommandsPanel& p, PanelCx& pcx) {
      return p.start_window_command(static_cast<WindowCommand>(command), pcx);
    });
    return refused ? std::move(*refused) : std::nullopt;
  }
  SystemCommandAnswer run_system_command(std::uint32_t command) override {
    if (command >= nc::kSystemCommandCount) return std::string(nc::kUnknownSystem);
    struct Chosen {
      std::optional<std::string> refused;
      bool interaction = false;
    };
    auto chosen = panel_.update(app_, [&](nc::NativeCommandsPanel& p, PanelCx& pcx) {
      auto refused = p.choose_system_command(static_cast<std::uint8_t>(command), pcx);
      return Chosen{std::move(refused), p.pending() != nc::PendingInteraction::none || p.reading_volume()};
    });
    if (!chosen) return std::monostate{};
    if (chosen->refused) return std::move(*chosen->refused);
    if (chosen->interaction) return ShowSystemCommandList{};
    return std::monostate{};
  }

 private:
  glaze::App& app_;
  glaze::WeakEntity<nc::NativeCommandsPanel> panel_;
};

// What the finished-command handling needs of the panel.
class NativeCommandsShown final : public NativeCommandsHandle {
 public:
  NativeCommandsShown(NativeCommandsJoin& join, WorkspaceHost& ws, WorkspaceCx& cx, std::uint64_t generation)
      : join_(join), ws_(ws), cx_(cx), generation_(generation) {}
  std::uint64_t command_identity() const override { return generation_; }
  void show(std::uint8_t mode) override { join_.open(ws_, mode == 1, cx_); }

 private:
  NativeCommandsJoin& join_;
  WorkspaceHost& ws_;
  WorkspaceCx& cx_;
  std::uint64_t generation_;
};

using T = halvo::plugins::NativePluginTarget;

constexpr std::string_view kCommandFieldInactive = "This command field is no longer active.";
constexpr std::string_view kCommandStillRunning = "The current command is still running.";

}  // namespace

bool NativeCommandsJoin::cancel_key(WorkspaceHost&, WorkspaceCx& cx) {
  if (over_view()) panel_->update(cx.app(), [](nc::NativeCommandsPanel& p, PanelCx& pcx) { p.cancel_quietly(pcx); });
  return false;
}

void NativeCommandsJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  panel_ = cx.app().new_entity<nc::NativeCommandsPanel>([&](PanelCx& pcx) { return nc::NativeCommandsPanel::create({}, pcx); });
  panel_->update(cx.app(), [&](nc::NativeCommandsPanel& p, auto&) { p.set_semantic_scene(ws.semantic_scene()); });
  auto volume = panel_->read(cx.app()).volume_field();
  auto filter = panel_->read(cx.app()).filter_field();
  (void)bind_field_identity(volume, ws.semantic_scene(),
                            {"native-commands.volume", "Volume percent, 0 to 100", "Command input binding failed: "}, cx.app());
  (void)bind_field_identity(filter, ws.semantic_scene(),
                            {"native-commands.filter", "Find a command", "Command input binding failed: "}, cx.app());
  ws.set_native_commands(std::make_shared<NativeCommandsLink>(cx.app(), panel_->downgrade()));
  // The join lives as long as the workspace that holds these subscriptions.
  ws.keep_subscription(cx.observe(*panel_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    if (open_) wcx.notify();
  }));
  ws.keep_subscription(cx.subscribe<nc::NativeCommandCompleted>(
      *panel_, [this](Workspace& w_entity, const auto& panel, const nc::NativeCommandCompleted& done, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        NativeCommandsShown shown(*this, w, wcx, panel.read(wcx.app()).generation());
        // A failed command brings the list back, so the user sees what happened where it happened.
        handle_native_command_event(
            w,             {done.status, done.generation, static_cast<std::uint8_t>(done.system ? 1 : 0), done.failed && !open_}, shown, wcx);
      }));
}

std::vector<std::uint8_t> NativeCommandsJoin::destinations() const {
  return {static_cast<std::uint8_t>(T::system_commands), static_cast<std::uint8_t>(T::window_commands)};
}

std::optional<std::string> NativeCommandsJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  if (destination == static_cast<std::uint8_t>(T::window_commands)) {
    open_window_commands(ws, cx);
    return std::nullopt;
  }
  // As for Window Commands: the application that held the focus is recorded first.
  capture_target(ws, cx);
  open(ws, true, cx);
  return std::nullopt;
}

void NativeCommandsJoin::open(WorkspaceHost& ws, bool system, WorkspaceCx& cx) {
  if (!panel_ || ws.closing()) return;
  ws.close_multi_tool(cx);
  if (ws.presentation() < kWorkspacePresentation) ws.set_mode(ws.mode(), kWorkspacePresentation, cx);
  open_ = true;
  panel_->update(cx.app(), [&](nc::NativeCommandsPanel& p, PanelCx& pcx) { p.open(system, pcx); });
  ws.activate_window(cx);
  cx.notify();
}

void NativeCommandsJoin::capture_target(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!panel_ || ws.closing()) return;
  // Before this window is activated, while the other application still has the focus.
  panel_->update(cx.app(), [](nc::NativeCommandsPanel& p, PanelCx& pcx) { p.capture_target(pcx); });
}

void NativeCommandsJoin::open_window_commands(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!panel_ || ws.closing()) return;
  capture_target(ws, cx);
  open(ws, false, cx);
}

std::optional<SurfaceDraw> NativeCommandsJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  SurfaceDraw out{glaze::into_any_element(glaze::div())};
  panel_->update(cx.app(), [&](nc::NativeCommandsPanel& p, PanelCx& pcx) {
    p.set_display(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void NativeCommandsJoin::describe(workspace_view::ViewState& view, const glaze::App& app) const {
  if (!over_view()) return;
  view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::NativeCommands};
  // The panel draws its own status line, where its results and refusals are read; the strip
  // would only repeat it over it. Any other sentence (a refused quit above all) is the
  // workspace's and stays, or the user would never learn why the window did not close.
  if (view.notice && view.notice == panel_->read(app).status()) view.notice.reset();
}

std::optional<std::string> NativeCommandsJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return panel_->update(cx.app(), [&](nc::NativeCommandsPanel& p, PanelCx& pcx) {
    // A refusal shows in the panel's status line, as a clicked control's does.
    auto refused = p.handle_named_action(rest, pcx);
    if (refused) p.set_status(*refused, pcx);
    return refused;
  });
}

namespace {

// The commands' part of a quit: the pending interaction and status go, the running command is
// told to stop, and the commit's step ends once its task has; the last step does not wait.
class NativeCommandsQuitJoin final : public quit::QuitJoin {
 public:
  NativeCommandsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<nc::NativeCommandsPanel>>& panel)
      : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "native commands"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({PrepareAuxiliaryPanels, LastAuxiliaryPanels});
  }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    auto task = take_task();
    if (!task) return done();
    app_.foreground_executor()
        .spawn([task = std::move(*task), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          co_await std::move(task);
          (void)async.update([&](glaze::App&) { done(); });
        })
        .detach();
  }
  void last_prepare_auxiliary_panels(std::function<void()> done) override {
    (void)take_task();
    done();
  }

 private:
  std::optional<glaze::Task<void>> take_task() {
    auto panel = panel_;
    if (!panel) return std::nullopt;
    auto task = panel->update(app_, [](nc::NativeCommandsPanel& p, PanelCx& pcx) { return p.prepare_shutdown(pcx); });
    // Dismissed, the panel keeps no query: its filter is emptied here, outside the panel's own
    // update, which the field's change event enters again.
    const auto filter = panel->read(app_).filter_field();
    filter.update(app_, [](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text("", fcx); });
    return task;
  }
  glaze::App& app_;
  const std::optional<glaze::Entity<nc::NativeCommandsPanel>>& panel_;
};

}  // namespace

std::optional<std::string> native_commands_field_refusal(std::string_view id, bool running, bool volume_page, bool list_page) {
  if (!id.starts_with("native-commands.")) return std::nullopt;
  if (running) return std::string(kCommandStillRunning);
  if (id == "native-commands.volume" && volume_page) return std::nullopt;
  if (id == "native-commands.filter" && list_page) return std::nullopt;
  return std::string(kCommandFieldInactive);
}

std::optional<std::string> NativeCommandsJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  if (!over_view()) return std::nullopt;
  const auto& panel = panel_->read(app);
  const auto page = panel.pending();
  return native_commands_field_refusal(id, panel.running(), page == nc::PendingInteraction::volume_entry,
                                       page == nc::PendingInteraction::none);
}

std::shared_ptr<quit::QuitJoin> NativeCommandsJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<NativeCommandsQuitJoin>(cx.app(), panel_);
}

bool NativeCommandsJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  return over_view() && panel_->read(app).composing(app);
}

}  // namespace halvo::workspace
