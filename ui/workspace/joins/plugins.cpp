#include "ui/workspace/joins/plugins.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/url/url.h"
#include "glaze/elements/div.h"
#include "platform/voice_records/segments.h"
#include "ui/capture/capture_save.h"
#include "ui/capture/capture_texts.h"
#include "ui/capture/save_destinations.h"
#include "ui/personal_apps/personal_apps_surface.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/quit/quit_join.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "ui/settings/document_settings.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace pl = halvo::plugins;
using PluginsCx = glaze::Context<pl::PluginsPanel>;

namespace {
constexpr std::string_view kPluginNoteOutsideNotes = "This plugin output is not a note in your notes folder.";

// The surfaces the panel's native entries can open: the few the workspace opens itself, and
// every destination a join opens, so that a panel joined later is never left "not connected".
std::vector<pl::NativePluginTarget> connected_targets(const WorkspaceHost& ws) {
  using T = pl::NativePluginTarget;
  std::vector<T> targets{T::plugin_builder, T::preferences, T::system_check, T::symbols, T::notes_library};
  for (const auto& join : ws.panel_joins())
    for (std::uint8_t number : join->destinations())
      if (number <= static_cast<std::uint8_t>(T::system_commands) && std::ranges::find(targets, static_cast<T>(number)) == targets.end())
        targets.push_back(static_cast<T>(number));
  return targets;
}
}  // namespace

void PluginsJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  plugins_ = cx.app().new_entity<pl::PluginsPanel>([&](PluginsCx& pcx) {
    return pl::PluginsPanel::create({.workspace_root = ws.state_directory(), .connected = connected_targets(ws)}, pcx);
  });
  plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) {
    p.set_semantic_scene(ws.semantic_scene(), pcx);
    p.reload(pcx);
  });
  ws.keep_subscription(cx.observe(*plugins_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (ws.mode() == WorkspaceMode::plugins) wcx.notify();
  }));
  // The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.template subscribe<pl::PluginsPanelEvent>(
      *plugins_, [this](Workspace& ws_entity, const auto&, const pl::PluginsPanelEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        take_event(ws, event, wcx);
      }));
}

std::optional<SurfaceDraw> PluginsJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!plugins_ || ws.mode() != WorkspaceMode::plugins) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // The panel is drawn without the mode's composer: keys that would go to that hidden field go to
  // the panel's search instead, so typing after Alt+- is never lost.
  const auto hidden_composer = ws.composer(WorkspaceMode::plugins).read(cx.app()).focus_handle().id();
  const auto focused = window.focus_id();
  plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) {
    p.set_display(dark, palette, pcx);
    if (!focused || *focused == hidden_composer) window.focus(p.search_field().read(pcx.app()).focus_handle().id());
    out = p.render(window, pcx);
  });
  return SurfaceDraw{std::move(out), true};
}

std::optional<std::string> PluginsJoin::command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::plugins || ws.presentation() < kWorkspacePresentation)
    return std::string(kPluginsInactive);
  if (plugins_)
    return plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) { return p.activate_control(rest, pcx); });
  // Until the Plugins panel exists, its two native entries still open.
  if (rest == ui::personal_apps::kOpenControl)
    return ws.open_destination(static_cast<std::uint8_t>(pl::NativePluginTarget::personal_apps), cx);
  if (rest == ui::scheduled_tasks::kOpenControl)
    return ws.open_destination(static_cast<std::uint8_t>(pl::NativePluginTarget::scheduled_tasks), cx);
  return std::string(kNotConnected);
}

void PluginsJoin::account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>& binding,
                                WorkspaceCx& cx) {
  if (!plugins_) return;
  plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) { p.set_account_binding(binding, pcx); });
}

void PluginsJoin::take_event(WorkspaceHost& ws, const pl::PluginsPanelEvent& event, WorkspaceCx& cx) {
  using E = pl::PluginsPanelEvent;
  const auto tell_panel = [&](std::optional<std::string> refused) {
    if (!refused || !plugins_) return;
    plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) { p.set_status(std::move(*refused), pcx); });
  };
  if (std::holds_alternative<E::Back>(event.event)) {
    // Plugins has no compact form: back is the Search bar.
    return ws.set_mode(WorkspaceMode::plugins, kCommandBarPresentation, cx);
  }
  if (const auto* open = std::get_if<E::OpenNative>(&event.event))
    return tell_panel(ws.open_destination(static_cast<std::uint8_t>(open->target), cx));
  if (const auto* note = std::get_if<E::OpenNote>(&event.event)) return tell_panel(open_note(ws, note->path, cx));
  const auto* host = std::get_if<pl::RunHostAction>(&event.event);
  if (!host) return;  // a cancelled execution leaves nothing pending here: each action is answered at once
  const pl::Step& step = host->action.step;
  if (step.capability == "note.create") return save_note(ws, host->action.step.value, host->generation, host->action.token, cx);
  pl::HostResult result;
  if (step.capability == "application.open") {
    // Opening what the reviewed step names is the step's whole job; the system opener takes it.
    cx.app().platform().open_with_system(std::filesystem::path(step.value));
    result = {true, step.value};
  } else if (step.capability == "web.open") {
    // A reviewed web address opens in the browser panel's selected tab; the browser's refusal
    // is the answer.
    auto url = Url::parse(step.value);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
      result = {false, std::string(kOpenTargetRefused)};
    } else if (auto refused = ws.open_address(url->href(), cx)) {
      result = {false, std::move(*refused)};
    } else {
      // The receipt names what was opened: the reviewed address itself.
      result = {true, step.value};
    }
  } else {
    const HostAnswer answer = answer_host_capability(ws, {host->action.name, step.capability, step.value}, nullptr, cx);
    result = {answer.ok, answer.text};
  }
  if (!plugins_) return;
  plugins_->update(cx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) {
    p.advance(host->generation, std::move(result), host->action.token, pcx);
  });
}

