// The tool panels inside the workspace. The Plugins panel: built with it and loaded once,
// drawn in the Plugins mode, reached by "plugins:" commands, and answered when it opens another
// surface or asks for a run's host action. What the panel does lives in ui/plugins.

#include <fmt/format.h>

#include <cstdlib>

#include "foundation/url/url.h"
#include "platform/voice_records/segments.h"
#include "ui/capture/capture_save.h"
#include "ui/capture/capture_texts.h"
#include "ui/settings/document_settings.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace pl = halvo::plugins;
using glaze::Context;
using PluginsPanelType = pl::PluginsPanel;
using PluginsCx = Context<PluginsPanelType>;

namespace {
constexpr std::string_view kPluginNoteOutsideNotes = "This plugin output is not a note in your notes folder.";

// The surfaces the panel's native entries can open.
std::vector<pl::NativePluginTarget> connected_targets() {
  using T = pl::NativePluginTarget;
  return {T::plugin_builder, T::personal_apps, T::preferences, T::system_check, T::symbols, T::notes_library,
          T::system_commands, T::window_commands, T::scheduled_tasks, T::calculator, T::colors, T::multi_tool, T::diagnose,
          T::visra, T::cubbo, T::voice, T::favorites};
}
}  // namespace

void Workspace::start_plugins_panel(Context<Workspace>& cx) {
  plugins_ = cx.app().new_entity<PluginsPanelType>([&](PluginsCx& pcx) {
    return PluginsPanelType::create({.workspace_root = state_directory_, .connected = connected_targets()}, pcx);
  });
  plugins_->update(cx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) {
    p.set_semantic_scene(semantic_scene_, pcx);
    p.reload(pcx);
  });
  subscriptions_.push_back(cx.observe(*plugins_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.mode_ == WorkspaceMode::plugins) wcx.notify();
  }));
  subscriptions_.push_back(cx.subscribe<pl::PluginsPanelEvent>(
      *plugins_, [](Workspace& ws, const auto&, const pl::PluginsPanelEvent& event, Context<Workspace>& wcx) {
        ws.take_plugins_event(event, wcx);
      }));
}

glaze::AnyElement Workspace::render_plugins_panel(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // The panel is drawn without the mode's composer: keys that would go to that hidden field go to
  // the panel's search instead, so typing after Alt+- is never lost.
  const auto hidden_composer = composers_[WorkspaceMode::plugins].read(cx.app()).focus_handle().id();
  const auto focused = window.focus_id();
  plugins_->update(cx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) {
    p.set_display(dark, palette, pcx);
    if (!focused || *focused == hidden_composer) window.focus(p.search_field().read(pcx.app()).focus_handle().id());
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_plugins(std::string_view rest, Context<Workspace>& cx) {
  return plugins_->update(cx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) { return p.activate_control(rest, pcx); });
}

void Workspace::take_plugins_event(const pl::PluginsPanelEvent& event, Context<Workspace>& cx) {
  using E = pl::PluginsPanelEvent;
  const auto tell_panel = [&](std::optional<std::string> refused) {
    if (!refused) return;
    plugins_->update(cx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) { p.set_status(std::move(*refused), pcx); });
  };
  if (std::holds_alternative<E::Back>(event.event)) {
    // Plugins has no compact form: back is the Search bar.
    return set_mode(WorkspaceMode::plugins, kCommandBarPresentation, cx);
  }
  if (const auto* open = std::get_if<E::OpenNative>(&event.event))
    return tell_panel(open_destination(static_cast<std::uint8_t>(open->target), cx));
  if (const auto* note = std::get_if<E::OpenNote>(&event.event)) return tell_panel(open_plugin_note(note->path, cx));
  const auto* host = std::get_if<pl::RunHostAction>(&event.event);
  if (!host) return;  // a cancelled execution leaves nothing pending here: each action is answered at once
  const pl::Step& step = host->action.step;
  if (step.capability == "note.create") return save_plugin_note(host->action.step.value, host->generation, host->action.token, cx);
  pl::HostResult result;
  if (step.capability == "application.open") {
    // Application plugins cannot be made here, but one imported from elsewhere still previews
    // into this action; it never reaches the application opener.
    result = {false, std::string(pl::kAppUnsupported)};
  } else if (step.capability == "web.open") {
    // A reviewed address the plugin checks admitted; the system opener takes it.
    auto url = Url::parse(step.value);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
      result = {false, std::string(kOpenTargetRefused)};
    } else {
      cx.app().platform().open_url(url->href());
      // The receipt names what was opened: the reviewed address itself.
      result = {true, step.value};
    }
  } else {
    const HostAnswer answer = answer_host_capability({host->action.name, step.capability, step.value}, nullptr, cx);
    result = {answer.ok, answer.text};
  }
  plugins_->update(cx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) {
    p.advance(host->generation, std::move(result), host->action.token, pcx);
  });
}

// A plugin's note is written into the notes folder off the interface thread and read back; the
// run it came from is told the saved path, or why nothing can be trusted to be saved.
void Workspace::save_plugin_note(std::string text, std::uint64_t generation, std::uint64_t token, Context<Workspace>& cx) {
  const char* home = std::getenv("HOME");
  auto job = cx.app().background_executor().spawn(
      [dir = state_directory_, home = std::string(home && *home == '/' ? home : ""), text = std::move(text),
       when = audio::capture_time_now()]() -> pl::HostResult {
        auto settings = ui::settings::read_workspace_yaml_file(dir);
        if (!settings) return {false, settings.error()};
        auto saved = capture::save_plugin_note(*settings, home, text, when);
        if (auto* failure = std::get_if<std::string>(&saved)) return {false, std::move(*failure)};
        return {true, std::get<capture::NoteAlone>(saved).path};
      });
  tasks_.push_back(cx.spawn([job = std::move(job), generation, token](glaze::WeakEntity<Workspace> weak,
                                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!ws.plugins_) return;
        ws.plugins_->update(wcx.app(), [&](PluginsPanelType& p, PluginsCx& pcx) {
          p.advance(generation, std::move(result), token, pcx);
        });
      });
    });
  }));
}

// A plugin run's saved note opens in the document panel. Only a note of the notes folder a plugin
// note is saved into opens: a run's output names the path, and no other file is its to open.
std::optional<std::string> Workspace::open_plugin_note(const std::string& path, Context<Workspace>& cx) {
  if (!capture_settings_) return std::string(capture::kWaitForSettings);
  const auto* settings = std::get_if<settings::WorkspaceYamlSettings>(&*capture_settings_);
  if (!settings) return std::get<std::string>(*capture_settings_);
  const char* home = std::getenv("HOME");
  const std::filesystem::path folder = capture::save_destinations(*settings, home && *home == '/' ? home : "").notes;
  const std::filesystem::path note(path);
  if (!note.is_absolute() || note.parent_path() != folder || note.extension() != ".md" ||
      note.filename().string().starts_with("."))
    return std::string(kPluginNoteOutsideNotes);
  open_document(note, nullptr, std::nullopt, cx);
  return std::nullopt;
}

namespace {

// A plugin being installed, or a run still pending, holds the quit until it finishes or is cancelled.
class PluginsQuitJoin final : public quit::QuitJoin {
 public:
  PluginsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<PluginsPanelType>>& panel) : app_(app), panel_(panel) {}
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
  const std::optional<glaze::Entity<PluginsPanelType>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::plugins_quit_join(Context<Workspace>& cx) {
  return std::make_shared<PluginsQuitJoin>(cx.app(), plugins_);
}

}  // namespace halvo::workspace
