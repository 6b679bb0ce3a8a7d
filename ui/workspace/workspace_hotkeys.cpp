// Hotkey actions: what a global shortcut or one of the workspace's own bindings does. Actions
// whose panel or surface this build lacks (the native commands panel, the multi tool, the
// viewers, the dictation pane, the screen attach) do nothing.

#include "domain/window_actions/window_command.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
inline constexpr std::string_view kSelectAnotherWindow = "Select another application window first.";
}  // namespace

void Workspace::dispatch_global_shortcut(std::uint8_t kind, std::uint8_t argument, Context<Workspace>& cx) {
  if (closing() || composition_active(cx.app())) return;
  if (auto action = hotkey_action_for(kind, argument)) run_hotkey_action(*action, cx);
}

bool Workspace::window_active(glaze::App& app) const {
  if (!window_id_) return false;
  bool active = false;
  (void)app.update_window(*window_id_, [&](Window& window, glaze::App&) { active = window.is_active(); });
  return active;
}

void Workspace::activate_window(Context<Workspace>& cx) {
  cx.app().platform().activate(true);
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [](Window& window, glaze::App&) { window.platform_window().activate(); });
  cx.notify();
}

void Workspace::schedule_draft_save(Context<Workspace>& cx) {
  if (auto* worker = std::get_if<DraftWorker>(&draft_storage_))
    if (auto submitted = worker->submit(state_); !submitted)
      set_notice(std::string(kDraftStorageUnavailable) + submitted.error().text(), cx);
}

void Workspace::open_mode_from_launcher(WorkspaceMode mode, Context<Workspace>& cx) {
  if (mode == WorkspaceMode::plugins) return set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
  const bool was_current = mode_ == mode && presentation_ <= kResultsPresentation;
  set_mode(mode, presentation_, cx);
  if (was_current) focus_composer(cx);
}

void Workspace::summon_command_bar(Context<Workspace>& cx) {
  if (closing()) return;
  set_mode(mode_ == WorkspaceMode::settings ? WorkspaceMode(WorkspaceMode::files) : mode_, kCommandBarPresentation, cx);
  activate_window(cx);
  focus_composer(cx);
}

void Workspace::dock_music(std::uint8_t, Context<Workspace>& cx) {
  if (closing()) return;
  state::mode_layout_entry(state_.layouts, WorkspaceMode::music).size = 0;
  set_mode(WorkspaceMode::music, kWorkspacePresentation, cx);
  schedule_draft_save(cx);
}

void Workspace::run_hotkey_action(const HotkeyAction& action, Context<Workspace>& cx) {
  if (closing() || composition_active(cx.app())) return;
  const auto number = [&] {
    const auto* n = std::get_if<std::uint32_t>(&action.payload);
    return n ? *n : 0u;
  };
  switch (action.kind) {
    case HotkeyKind::Activate:
      return activate_window(cx);
    case HotkeyKind::Summon: {
      if (!window_active(cx.app())) return activate_window(cx);
      // The bar cycle: without a bar order it is files alone.
      if (presentation_ <= kResultsPresentation) open_mode_from_launcher(WorkspaceMode::files, cx);
      else return summon_command_bar(cx);
      return activate_window(cx);
    }
    case HotkeyKind::TogglePalette:
      if (!window_active(cx.app())) return activate_window(cx);
      schedule_draft_save(cx);
      hide_window(cx);
      cx.notify();
      return;
    case HotkeyKind::OpenPluginBuilder:
    case HotkeyKind::LocalPlugin:
      set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
      return activate_window(cx);
    case HotkeyKind::Dismiss:
      tab_list_open_ = false;
      schedule_draft_save(cx);
      hide_window(cx);
      cx.notify();
      return;
    case HotkeyKind::SettingsExpanded:
    case HotkeyKind::PluginSettings:
    case HotkeyKind::AppSettings:
    case HotkeyKind::ViewerSettings:
      set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
      return activate_window(cx);
    case HotkeyKind::OpenMode: {
      const auto* mode = std::get_if<WorkspaceMode>(&action.payload);
      if (!mode) return;
      if (*mode == WorkspaceMode::web) {
        set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
        focus_composer(cx);
      } else {
        open_mode_from_launcher(*mode, cx);
      }
      return activate_window(cx);
    }
    case HotkeyKind::ChatWorkspace:
      set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
      return activate_window(cx);
    case HotkeyKind::QuickLaunch:
      // The retained state keeps no bar order, so only slot 1 (files) names a mode.
      if (auto mode = quick_launch_mode({}, chat_.has_value(), number())) open_mode_from_launcher(*mode, cx);
      return activate_window(cx);
    case HotkeyKind::MusicCorner:
      dock_music(static_cast<std::uint8_t>(number()), cx);
      return activate_window(cx);
    case HotkeyKind::LaunchApp: {
      const auto* id = std::get_if<std::string>(&action.payload);
      if (!id || id->empty()) return;  // the identifier did not resolve
      return launch_app(*id, cx);
    }
    case HotkeyKind::WindowCommand: {
      // Another application's window is the native commands panel's, which this build lacks.
      if (!window_active(cx.app()) || presentation_ <= kResultsPresentation) return;
      auto display = cx.app().platform().primary_display();
      if (!display) return;
      auto area = display->work_area();
      if (!area || !*area) return;
      const auto command = static_cast<WindowCommand>(number());
      const bool own = command == WindowCommand::center || command == WindowCommand::move_left ||
                       command == WindowCommand::move_right || command == WindowCommand::move_up ||
                       command == WindowCommand::move_down;
      if (number() >= kWindowCommandCount || !own) return set_notice(std::string(kSelectAnotherWindow), cx);
      // Moving the own window by a window arrangement is not built: it stays where it is.
      return;
    }
    case HotkeyKind::OpenMultiTool:
    case HotkeyKind::SystemCommand:
    case HotkeyKind::Dictate:
    case HotkeyKind::DictationPane:
    case HotkeyKind::DockTerminal:
    case HotkeyKind::CalculatorViewer:
    case HotkeyKind::ColorsViewer:
    case HotkeyKind::HalvoEye:
    case HotkeyKind::ScreenVision:
    case HotkeyKind::InsertDictation:
      return;
  }
}

}  // namespace halvo::workspace