HostAnswer PluginsJoin::answer_host_capability(WorkspaceHost& ws, const HostCapabilityRequest& request,
                                               const PluginGrants* grants, WorkspaceCx& cx) {
  const auto refuse = [](std::string_view sentence) { return HostAnswer{false, std::string(sentence)}; };
  if (request.capability != "application.open") return refuse(kCapabilityNotProvided);
  if (grants == nullptr || !grants->granted(request.plugin, request.capability)) return refuse(kCapabilityNotGranted);
  if (valid_application_id(request.target)) {
    if (auto failure = ws.start_application(request.target, cx)) return refuse(*failure);
    return HostAnswer{true, std::string(kOpenDispatched)};
  }
  auto url = Url::parse(request.target);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return refuse(kOpenTargetRefused);
  cx.app().platform().open_url(url->href());
  return HostAnswer{true, std::string(kOpenDispatched)};
}

// A plugin's note is written into the notes folder off the interface thread and read back; the
// run it came from is told the saved path, or why nothing can be trusted to be saved.
void PluginsJoin::save_note(WorkspaceHost& ws, std::string text, std::uint64_t generation, std::uint64_t token,
                            WorkspaceCx& cx) {
  const char* home = std::getenv("HOME");
  auto job = cx.app().background_executor().spawn(
      [dir = ws.state_directory(), home = std::string(home && *home == '/' ? home : ""), text = std::move(text),
       when = audio::capture_time_now()]() -> pl::HostResult {
        auto settings = ui::settings::read_workspace_yaml_file(dir);
        if (!settings) return {false, settings.error()};
        auto saved = capture::save_plugin_note(*settings, home, text, when);
        if (auto* failure = std::get_if<std::string>(&saved)) return {false, std::move(*failure)};
        return {true, std::get<capture::NoteAlone>(saved).path};
      });
  tasks_.push_back(cx.spawn([this, job = std::move(job), generation, token](glaze::WeakEntity<Workspace> weak,
                                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) {
        const auto& panel = plugins_;
        if (!panel) return;
        panel->update(wcx.app(), [&](pl::PluginsPanel& p, PluginsCx& pcx) { p.advance(generation, std::move(result), token, pcx); });
      });
    });
  }));
}

// A plugin run's saved note opens in the document panel. Only a note of the notes folder a plugin
// note is saved into opens: a run's output names the path, and no other file is its to open.
std::optional<std::string> PluginsJoin::open_note(WorkspaceHost& ws, const std::string& path, WorkspaceCx& cx) {
  const auto& loaded = ws.capture_settings();
  if (!loaded) return std::string(capture::kWaitForSettings);
  const auto* settings = std::get_if<settings::WorkspaceYamlSettings>(&*loaded);
  if (!settings) return std::get<std::string>(*loaded);
  const char* home = std::getenv("HOME");
  const std::filesystem::path folder = capture::save_destinations(*settings, home && *home == '/' ? home : "").notes;
  const std::filesystem::path note(path);
  if (!note.is_absolute() || note.parent_path() != folder || note.extension() != ".md" ||
      note.filename().string().starts_with("."))
    return std::string(kPluginNoteOutsideNotes);
  ws.open_document(note, nullptr, cx);
  return std::nullopt;
}

namespace {

// A plugin being installed, or a run still pending, holds the quit until it finishes or is cancelled.
class PluginsQuitJoin final : public quit::QuitJoin {
 public:
  PluginsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<pl::PluginsPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "plugins"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::PluginsBusy}); }
  bool plugins_busy() override {
    auto live = panel_;
    if (!live) return false;
    const auto& p = live->read(app_);
    // Loading the list or preparing a review holds nothing: only an install or a run does.
    return p.installing() || p.running();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<pl::PluginsPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> PluginsJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<PluginsQuitJoin>(cx.app(), plugins_);
}

bool PluginsJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  return plugins_ && ws.mode() == WorkspaceMode::plugins && plugins_->read(app).composing(app);
}

}  // namespace halvo::workspace
