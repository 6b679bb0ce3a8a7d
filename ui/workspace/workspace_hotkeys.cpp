// Hotkey actions: what a global shortcut or one of the workspace's own bindings does. Each opens
// its mode, surface or pane through the same joins the shell router reaches; a system command
// waits for the native commands panel, which the workspace sets once it is built.

#include <algorithm>
#include <cmath>

#include "domain/window_actions/frame_plan.h"
#include "domain/window_actions/window_command.h"
#include "platform/records/preferences_record.h"
#include "ui/input/text_input.h"
#include "ui/window_geometry/glaze_window_link.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/layout_commands.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/field_dictation.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/panel_host.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/chat_dictation/chat_dictation.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
inline constexpr std::string_view kSelectAnotherWindow = "Select another application window first.";
// The arrangement's gap and margin factors for the own window: the standard spacing.
inline constexpr double kOwnWindowSpacing = 1.0;
}  // namespace

void WorkspaceHotkeys::dispatch_global_shortcut(Workspace& ws, std::uint8_t kind, std::uint32_t argument, Context<Workspace>& cx) {
  if (ws.closing() || composition_in_progress(ws, cx.app())) return;
  auto action = hotkey_action_for(kind, argument);
  if (!action) return;
  // The dictation shortcut is also the composers' dictation key: pressed again it stops the
  // dictation it started wherever the keys are now, and pressed while the keys are in the
  // shown mode's composer it dictates there; elsewhere it opens the pane that inserts into the
  // application that has the focus.
  if (action->kind == HotkeyKind::InsertDictation && !ws.join<DictationPaneJoin>().open(cx.app())) {
    if (ws.dictation_->dictation && ws.dictation_->dictation->read(cx.app()).is_active()) return ws.dictation_->stop(ws, cx);
    if (composer_holds_keys(ws, cx.app())) action->kind = HotkeyKind::Dictate;
  }
  run_hotkey_action(ws, *action, cx);
}

bool WorkspaceHotkeys::composition_in_progress(const Workspace& ws, glaze::App& app) {
  if (ws.mode_composers[ws.mode_.id()].read(app).is_composing()) return true;
  if (ws.mode_ == WorkspaceMode::terminal && ws.join<TerminalJoin>().pane_composing(app)) return true;
  for (const auto* editor : {&ws.notes_editor, &ws.voice_editor})
    if (*editor && (*editor)->read(app).core().marked_range()) return true;
  const WorkspaceHost& host = workspace_host(ws);
  for (const auto& join : ws.joins_)
    if (join->composing(host, app)) return true;
  return false;
}

bool Workspace::window_active(glaze::App& app) const {
  if (!window_id_) return false;
  bool active = false;
  (void)app.update_window(*window_id_, [&](Window& window, glaze::App&) { active = window.is_active(); });
  return active;
}

bool Workspace::native_interaction_blocks(Context<Workspace>& cx) {
  if (!window_id_) return false;
  bool blocks = false;
  (void)cx.app().update_window(*window_id_, [&](Window& window, glaze::App&) {
    blocks = window_geometry_->ensure(*this, window, cx).native_interaction_blocks();
  });
  return blocks;
}

void Workspace::activate_window(Context<Workspace>& cx) {
  cx.app().platform().activate(true);
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [](Window& window, glaze::App&) { window.platform_window().activate(); });
  cx.notify();
}

void Workspace::open_mode_from_launcher(WorkspaceMode mode, Context<Workspace>& cx) {
  // Plugins are never compact: the launcher shows their Settings page instead.
  if (mode == WorkspaceMode::plugins) {
    join<SettingsJoin>().select_section(ui::settings::Section::plugins, cx);
    return set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
  }
  const bool was_current = mode_ == mode && presentation_ <= kResultsPresentation;
  // The launcher asks for the presentation it shows in; a mode switch keeps a held one as the
  // mode commands do. Files comes back with its Search in front of any document.
  if (mode == WorkspaceMode::files) join<DocumentJoin>().leave_document_preview(*this, held_presentation(presentation_), cx);
  else switch_mode(mode, presentation_, cx);
  if (was_current) focus_composer(cx);
}

