// The string commands that chrome controls, panels, Quicklinks, key actions and assistive
// technology hand to the workspace. Each first checks that what it addresses is still shown;
// a command that no longer matches is refused with one sentence and changes nothing.

#include <charconv>
#include <filesystem>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ui/retained_state/retained_state.h"
#include "ui/settings/settings_panel.h"
#include "ui/shell_tasks/project_open.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/personal_apps/personal_apps_surface.h"
#include "ui/plugins/native_inventory.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "platform/compositor_window/placement_service.h"
#include "ui/shell_tasks/display_pump.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/retained_hide.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/layout_commands.h"
#include "ui/workspace/workspace_quit.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/workspace/view_source.h"

namespace halvo::workspace {
namespace {

constexpr std::uint8_t kFullsizePresentation = 4;
constexpr std::uint8_t kFocusPresentation = 5;

// Prefixes whose surface is not shown when the command arrives (a shown one was routed above;
// Personal Apps is routed on its own), so each gives its "no longer" sentence.
struct SurfacePrefix {
  std::string_view prefix;
  std::string_view no_longer;
};
constexpr std::array<SurfacePrefix, 2> kSurfacePrefixes = {{
    {"dictation:", "The dictation pane is no longer open."},
    {"notes-gallery:", "The Notes Library is no longer open."},
}};

// The presentation "mode:" asks for, by mode.
std::uint8_t mode_command_presentation(WorkspaceMode mode) {
  switch (mode) {
    case WorkspaceMode::files:
    case WorkspaceMode::terminal:
    case WorkspaceMode::web:
    case WorkspaceMode::chat:
    case WorkspaceMode::plugins:
      return kWorkspacePresentation;
    case WorkspaceMode::system:
    case WorkspaceMode::settings:
      return kExpandedPresentation;
    default:
      return kCommandBarPresentation;
  }
}

}  // namespace

std::uint8_t Workspace::held_presentation(std::uint8_t requested) const {
  if (presentation_ < kWorkspacePresentation) return requested;
  if (chooser_->shown) return presentation_;
  if (!window_geometry_->compositor_places_window()) return requested;
  const bool surface = join_over_view() != nullptr || tool_surface_.has_value();
  if (!surface && presentation_ >= kFullsizePresentation) return presentation_;
  return window_geometry_->compositor_holds_frame() ? presentation_ : requested;
}

void Workspace::switch_mode(WorkspaceMode mode, std::uint8_t requested, glaze::Context<Workspace>& cx) {
  set_mode(mode, held_presentation(requested), cx);
}

std::optional<std::string> Workspace::route_shell_action(std::string_view command, glaze::Context<Workspace>& cx) {
  using Refusal = std::optional<std::string>;
  const auto refuse = [](std::string_view sentence) -> Refusal { return std::string(sentence); };
  if (closing()) return refuse(kPreparingToClose);
  if (auto routed = join<FilesJoin>().route_control(*this, command, cx)) return *routed;

  if (command.starts_with("preview:")) return launcher_preview_->apply_launcher_menu_action(*this, command.substr(8), cx);
  if (command.starts_with("browser:")) return join<BrowserJoin>().command(*this, command.substr(8), cx);
  if (command.starts_with("notes-gallery:")) return join<NotesGalleryJoin>().command(*this, command.substr(14), cx);
  if (auto routed = join<DocumentJoin>().command(*this, command, cx)) return *routed;
  if (command.starts_with("favorites:")) return join<FavoritesJoin>().route(*this, "favorites:", command.substr(10), cx);
  if (command.starts_with("dictation:")) return join<DictationPaneJoin>().action(*this, command.substr(10), cx);
  for (auto& join : joins_)
    for (const ShellCommands& commands : join->commands()) {
      if (!command.starts_with(commands.prefix)) continue;
      if (!join->over_view()) return refuse(commands.no_longer);
      return join->route(*this, commands.prefix, command.substr(commands.prefix.size()), cx);
    }
  for (const SurfacePrefix& entry : kSurfacePrefixes)
    if (command.starts_with(entry.prefix)) return refuse(entry.no_longer);
  if (command.starts_with("sources:")) return join<SourcesJoin>().command(*this, command.substr(8), cx);
  if (command.starts_with("projects:")) return join<ProjectsJoin>().command(*this, command.substr(9), cx);
  if (command.starts_with("plugins:")) return join<PluginsJoin>().command(*this, command.substr(8), cx);

  if (command == "launcher-tray") {
    // Music opens or closes its tray where it is (the player's, or the compact bar's launcher),
    // and the window follows its size.
    if (mode_ == WorkspaceMode::music && music_panel()) return join<MusicJoin>().toggle_tray(*this, cx);
    if (mode_ == WorkspaceMode::files) join<DocumentJoin>().leave_document_preview(*this, kWorkspacePresentation, cx);
    else set_mode(mode_, kWorkspacePresentation, cx);
    return std::nullopt;
  }
  if (command == "chat-expand") {
    // The transcript line of a running dictation belongs to the bar it is written into.
    if (dictation_->dictation && dictation_->dictation->read(cx.app()).is_active()) return refuse("Stop dictation before expanding Messenger.");
    if (mode_ != WorkspaceMode::chat) return refuse(kChatNotActive);
    set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    return std::nullopt;
  }
  if (command == "chat.profile.current") {
    // The chip is drawn over the Chat view only.
    if (mode_ != WorkspaceMode::chat || presentation_ < kWorkspacePresentation) return refuse(kChatNotActive);
    return join<ChatJoin>().open_profile_settings(*this, cx);
  }
  if (command == "field-dictation-stop") {
    dictation_->stop(*this, cx);
    return std::nullopt;
  }
  if (command == "chat-dictation") {
    if (mode_ != WorkspaceMode::chat) return refuse(kChatNotActive);
    if (auto refused = dictation_->start_composer_dictation(*this, WorkspaceMode::chat, cx)) return refuse(*refused);
    return std::nullopt;
  }
  if (command == "search-all" || command == "search-folder") {
    // "search-folder" limits the search to the Files panel's current folder, "search-all"
    // gives the whole catalogue back.
    join<FilesJoin>().set_search_scope(*this, command == "search-folder", cx);
    return std::nullopt;
  }
  if (command.starts_with("catalogue:")) {
    if (mode_ != WorkspaceMode::files) return refuse("Catalogue results are not the active surface.");
    // "catalogue:up", "catalogue:down" and "catalogue:open" act on the shown results; the
    // panel's own action texts ("symbols:", "retry", "open:" with its identities) go to the panel.
    const std::string_view verb = std::string_view(command).substr(10);
    if (verb == "up" || verb == "down" || verb == "open") {
      auto& catalogue = join<CatalogueJoin>();
      const bool done = verb == "up"     ? catalogue.move_selection(*this, -1, cx)
                        : verb == "down" ? catalogue.move_selection(*this, 1, cx)
                                         : catalogue.open_selected(*this, cx);
      if (!done) return refuse(kNotConnected);
      return std::nullopt;
    }
    if (!catalogue_panel()) return refuse(kNotConnected);
    auto handled = catalogue_panel()->update(cx.app(), [&](catalogue::CataloguePanel& p,
                                                          glaze::Context<catalogue::CataloguePanel>& pcx) {
      return p.handle_action(verb, pcx);
    });
    if (!handled) return refuse(handled.error().message);
    return std::nullopt;
  }
  if (command.starts_with("system:")) return join<SystemJoin>().command(*this, std::string_view(command).substr(7), cx);
  if (command == "project-open") {
    if (auto refused = shell_tasks::open_retained_project(display_runtime_)) return refuse(*refused);
    return std::nullopt;
  }

  // A key that is not a mode makes these rows not match; the verbs below are tried next. Files
  // comes back with its results in front, Projects with its own workspace rather than a page the
  // display helper presents.
  if (const bool bar = command.starts_with("compact-mode:"); bar || command.starts_with("mode:")) {
    if (auto mode = WorkspaceMode::from_key(command.substr(bar ? 13 : 5))) {
      if (*mode == WorkspaceMode::files) {
        join<DocumentJoin>().leave_document_preview(*this, bar ? kCommandBarPresentation : held_presentation(kWorkspacePresentation), cx);
        return std::nullopt;
      }
      if (*mode == WorkspaceMode::projects && display_pump_) display_pump_->leave_project_page();
      if (bar) set_mode(*mode, kCommandBarPresentation, cx);
      else switch_mode(*mode, mode_command_presentation(*mode), cx);
      return std::nullopt;
    }
  }

  if (command == "ask-about-view") {
    if (auto refused = ask_about_view(cx)) return refuse(*refused);
    return std::nullopt;
  }
  if (command == "back-to-source") {
    auto refused = back_to_source(cx);
    if (!refused) return std::nullopt;
    // The chat shows why it could not go back, replacing what it showed before.
    join<ChatJoin>().tell(*refused, cx);
    return refuse(*refused);
  }
  if (command == "chat:connectors") {
    // The Chat sidebar's Connectors entry: the Connectors tab of Settings.
    if (const auto& settings = join<SettingsJoin>().settings())
      settings->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
        p.select_section(std::nullopt, pcx);
      });
    set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    return std::nullopt;
  }
  if (command == "settings") {
    open_settings(cx);
    return std::nullopt;
  }
  // The chrome's Settings button shows Settings as it was left, on the page last shown.
  if (command == "surface-settings") {
    set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    return std::nullopt;
  }
  if (command == "chat-settings") {
    // Chat's settings open on the Chat page.
    if (const auto& settings = join<SettingsJoin>().settings())
      settings->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
        p.select_section(ui::settings::Section::chat, pcx);
      });
    set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    return std::nullopt;
  }
  if (command == "fullsize" || command == "focus" || command == "restore-presentation") {
    const bool focus = command == "focus" || (command == "restore-presentation" && presentation_ == kFocusPresentation);
    if (auto refused = toggle_compositor_presentation(focus, cx)) return refuse(*refused);
    return std::nullopt;
  }
  if (command == "window-close") {
    // The × of the Colors viewer and the Multi Tool is their back step; every other × shows the
    // current mode's bar, which also closes any other surface. It never quits: that is Ctrl+Q's
    // and the window manager's Close.
    if (window_close_action(presentation_, join_over_view()) == 1) {
      collapse(cx);
      return std::nullopt;
    }
    set_mode(mode_, kCommandBarPresentation, cx);
    return std::nullopt;
  }
  if (command == "window-minimize") {
    // Under Hyprland the compositor hides the window and reads the result back; its refusal is
    // the answer. Elsewhere, or with nothing for it to hide, the window is minimised, and a
    // note's audio does not play on behind it.
    if (auto requested = compositor_window::request_retained_hide()) {
      if (!*requested) return refuse(requested->error().message);
      await_retained_hide([handle = **requested] { return compositor_window::try_hide_result(handle); }, cx);
      return std::nullopt;
    }
    join<DocumentJoin>().settle_note_audio(cx);
    // A control's press arrives while its window is busy dispatching it: the window is
    // minimised right after.
    if (window_id_)
      cx.app()
          .foreground_executor()
          .spawn([async = cx.app().to_async(), id = *window_id_]() -> glaze::Future<void> {
            (void)async.update_window(id, [](glaze::Window& window, glaze::App&) { window.platform_window().minimize(); });
            co_return;
          })
          .detach();
    return std::nullopt;
  }
  // The Chat toolbar's control names the sidebar's verb "sidebar-toggle"; the bar's and the
  // panels' requests name it "sidebar".
  if (command == "sidebar" || command == "sidebar-toggle") {
    toggle_sidebar(cx);
    return std::nullopt;
  }
  if (command == "footer") {
    toggle_layout(false, cx);
    return std::nullopt;
  }
  if (command == "size") {
    step_size(cx);
    return std::nullopt;
  }
  if (command == "collapse") {
    collapse(cx);
    return std::nullopt;
  }
  if (command == "choose-mode") {
    if (chooser_->shown) {
      chooser_->confirm_mode_chooser(*this, nullptr, cx);
      return std::nullopt;
    }
    // The focus to come back to, when the window is not busy dispatching this very command.
    std::optional<glaze::FocusId> focus;
    if (window_id_) (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) { focus = window.focus_id(); });
    chooser_->open_mode_chooser(*this, focus, cx);
    return std::nullopt;
  }
  if (command == "copy-note") return copy_note(cx);
  if (command == "save" && mode_ != WorkspaceMode::files && mode_ != WorkspaceMode::notes &&
      mode_ != WorkspaceMode::voice)
    return std::nullopt;
  if ((command == "save" && mode_ != WorkspaceMode::files) || command == "capture-start" || command == "capture-finish" ||
      command == "capture-toggle" || command == "capture-dictation" || command == "capture-cleanup")
    return join<CaptureJoin>().command(*this, command, cx);
  if (command == "open-notes-gallery") return join<NotesGalleryJoin>().open(*this, cx);
  if (command == "capture-destination") {
    // The notes folder is set among the documents settings of Settings' first page.
    if (const auto& settings = join<SettingsJoin>().settings())
      settings->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
        p.reset_view(pcx);
      });
    set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    set_notice("Note destination settings are open.", cx);
    return std::nullopt;
  }
  if (command == "capture-reveal") {
    if (mode_ != WorkspaceMode::notes && mode_ != WorkspaceMode::voice) return refuse("No capture surface is open.");
    const auto saved = join<CaptureJoin>().saved_path(cx.app());
    if (!saved) return refuse("This capture has no saved file receipt.");
    cx.app().platform().reveal_path(std::filesystem::path(*saved));
    return std::nullopt;
  }
  if (command == "quit") {
    quitting_->quit(*this, cx);
    return std::nullopt;
  }
  return refuse(kNotConnected);
}