void Workspace::summon_command_bar(Context<Workspace>& cx) {
  if (closing() || native_interaction_blocks(cx)) return;
  // From Settings the bar is the one of the mode Settings was opened from.
  WorkspaceMode target = mode_;
  if (mode_ == WorkspaceMode::settings) {
    const auto& back = join<SettingsJoin>().events().settings_return;
    target = back ? back->mode : WorkspaceMode(WorkspaceMode::files);
  }
  set_mode(target, kCommandBarPresentation, cx);
  activate_window(cx);
  focus_composer(cx);
}

void Workspace::dock_music(std::uint8_t corner, Context<Workspace>& cx) {
  if (closing()) return;
  // The corner is kept with the interface state, which the draft save below writes.
  state_.music.corner = corner == 1 ? retained::MusicCorner::top_right : retained::MusicCorner::top_left;
  apply_layout_command(state_.layouts, presentation_, WorkspaceMode::music, intent::SetLayoutSize{0});
  set_mode(WorkspaceMode::music, kWorkspacePresentation, cx);
  schedule_draft_save(cx);
}

void Workspace::dismiss(Context<Workspace>& cx) {
  // The Search document view's own Escape is these first two steps.
  if (dismiss_search_document(cx)) return;
  // In the music bar the launcher's open tray goes first, then the composer's text.
  if (mode_ == WorkspaceMode::music && presentation_ <= kResultsPresentation) {
    if (join<MusicJoin>().close_bar_tray(*this, cx)) return cx.notify();
    if (!mode_composers[mode_.id()].read(cx.app()).text().empty()) {
      (void)set_composer_draft(composer_target(mode_, cx.app()), "", 0, 0, cx);
      fit_window(cx);
      return cx.notify();
    }
  }
  if (join<DictationPaneJoin>().dismiss(*this, cx)) return;
  if (join<MusicJoin>().player_back(*this, cx)) return;
  dismiss_window(cx);
}

namespace {
// A hotkey's native commands list opens the native commands surface through its join; a refusal
// is the notice.
struct NativeCommandsNotice final : NativeCommandsOpenHost {
  Workspace& ws;
  Context<Workspace>& cx;
  NativeCommandsNotice(Workspace& w, Context<Workspace>& c) : ws(w), cx(c) {}
  void open_native_commands(NativeCommandList list) override {
    ws.join<NativeCommandsJoin>().open(ws, list == NativeCommandList::System, cx);
  }
  void set_notice(std::string text) override { ws.set_notice(std::move(text), cx); }
  void redraw() override { cx.notify(); }
};
}  // namespace

void Workspace::own_window_command(std::uint32_t id, Context<Workspace>& cx) {
  if (!window_id_) return;
  if (!window_active(cx.app())) {
    // Another application's window is the native commands panel's.
    NativeCommandsNotice host(*this, cx);
    if (native_commands_) run_foreign_window_command(id, *native_commands_, host);
    return;
  }
  if (presentation_ <= kResultsPresentation) return;
  (void)cx.app().update_window(*window_id_, [&](Window& window, glaze::App&) {
    auto& geometry = window_geometry_->ensure(*this, window, cx);
    auto& link = window_geometry_->link();
    if (geometry.native_interaction_blocks()) return;
    auto area = link.display_work_area();
    if (!area) return set_notice(area.error(), cx);
    if (!*area) return;
    const auto command = static_cast<WindowCommand>(id);
    const bool own = id < kWindowCommandCount &&
                     (command == WindowCommand::center || command == WindowCommand::move_left ||
                      command == WindowCommand::move_right || command == WindowCommand::move_up ||
                      command == WindowCommand::move_down);
    if (!own) return set_notice(std::string(kSelectAnotherWindow), cx);
    const auto presentation = static_cast<window_geometry::ShellPresentation>(presentation_);
    const geometry::Rect base = window_geometry::placement_frame(geometry.sizing(), mode_, presentation, link.outer_bounds());
    const geometry::Rect work = **area;
    auto frames = window_actions::plan_frames_on(command, std::span(&base, 1), kOwnWindowSpacing, kOwnWindowSpacing,
                                                 std::span(&work, 1));
    if (!frames || frames->empty()) return;  // an arrangement that cannot be computed leaves the window
    auto& fields = geometry.fields();
    fields.controlled_native_frame =
        window_geometry::ControlledFrame{window_geometry::layout_key(geometry.sizing(), mode_, presentation), frames->front()};
    fields.request_started.reset();
    if (auto refused = link.request_native_placement(frames->front())) fields.geometry_error = *refused;
    cx.notify();
  });
}

void WorkspaceHotkeys::dock_terminal(Workspace& ws, Context<Workspace>& cx) {
  if (ws.mode_ != WorkspaceMode::terminal || ws.presentation_ < kWorkspacePresentation || !ws.window_id_) return;
  (void)cx.app().update_window(*ws.window_id_, [&](Window& window, glaze::App&) {
    auto& geometry = ws.window_geometry_->ensure(ws, window, cx);
    auto& link = ws.window_geometry_->link();
    if (geometry.native_interaction_blocks()) return;
    auto area = link.display_work_area();
    if (!area || !*area) return;
    const auto presentation = static_cast<window_geometry::ShellPresentation>(ws.presentation_);
    const geometry::Rect bounds = link.outer_bounds();
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    geometry::Rect frame = window_geometry::placement_frame(geometry.sizing(), WorkspaceMode::terminal, presentation, bounds);
    const geometry::Rect& work = **area;
    const double right = work.x + work.width - frame.width;
    frame.x = std::isnan(right) ? right : std::max(right, work.x);
    frame.y = work.y;
    auto& fields = geometry.fields();
    fields.controlled_native_frame = window_geometry::ControlledFrame{
        window_geometry::layout_key(geometry.sizing(), WorkspaceMode::terminal, presentation), frame};
    fields.request_started.reset();
    if (auto refused = link.request_native_placement(frame)) fields.geometry_error = *refused;
    cx.notify();
  });
}