std::uint8_t Workspace::window_close_action(std::uint8_t presentation, const PanelJoin* surface) const {
  if (!surface) return presentation >= kWorkspacePresentation ? 2 : 0;
  return surface == find_join<ColorsJoin>() || surface == find_join<MultiToolJoin>() ? 1 : 0;
}

void Workspace::step_size(glaze::Context<Workspace>& cx) {
  apply_layout_command(state_.layouts, presentation_, mode_, intent::ToggleLayoutSize{});
  set_mode(mode_, kWorkspacePresentation, cx);
}

void Workspace::toggle_sidebar(glaze::Context<Workspace>& cx) { toggle_layout(true, cx); }

std::optional<std::string> Workspace::copy_note(glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::notes && mode_ != WorkspaceMode::voice) return std::nullopt;
  // A draft that dictation is still writing is not copied half-way.
  if (join<CaptureJoin>().recording(cx.app())) return std::string("Stop recording before copying this draft.");
  std::string text(mode_composers[mode_.id()].read(cx.app()).text());
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  cx.app().platform().write_to_clipboard(glaze::ClipboardItem::new_string(std::move(text)));
  return std::nullopt;
}

void Workspace::open_settings(glaze::Context<Workspace>& cx) {
  // Settings opens on its first page, its pending sub-view left.
  if (const auto& settings = join<SettingsJoin>().settings())
    settings->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
      p.reset_view(pcx);
    });
  switch_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
}

}  // namespace halvo::workspace