void WorkspaceHotkeys::run_hotkey_action(Workspace& ws, const HotkeyAction& action, Context<Workspace>& cx) {
  if (ws.closing() || composition_in_progress(ws, cx.app())) return;
  // Before the workspace takes the focus, so window and system commands act on that application.
  if (ws.native_commands_) ws.native_commands_->refresh_focused_application();
  const auto number = [&] {
    const auto* n = std::get_if<std::uint32_t>(&action.payload);
    return n ? *n : 0u;
  };
  switch (action.kind) {
    case HotkeyKind::Activate:
      return ws.activate_window(cx);
    case HotkeyKind::Summon: {
      if (ws.native_interaction_blocks(cx)) return;
      if (!ws.window_active(cx.app())) return ws.activate_window(cx);
      if (ws.chooser_->shown) {
        ws.chooser_->confirm_mode_chooser(ws, nullptr, cx);
      } else if (ws.join<MusicJoin>().close_bar_tray(ws, cx)) {
        // The music bar's open tray closes before the bar moves on.
      } else if (ws.presentation_ <= kResultsPresentation) {
        // In a compact presentation the bar moves on to the next mode of its cycle.
        ws.open_mode_from_launcher(mode_after(ws.bar_cycle_modes(), ws.mode_), cx);
      } else {
        return ws.summon_command_bar(cx);
      }
      return ws.activate_window(cx);
    }
    case HotkeyKind::TogglePalette: {
      if (ws.native_interaction_blocks(cx)) return;
      if (!ws.window_active(cx.app())) return ws.activate_window(cx);
      // The window goes away: nothing of it plays, records or stays open behind it.
      ws.join<DocumentJoin>().settle_note_audio(cx);
      if (auto* over = ws.join_over_view();
          over && (over == ws.find_join<NativeCommandsJoin>() || over == ws.find_join<MultiToolJoin>()))
        over->leave(ws, cx);
      if (ws.dictation_->dictation && ws.dictation_->dictation->read(cx.app()).is_active()) ws.dictation_->stop(ws, cx);
      (void)ws.join<DictationPaneJoin>().dismiss(ws, cx);
      ws.schedule_draft_save(cx);
      ws.hide_window(cx);
      cx.notify();
      return;
    }
    case HotkeyKind::OpenPluginBuilder:
      ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
      return ws.activate_window(cx);
    case HotkeyKind::LocalPlugin: {
      ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
      const auto* id = std::get_if<std::string>(&action.payload);
      if (id && !id->empty())
        if (auto refused = ws.join<PluginsJoin>().command(ws, "plugin-" + *id, cx)) ws.set_notice(std::move(*refused), cx);
      return ws.activate_window(cx);
    }
    case HotkeyKind::Dismiss:
      return ws.dismiss(cx);
    case HotkeyKind::SettingsExpanded:
      ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
      return ws.activate_window(cx);
    case HotkeyKind::PluginSettings:
      ws.join<SettingsJoin>().select_section(ui::settings::Section::plugins, cx);
      ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
      return ws.activate_window(cx);
    // These two are the Settings and app settings verbs: a work presentation that the chooser
    // or the compositor holds stays.
    case HotkeyKind::ViewerSettings:
      ws.open_settings(cx);
      return ws.activate_window(cx);
    case HotkeyKind::AppSettings:
      ws.join<SettingsJoin>().select_section(ui::settings::Section::app, cx);
      ws.switch_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
      return ws.activate_window(cx);
    case HotkeyKind::OpenMode: {
      const auto* mode = std::get_if<WorkspaceMode>(&action.payload);
      if (!mode) return;
      if (*mode == WorkspaceMode::web) {
        ws.switch_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
        ws.focus_composer(cx);
      } else {
        ws.open_mode_from_launcher(*mode, cx);
      }
      return ws.activate_window(cx);
    }
    case HotkeyKind::ChatWorkspace:
      ws.switch_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
      return ws.activate_window(cx);
    case HotkeyKind::QuickLaunch:
      // The retained state keeps no bar order, so only slot 1 (files) names a mode.
      if (auto mode = quick_launch_mode(mode_cycle_order((*ws.preferences_)), ws.join<ChatJoin>().chat().has_value(), number())) ws.open_mode_from_launcher(*mode, cx);
      return ws.activate_window(cx);
    case HotkeyKind::MusicCorner:
      ws.dock_music(static_cast<std::uint8_t>(number()), cx);
      return ws.activate_window(cx);
    case HotkeyKind::LaunchApp: {
      const auto* id = std::get_if<std::string>(&action.payload);
      if (!id || id->empty()) return;  // the identifier did not resolve
      return ws.launch_app(*id, cx);
    }
    case HotkeyKind::WindowCommand:
      return ws.own_window_command(number(), cx);
    case HotkeyKind::SystemCommand: {
      NativeCommandsNotice host(ws, cx);
      if (ws.native_commands_) run_system_command_action(number(), *ws.native_commands_, host);
      return;
    }
    case HotkeyKind::Dictate:
      return dictate(ws, cx);
    case HotkeyKind::DictationPane:
      return ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, false, cx);
    case HotkeyKind::InsertDictation:
      return ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, true, cx);
    case HotkeyKind::CalculatorViewer:
      ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx);
      return ws.activate_window(cx);
    case HotkeyKind::OpenMultiTool:
      return ws.join<MultiToolJoin>().open(ws, cx);
    case HotkeyKind::ColorsViewer:
      ws.join<ColorsJoin>().open_colors_viewer(ws, cx);
      return ws.activate_window(cx);
    case HotkeyKind::DockTerminal:
      dock_terminal(ws, cx);
      return ws.activate_window(cx);
    case HotkeyKind::HalvoEye:
    case HotkeyKind::ScreenVision:
      ws.join<DictationPaneJoin>().attach_screen(ws, cx);
      return ws.activate_window(cx);
  }
}

}  // namespace halvo::workspace
