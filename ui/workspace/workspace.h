#pragma once
// The root view of the main window. It holds the panels (most through their joins), one composer
// field per mode, the services the interface starts for itself (draft persistence of the
// retained state, the launcher endpoint, the global-shortcut link) and the mode, presentation
// and notices it shows. Construction never fails: a service that cannot start leaves a
// sentence the view shows, and the rest works without it.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/window.h"
#include "ui/folder_prompt/chosen_folder.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/dictation_presentation.h"
#include "ui/workspace/surface_openers.h"
#include "platform/native_insertion/native_insertion.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::input {
class TextInput;
class KeptListeners;
}  // namespace halvo::input

namespace halvo::terminal {
class SavedCommandRuns;
}  // namespace halvo::terminal

namespace halvo::terminal::workspace {
class TerminalWorkspace;
}  // namespace halvo::terminal::workspace

namespace halvo::quicklinks {
struct SnippetSourceOwner;
}  // namespace halvo::quicklinks

namespace halvo::catalogue {
class CataloguePanel;
}  // namespace halvo::catalogue

namespace halvo::ui::native_page {
struct NativePageReport;
}  // namespace halvo::ui::native_page

namespace halvo::user_catalogues {
class UserCatalogueStore;
}  // namespace halvo::user_catalogues

namespace halvo::display_runtime {
class DisplayRuntime;
}  // namespace halvo::display_runtime

namespace halvo::launcher_control {
class Endpoint;
}  // namespace halvo::launcher_control

namespace halvo::shell_tasks {
class DisplayPump;
class RuntimeLink;
}  // namespace halvo::shell_tasks

namespace halvo::records {
struct Preferences;
}  // namespace halvo::records

namespace halvo::retained {
struct RetainedState;
struct ConversationsState;
struct BrowserState;
struct FilesPreferences;
struct SearchState;
struct CaptureState;
}  // namespace halvo::retained

namespace halvo::persistence {
template <class T>
class WorkerHandle;
}  // namespace halvo::persistence

namespace halvo::settings_account {
struct AccountBinding;
}  // namespace halvo::settings_account

namespace halvo::records::projects {
struct Binding;
}  // namespace halvo::records::projects

namespace halvo::projects {
using records::projects::Binding;
}  // namespace halvo::projects

namespace halvo::ui::personal_apps {
struct AccountLink;
}  // namespace halvo::ui::personal_apps

namespace halvo::ui::cubbo {
class CubboRegistry;
}  // namespace halvo::ui::cubbo

namespace halvo::workspace_view {
class AppearancePush;
class ContourRefusalOnce;
class AccessibilityWake;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

// What the start routine hands over (workspace_start.h).
struct WorkspaceStart;
// What the current view shows (view_source.h).
struct ViewContents;
struct ReceiptCells;
class CatalogueServices;
// The account the native services are bound to (native_services.h).
struct NativeServiceAccount;
// What the account hand-over last gave the panels (account_propagation.h).
struct AccountPropagation;
// The shared composer's dictation (composer_dictation.h).
struct ComposerDictation;

inline constexpr std::string_view kLauncherUnavailable = "Retained directory control is unavailable: ";
inline constexpr std::string_view kDraftStorageUnavailable = "Draft storage unavailable: ";
inline constexpr std::string_view kDraftSaveFailed = "Draft save failed: ";
// How long after an edit its draft save runs; edits made meanwhile join that save.
inline constexpr auto kDraftSaveDelay = std::chrono::milliseconds(120);
inline constexpr auto kDraftSaveNowWait = std::chrono::seconds(2);
inline constexpr std::string_view kInvalidApplicationId = "The application identifier is invalid.";
inline constexpr std::size_t kApplicationIdBytes = 255;
// How long a started launcher is waited for in the background so it does not linger unreaped.
inline constexpr auto kLauncherReapDeadline = std::chrono::seconds(60);
inline constexpr std::string_view kPreparingToClose = "The workspace is preparing to close.";
inline constexpr std::string_view kNotConnected = "This shell action is not connected to a controller.";
inline constexpr std::string_view kChatNotActive = "Chat is not the active bar.";
inline constexpr std::string_view kFullsizeNeedsHyprland = "Compositor fullsize requires native Wayland on Hyprland.";
inline constexpr std::string_view kFocusNeedsHyprland = "Focus requires native Wayland on Hyprland.";

// Control+C or Alt+C alone (not both, no shift, platform or function key).
bool is_cancel_keystroke(const glaze::Keystroke& keystroke);

}  // namespace halvo::workspace

namespace halvo::ui::music {
class MusicPanel;
}  // namespace halvo::ui::music

namespace halvo::system {
struct EvidenceSource;
}  // namespace halvo::system

namespace halvo::capture {
enum class DraftKind : std::uint8_t;
}  // namespace halvo::capture

namespace halvo::editor {
class Editor;
struct EditorChanged;
}  // namespace halvo::editor

namespace halvo::workspace {

class Workspace;
struct LauncherPreviewState;
class WorkspaceAccessibility;
class WorkspaceQuitting;
struct WorkspaceHotkeys;
enum class GlobalHotkeyState : std::uint8_t;
struct ModeChooserState;
class WorkspaceWindowGeometry;

// The project page the display pump mirrors the helper's view into (workspace.cpp).
class WorkspacePageHost;


using TerminalWorkspace = terminal::workspace::TerminalWorkspace;

using DraftWorker = persistence::WorkerHandle<retained::RetainedState>;

class Workspace {
 public:
  static Workspace create(WorkspaceStart start, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Out of line: the members held by pointer are complete only where the workspace is made.
  // Moving keeps the retained state where it is, so the workspace's reference to it stays good;
  // a reference cannot be rebound, so a workspace is never assigned over.
  Workspace(Workspace&&);
  Workspace& operator=(Workspace&&) = delete;
  ~Workspace();

  glaze::AnyElement render(glaze::Window& window, glaze::Context<Workspace>& cx);
  // What the root render draws from this frame, and how its controls reach the workspace.
  workspace_view::ViewState view_state(glaze::Window& window, glaze::Context<Workspace>& cx) const;
  workspace_view::ViewHooks view_hooks(glaze::Context<Workspace>& cx) const;
  // The appearance pair in effect: the dark palette until the Settings panel applies the
  // `appearance` preference; "system" follows the desktop's light or dark appearance.
  theme::Appearance appearance() const { return appearance_; }
  // The preferences the Settings panel last applied (none before its load ended).
  const std::optional<records::Preferences>& preferences() const;
  // The window's semantic capture: the chrome, the composers and the terminal draw into it.
  const semantic::SemanticSceneHandle& semantic_scene() const { return semantic_scene_; }
  // The window to assistive technology (workspace_accessibility.h).
  WorkspaceAccessibility& accessibility() const { return *accessibility_; }
  // The state receipt: written when HALVO_GLAZE_STATE_RECEIPT names a path. `always` exports
  // even when nothing changed since the last export (the ExportState action).
  void export_state(glaze::Window& window, glaze::Context<Workspace>& cx, bool always = true);
  // The receipt follows what assistive technology can observe: exported again only when it
  // differs from the one written last.
  void refresh_state_receipt(glaze::Window& window, glaze::Context<Workspace>& cx) { export_state(window, cx, false); }
  // The window's size and placement (workspace_window_geometry.h).
  WorkspaceWindowGeometry& window_geometry() const { return *window_geometry_; }
  // The root element tracks this handle, so the workspace's key bindings apply anywhere in it.
  const glaze::FocusHandle& focus_handle() const { return *focus_handle_; }

  // The window whose key or action is being handled (none between events): a focus moved
  // meanwhile moves in it at once, so the keys that follow in the same batch reach the new field.
  void set_acting_window(glaze::Window* window) { acting_window_ = window; }

  WorkspaceMode mode() const { return mode_; }
  std::uint8_t presentation() const { return presentation_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // Service and recovery sentences kept since construction, in the order they arose.
  const std::vector<std::string>& service_notices() const { return service_notices_; }  // kept for tests, which read it through the workspace
  bool draft_storage_open() const;
  bool launcher_serving() const { return launcher_endpoint != nullptr; }
  // The file catalogue the catalogue's join opened; none when it could not open (the reason is
  // among the service notices).
  CatalogueServices* catalogue_services() const;
  // Why the file catalogue is not running; empty while it runs.
  const std::string& catalogue_failure() const;
  const std::optional<glaze::Entity<ui::music::MusicPanel>>& music_panel() const;
  // The global hotkeys: the shortcut service's link, the table handed to it and their dispatch
  // (workspace_hotkeys.h).
  WorkspaceHotkeys& hotkeys() const { return *hotkeys_; }
  // One pass of the workspace tick: false when the tick ends (the workspace is quitting).
  bool tick(glaze::Context<Workspace>& cx);
  // One display pump pass: the helper's receipts and its current view, mirrored.
  void pump_display(glaze::Context<Workspace>& cx);
  // The project page's status changes go back to the display helper for the view it presents.
  void on_native_page_report(const ui::native_page::NativePageReport& report, glaze::Context<Workspace>& cx);
  // True while Projects mode shows the display helper's page.
  bool project_page() const;
  bool display_runtime_started() const { return display_runtime_ != nullptr; }  // kept for tests, which read it through the workspace
  // The catalogue panel and the user's saved catalogues (joins/catalogue.h).
  const std::optional<glaze::Entity<catalogue::CataloguePanel>>& catalogue_panel() const;
  // A service or recovery sentence among those kept since construction.
  void add_service_notice(std::string text) { service_notices_.push_back(std::move(text)); }
  const glaze::Entity<input::TextInput>& composer(WorkspaceMode mode) const { return mode_composers[mode.id()]; }

  // The terminal's tabs, groups and panes, each pane over its own terminal session (the
  // Terminal join's).
  const std::optional<glaze::Entity<TerminalWorkspace>>& terminal_workspace() const;

  // The one mode switch: counts the switch and shows `mode` in `presentation`, adjusted for
  // the modes that cannot show in it, with the mode's composer focused.
  void set_mode(WorkspaceMode mode, std::uint8_t presentation, glaze::Context<Workspace>& cx);
  // `set_mode` of `mode` in the held presentation, else in `requested` (shell_router.cpp).
  void switch_mode(WorkspaceMode mode, std::uint8_t requested, glaze::Context<Workspace>& cx);
  // Shared with owners outside the workspace; only grows.
  const std::shared_ptr<std::atomic<std::uint64_t>>& mode_switch_count() const { return mode_switch_count_; }  // kept for tests, which read it through the workspace
  // Enter in the composer of `mode` (bound to `scope`, a conversation for Chat): refused while
  // the conversation, session or tab it was typed for is no longer the current one.
  void submit_from(WorkspaceMode mode, const std::string& scope, std::string text, glaze::Context<Workspace>& cx);
  // The composer of `mode` bound to `scope` still speaks for the shown destination: the
  // workspace is not closing, `mode` is shown, and a Chat scope is the selected conversation.
  bool route_current(WorkspaceMode mode, const std::string& scope, const glaze::App& app) const;
  // The submission itself: a mode command, a refusal that keeps the draft, text handed to the
  // mode's destination, or text staged in another destination's composer.
  // `selection`: the tab or session the text was captured for, checked again here when given.
  void submit_composer(WorkspaceMode mode, std::string text, std::optional<std::string> selection,
                       glaze::Context<Workspace>& cx);
  void submit_composer(WorkspaceMode mode, std::string text, glaze::Context<Workspace>& cx) {
    submit_composer(mode, std::move(text), std::nullopt, cx);
  }
  // The Web tab the composer's text was first typed for; none before any text.
  std::optional<std::string> composer_selection(WorkspaceMode mode) const {
    auto found = composer_selections_.find(mode.id());
    if (found == composer_selections_.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }
  // The destination `mode` names now: the Chat account and selected conversation, the focused
  // Terminal session, the selected Web tab.
  ComposerTarget composer_target(WorkspaceMode mode, glaze::App& app) const;
  // Stages routed text in the destination's composer and shows it there, provided `target` is
  // still what the destination names; every refusal keeps both drafts and is the notice.
  void route_text_to_editor(const ComposerTarget& target, std::string text, glaze::Context<Workspace>& cx);
  // A Notes (`voice` false) or Voice capture draft was changed: the first change with text
  // records when it was captured, and every one makes it no longer the saved file's.
  void ensure_draft_label(bool voice);
  // The editor a note (Notes) or a transcript (Voice) is written in, in the expanded view of its
  // mode. It shows the mode's capture draft, which the mode's composer in the bar edits too.
  const glaze::Entity<editor::Editor>& capture_editor(capture::DraftKind kind) const;
  // Each editor's edits: new text goes into its mode's draft, and the draft stays recoverable.
  void on_notes_editor_changed(const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  void on_voice_editor_changed(const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  // Text the workspace placed in a capture draft (dictated, recovered, routed, emptied by a Save)
  // is shown where the draft is edited: its editor and its mode's composer, each only when it
  // holds something else.
  void show_capture_text(capture::DraftKind kind, std::string_view text, glaze::Context<Workspace>& cx);
  // A composer field for `mode`, bound to `scope` (a conversation for Chat): its Enter submits
  // from there and its edits write that destination's draft.
  glaze::Entity<input::TextInput> build_composer(WorkspaceMode mode, std::string scope, glaze::Context<Workspace>& cx);
  // `field`, a composer of `mode`, takes the text of the mode's retained draft when it differs.
  void sync_composer_from_draft(WorkspaceMode mode, glaze::Entity<input::TextInput>& field, glaze::Context<Workspace>& cx);
  // Replaces the draft of the composer `target` names with `text`, selected from `anchor` to
  // `head` (byte offsets), through the routing an edit takes; false when the routing kept the
  // draft (its refusal is the notice). Setting the current composer's draft clears the notice.
  bool set_composer_draft(const ComposerTarget& target, std::string_view text, std::size_t anchor, std::size_t head,
                          glaze::Context<Workspace>& cx);
  // `field`, the composer built for `target`, becomes its mode's composer and `target` the mode's
  // route; the focus follows when the old field held it.
  void replace_composer(const ComposerTarget& target, glaze::Entity<input::TextInput> field, glaze::Context<Workspace>& cx);
  // The destination the mode's composer was last bound to: its mode alone (no scope) until a
  // destination of the mode is bound.
  ComposerTarget mode_route(WorkspaceMode mode) const;
  // Records `target` as its mode's route, for a composer already in place.
  void set_mode_route(const ComposerTarget& target) { mode_routes.insert_or_assign(target.mode.id(), target); }
  // The retained state as the workspace holds it now (the joins read what they were given at start).
  const retained::RetainedState& retained_state() const { return state_; }
  // The retained drafts of Chat's conversations and of its new-conversation entry.
  retained::ConversationsState& retained_conversations();
  // The retained browser record, which the Browser panel's changes replace.
  retained::BrowserState& retained_browser();
  // The composer of `mode` no longer speaks for the tab its text was typed for.
  void forget_composer_selection(WorkspaceMode mode) { composer_selections_.erase(mode.id()); }
  // The Files panel's folder, favourites and sorts, mirrored by its join for the next start.
  retained::FilesPreferences& retained_files();
  // The search mode's retained record, which the Files panel's filter and the results list keep.
  retained::SearchState& retained_search();
  // One string command from a control, panel, key action or assistive technology: run, or
  // refused with the one sentence returned (the workspace is then unchanged).
  std::optional<std::string> route_shell_action(std::string_view command, glaze::Context<Workspace>& cx);
  // The composer bar is hidden (the view draws no composer).
  bool bar_hidden() const { return bar_hidden_; }

  // The selections the mode table reads (`state::destination_for_mode`), as the panels hold
  // them now: the focused terminal pane, the selected tab and conversation, the Chat namespace.
  DomainState destination_view(glaze::App& app) const;
  // What the composer of `mode` edits now: the mode table's destination, resolved by the join
  // that keeps it; none for a mode whose composer keeps no text of its own.
  std::optional<ComposerDestination> composer_destination(WorkspaceMode mode, glaze::App& app);
  // Where the retained record keeps the composer's typing for `destination`; none for Chat's.
  Draft* retained_draft(const DraftDestination& destination);
  // The retained draft the composer of `mode` writes through on every change; none for a mode
  // whose text is not kept (Chat keeps its drafts per conversation).
  Draft* composer_draft(WorkspaceMode mode);
  // The shared composer's dictation and its entry points (composer_dictation.h).
  ComposerDictation& composer_dictation() const { return *dictation_; }

  // Starts the desktop application `id` through gtk-launch without waiting for it; an id that
  // could be taken for an option or holds anything but letters, digits, "-", "." and "_" is refused.
  void launch_app(std::string_view id, glaze::Context<Workspace>& cx);
  // As `launch_app`, with the failure returned instead of shown.
  std::optional<std::string> start_application(std::string_view id, glaze::Context<Workspace>& cx);

  // The cancel key (Control+C, Alt+C) after the key bindings had their turn: passes to the
  // terminal when the focus is inside it, else clears the composer that holds text, else
  // dismisses the window. True when the key stops here.
  bool cancel_key(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::Context<Workspace>& cx);
  // One step back: an expanded presentation returns to the bar; in the bar a composer with text
  // is emptied, an empty one dismisses the window.
  void collapse(glaze::Context<Workspace>& cx);
  // The Dismiss action: the first of the document view, a note command's return, the music
  // bar's tray or text, the open dictation pane, the player's back step; else the window goes.
  void dismiss(glaze::Context<Workspace>& cx);
  // Hides the window through the platform (the Linux back ends do not act on it).
  void hide_window(glaze::Context<Workspace>& cx);

  // The mode chooser (mode_chooser_state.h). The window-wide root listeners (the back step, the
  // window move, the modes menu) reach the shell through `root_shell` (root_shell.h).
  ModeChooserState& mode_chooser() const { return *chooser_; }
  bool mode_chooser_open() const;
  // The launcher preview under the composer (launcher_menu.h); open while it shows.
  LauncherPreviewState& launcher_preview() const { return *launcher_preview_; }
  // Settings on its first page, in the held presentation or expanded.
  void open_settings(glaze::Context<Workspace>& cx);
  // What the window's × does for `presentation` with `surface` shown over it (none: no
  // surface): 1 steps back (the Colors viewer and the Multi Tool), 2 leaves a work
  // presentation for the bar, 0 shows the bar.
  std::uint8_t window_close_action(std::uint8_t presentation, const PanelJoin* surface) const;
  // The "size" verb: the mode's layout size steps, shown in the workspace presentation.
  void step_size(glaze::Context<Workspace>& cx);
  void toggle_sidebar(glaze::Context<Workspace>& cx);
  // The "copy-note" verb: the Notes or Voice draft to the clipboard; a refusal while recording.
  std::optional<std::string> copy_note(glaze::Context<Workspace>& cx);
  // The "fullsize" and "focus" verbs: the compositor's maximised and fullscreen presentations,
  // only where the compositor places the window; else the refusal sentence.
  std::optional<std::string> toggle_compositor_presentation(bool focus, glaze::Context<Workspace>& cx);
  // "Ask about this view": the current view's source attached to a new Chat conversation, and
  // the view remembered for "back-to-source". Both answer nothing or the refusal sentence.
  std::optional<std::string> ask_about_view(glaze::Context<Workspace>& cx);
  std::optional<std::string> back_to_source(glaze::Context<Workspace>& cx);
  ViewContents view_contents(glaze::App& app) const;

  // The window's activation changed: the account state is handed out again when it became
  // active, the external focus target is refreshed when it became inactive, and the window's
  // focus state goes to assistive technology (a failure becomes the notice).
  void window_activation_changed(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The account hand-over to the panels (account_propagation.h).
  AccountPropagation& accounts() const { return *accounts_; }

  // The other application that held the focus when the window last lost it: its process and
  // that process's start value.
  struct ExternalFocusTarget {
    bool present = false;
    double start = 0;
    std::int32_t pid = 0;
  };
  ExternalFocusTarget external_focus_target() const;
  // The desktop's focused external window, verified, or none; replaceable for tests.
  using FocusedWindowQuery = std::function<std::optional<linux_voice::RememberedTarget>()>;
  void set_focused_window_query(FocusedWindowQuery query) { focused_window_query_ = std::move(query); }  // kept for tests: a stand-in in place of the desktop's



  // The preferences Settings applied (joins/settings.cpp).
  void apply_saved_preferences(const records::Preferences& preferences, glaze::Context<Workspace>& cx);
  // The appearance pair from the `appearance` preference (the default "system" before the
  // preferences are loaded) and the desktop's appearance; the window's appearance changes
  // resolve it again (system_appearance.cpp).
  void resolve_appearance_now(glaze::WindowAppearance system, glaze::Context<Workspace>& cx);
  void follow_system_appearance(glaze::Window& window, glaze::Context<Workspace>& cx);
  // Applies, once, how the workspace was presented when the dictation pane opened.
  void return_from_dictation(glaze::Window& window, glaze::Context<Workspace>& cx);
  // How the workspace is presented now (mode, chrome, document view, surface, focus, window
  // bounds): what the dictation pane and a note command record to come back to.
  DictationPresentation current_presentation(glaze::Context<Workspace>& cx);
  // A note command's way back: the recorded document view, mode and chrome, and the window's
  // placement; the surface, focus and activation are the dictation restore's alone.
  void restore_note_presentation(const DictationPresentation& saved, glaze::Context<Workspace>& cx);
  // Closes any surface over the view and any built-in view, as a mode switch does.
  void close_surfaces(glaze::Context<Workspace>& cx);
  // The native commands panel's control, which its join sets; until then its hotkey actions do nothing.
  void set_native_commands(std::shared_ptr<NativeCommandsControl> control) { native_commands_ = std::move(control); }
  // Records the application that holds the focus as Window Commands' target; every tool surface
  // opens after it, while that application still has the focus.
  void capture_window_target(glaze::Context<Workspace>& cx);

  // ---- the panel joins (panel_join.h): each panel's part of the workspace, walked for every
  // concern in the order of `make_panel_joins`.
  const std::vector<std::unique_ptr<PanelJoin>>& panel_joins() const { return joins_; }
  // The join of type `J`; every workspace holds one of each.
  template <typename J>
  J& join() const {
    if (auto* found = find_join<J>()) return *found;
    std::abort();
  }
  // The same, or none while the joins are not made yet.
  template <class J>
  J* find_join() const {
    for (const auto& j : joins_)
      if (auto* found = dynamic_cast<J*>(j.get())) return found;
    return nullptr;
  }
  // The join shown over the current view, if any.
  PanelJoin* join_over_view() const;
  // The view a control of it may act on: the presentation and mode shown, none while a surface
  // is open over it, the mode chooser is open or the workspace is quitting.
  std::optional<SurfaceReturn> effective_presentation() const;
  // The view the open surface (or built-in tool) closes back to; none while none is open.
  std::optional<SurfaceReturn> surface_return() const;
  // Where a surface opened now comes back to: the open surface's own return, else the view shown.
  SurfaceReturn return_target() const { return surface_return().value_or(SurfaceReturn{mode_, presentation_}); }
  // The current mode's panel, drawn by the join whose mode it is; none when no join has it.
  std::optional<SurfaceDraw> render_mode_join(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The cancel key for the join shown over the view: true when it stopped there.
  bool joins_cancel_key(glaze::Context<Workspace>& cx);
  // The back step for the join shown over the view: true when it closed back.
  bool joins_step_back(glaze::Context<Workspace>& cx);
  // Subscriptions a join makes live as long as the workspace.
  void keep_subscription(glaze::Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }
  const std::string& state_directory() const { return state_directory_; }
  // The workspace's window, once it has one.
  const std::optional<glaze::WindowId>& window_id() const { return window_id_; }
  // The account link the native services are bound to; none while signed out.
  const std::optional<ui::personal_apps::AccountLink>& service_link() const;
  // The account the native services are bound to; none while signed out.
  const std::optional<halvo::projects::Binding>& service_binding() const;
  // Moves the keyboard focus to `focus`, after the current dispatch when the window is busy.
  void move_focus(glaze::FocusId focus, glaze::Context<Workspace>& cx);
  // Reviewed System evidence attached to a new Chat draft, its question in the draft's composer;
  // the refusal, or none (ask_about_view.cpp).
  std::optional<std::string> open_system_evidence(const system::EvidenceSource& source, const std::string& evidence,
                                                  glaze::Context<Workspace>& cx);
  // The window an action runs in, while one runs.
  glaze::Window* acting_window() const { return acting_window_; }
  // Activates the application and the window, and redraws.
  void activate_window(glaze::Context<Workspace>& cx);
  // Asks the desktop for one folder; `chosen` gets the prompt's answer on the workspace while
  // it is still there. The task is the caller's to keep.
  using FolderChosen =
      std::function<void(Workspace&, const ui::folder_prompt::PromptAnswer&, glaze::Context<Workspace>&)>;
  glaze::Task<void> ask_for_folder(std::string prompt, FolderChosen chosen, glaze::Context<Workspace>& cx);
  // Moves the keyboard focus to the current mode's composer, after the current dispatch when
  // the window is busy.
  void focus_composer(glaze::Context<Workspace>& cx);
  // The user's saved commands, quicklinks and registries, and the owner of the approved snippet
  // sources a quicklink template may reach (none without the live catalogue).
  const std::shared_ptr<user_catalogues::UserCatalogueStore>& user_catalogues() const;
  std::shared_ptr<const quicklinks::SnippetSourceOwner> snippet_owner() const;
  // Text handed to the destination of `mode`, as Enter in its composer hands it.
  void hand_over(WorkspaceMode mode, std::string text, glaze::Context<Workspace>& cx);
  // The window takes the size of the current mode and presentation (the bar is small, the
  // work presentation large), or of the surface shown over them.
  void fit_window(glaze::Context<Workspace>& cx);

  // ---- the retained records the capture shares with the Notes and Voice composers
  // (joins/capture.h): the draft of `kind`, the mode a recording was started in, and a write of
  // the retained state the capture must see durable before it goes on.
  retained::CaptureState& capture_draft(capture::DraftKind kind);
  void set_recording_mode(WorkspaceMode mode);
  // The draft worker; none without draft storage.
  DraftWorker* draft_worker();
  // The retained state as a write outside the save passes hands it over, the document's records
  // brought in first.
  const retained::RetainedState& state_for_write();
  // Such a write carried every edit made so far: the pending save pass has nothing left to do.
  void mark_drafts_submitted() { draft_save_pending_ = false; }


  void set_notice(std::string text, glaze::Context<Workspace>& cx);
  // The notice, changed without notifying (the caller notifies once for several changes).
  void replace_notice(std::optional<std::string> text) { notice_ = std::move(text); }
  void clear_notice(glaze::Context<Workspace>& cx);
  void toggle_bar(glaze::Context<Workspace>& cx);
  void show_bar(glaze::Window* window, glaze::Context<Workspace>& cx);
  // Every edit of a draft the retained state records calls this: one save pass runs 120 ms
  // after the first unsaved edit (later ones join it). Without draft storage it does nothing.
  void schedule_draft_save(glaze::Context<Workspace>& cx);
  // Keeps `text` in the private recovery under `key` (a destination's identity as JSON), for a
  // draft that could not be placed where it was meant to go.
  void retain_in_recovery(const std::string& key, const std::string& text, glaze::Context<Workspace>& cx);
  bool draft_save_pending() const { return draft_save_pending_; }
  // The save pass: the retained state goes to the draft worker, and the worker's refusal or
  // newest rejection since the last pass becomes the notice. False without draft storage.
  // Parts of the state that a panel keeps itself are taken from it first, through `app`.
  bool save_drafts(glaze::Context<Workspace>& cx);
  // The drafts (the terminal's among them) written before the caller goes on: a pass submitted
  // now and waited for, at most kDraftSaveNowWait; the sentence of its failure, if any.
  std::optional<std::string> save_drafts_now(glaze::Context<Workspace>& cx);
  // An empty text given to `show_notice` clears the notice the pass showed before.
  bool run_save_pass(glaze::App& app, const std::function<void(std::string)>& show_notice);
  // The quit (workspace_quit.h).
  WorkspaceQuitting& quitting() const { return *quitting_; }
  // From the quit commit until the shutdown is abandoned or the application ends.
  bool closing() const;
  // The quicklink prompt as its Cancel control's click reads it (joins/quicklink.h): the
  // shown prompt's generation, whether its launch awaits the desktop, and abandoning it.
  std::optional<std::uint64_t> pending_quicklink_generation(const glaze::App& app) const;
  bool quicklink_launch_awaiting(const glaze::App& app) const;
  void abandon_quicklink_prompt(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The account the native services belong to (native_services.cpp), read again from Settings'
  // connection by `sync_native_services`.
  void sync_native_services(glaze::Context<Workspace>& cx);
  void apply_service_binding(std::optional<halvo::projects::Binding> candidate,
                             std::optional<ui::personal_apps::AccountLink> link, glaze::Context<Workspace>& cx);
  // An account hand-over that found nothing changed: the services stay bound to the account
  // they have, and only what has lapsed under it is taken up again (an owner that is not open,
  // an authority not held, an account origin no longer accepted). Nothing is read from disk.
  void refresh_service_ownership(glaze::Context<Workspace>& cx);
  // The micro-VM receipts' directory and account, rebound with the services.
  const ui::cubbo::CubboRegistry& cubbo_registry() const;  // kept for tests, which read it through the workspace
  // The one way panels ask for another view (destinations_join.cpp): a mode, a Settings
  // section or a built-in surface, by its destination number; the refusal is the caller's to show.
  std::optional<std::string> open_destination(std::uint8_t destination, glaze::Context<Workspace>& cx);
  // The built-in view of `destination` takes the Plugins mode's place (tool_surface.h); its Back
  // leaves for the view the chain of built-in views was entered from.
  void show_tool_surface(std::uint8_t destination, glaze::Context<Workspace>& cx);
  // The modes the bar cycles through (joins/settings.cpp): the preferences' shown bars, Chat
  // only while the workspace holds a Chat panel, the files mode when nothing is left.
  std::vector<WorkspaceMode> bar_cycle_modes() const;
  // The modes of the favourites bar order in force, as mode codes: the head of the mode pods'
  // order (joins/settings.cpp).
  std::vector<std::uint8_t> mode_list() const;
  void leave_tool_surface(glaze::Context<Workspace>& cx);
  // Back to the view the shown surface was opened over, or to `fallback` when it keeps none;
  // the surface closes.
  void apply_pending_mode(SurfaceReturn fallback, glaze::Context<Workspace>& cx);
  std::optional<std::uint8_t> tool_surface() const { return tool_surface_; }
  SurfaceReturn tool_surface_return() const { return tool_surface_return_; }

 private:
  // The tick task: a pass, then the pause it chose or a wake-up of the shortcut service.
  static glaze::Future<void> workspace_tick(glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app,
                                            glaze::BackgroundExecutor background, workspace_view::AccessibilityWake wake);
  // The shortcut service's wake hook (called on its thread): ends the tick's pause.
  static void wake_tick(const workspace_view::AccessibilityWake& wake);
  // The launcher preview reads and moves the mode, the chooser and the composers as the
  // workspace's own members do.
  friend struct LauncherPreviewState;
  // The quit's services are the workspace's drafts, notice and panels.
  friend class WorkspaceQuitting;
  // The dictation places its words in the drafts, composers and panels as the workspace does.
  friend struct ComposerDictation;
  // The root listeners' footer toggle is the workspace's own layout toggle.
  friend class WorkspaceRootShell;
  // The hotkey actions open the modes, surfaces and panes as the workspace's own members do.
  friend struct WorkspaceHotkeys;
  // The sizing view reads the mode, the notice, the joins and the launcher preview.
  friend class WorkspaceWindowGeometry;
  Workspace();
  void toggle_layout(bool sidebar, glaze::Context<Workspace>& cx);
  bool window_active(glaze::App& app) const;
  // A native move or resize of the window is in progress: hotkeys that move the window or its
  // bar wait for it.
  bool native_interaction_blocks(glaze::Context<Workspace>& cx);
  void open_mode_from_launcher(WorkspaceMode mode, glaze::Context<Workspace>& cx);
  // A work presentation that the chooser or the compositor holds stays as it is across a mode
  // switch asked for by a mode command or the launcher; otherwise the switch shows `requested`.
  // The compositor holds Fullsize and Focus while no surface is open, and any presentation
  // whose window its last verified placement found it holding (tiled, maximised or fullscreen).
  std::uint8_t held_presentation(std::uint8_t requested) const;
  void summon_command_bar(glaze::Context<Workspace>& cx);
  void dock_music(std::uint8_t corner, glaze::Context<Workspace>& cx);
  // A window command for the workspace's own window (centring and moving it).
  void own_window_command(std::uint32_t id, glaze::Context<Workspace>& cx);
  void store_composer_draft(WorkspaceMode mode, const std::string& scope, const std::string& text,
                            glaze::Context<Workspace>& cx);
  void activate_mode(WorkspaceMode mode, std::uint8_t presentation, glaze::Context<Workspace>& cx);
  // Closes the document shown over Search; false when none is shown.
  bool close_document_and_return(glaze::Context<Workspace>& cx);
  // The Search document view's Escape: the document closes, else a note's command goes back to
  // its note; false when neither applied.
  bool dismiss_search_document(glaze::Context<Workspace>& cx);
  // The window goes away with what belongs to it: an open commands or Multi Tool surface, the
  // tab list, a note's audio, a dictation recording into it and the mode chooser; the drafts
  // are saved after the pause.
  void dismiss_window(glaze::Context<Workspace>& cx);
  // catalogue::Open from an empty Search bar opens the files workspace; false when not handled.
  bool open_files_from_bar(glaze::Context<Workspace>& cx);
  // file_finder::Filter in files mode: the files composer takes the focus (the footer command
  // first, in an expanded presentation showing its footer); false in other modes.
  bool focus_files_filter(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The content of a mode whose panel is not there (yet): the sentence that says why, below the
  // mode's composer when the view draws it nowhere else.
  // In the Plugins mode it offers the entries that have an owner, run through `run_verb`.
  glaze::AnyElement render_absent_panel(std::optional<glaze::AnyElement> composer, const glaze::App& app,
                                        std::function<void(const std::string&, glaze::App&)> run_verb = {}) const;
  // The composer of `mode` gets its identity in the window's semantic capture and the mode's title.
  void bind_composer_semantics(WorkspaceMode mode, glaze::Entity<input::TextInput>& field, glaze::Context<Workspace>& cx);
  // The Notes and Voice editors, made with the workspace over the restored drafts, named for
  // assistive technology and listened to.
  void make_capture_editors(glaze::Context<Workspace>& cx);
  void capture_editor_changed(capture::DraftKind kind, const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  // `text` replaces the capture editor's, the caret where the draft holding it has its selection.
  void show_in_capture_editor(capture::DraftKind kind, std::string_view text, glaze::Context<Workspace>& cx);
  // The editor of the Notes or Voice view shown in full, which takes the keys there; none in
  // other modes and in the bar.
  std::optional<glaze::FocusId> capture_editor_keys(const glaze::App& app) const;
  // Pushes the appearance pair to the panels and composers on the first frame and on a change.
  void push_appearance(glaze::Context<Workspace>& cx);
  // The frame preparation's contour step: a refusal of the last frame becomes the notice once.
  void show_contour_refusal(const glaze::Window& window);
  // Text placed in a destination's draft goes where that mode's panel reads it too (the
  // catalogue's query, the music search), and a capture draft counts as changed.
  void place_in_panel(WorkspaceMode mode, const std::string& text, glaze::Context<Workspace>& cx);
  // Stages routed text in its destination: none, or the refusal, with both drafts kept.
  std::optional<std::string> stage_routed_text(const ComposerTarget& target, const std::string& text,
                                               glaze::Context<Workspace>& cx);


  WorkspaceMode mode_ = WorkspaceMode::files;
  std::uint8_t presentation_ = 0;
  std::uint8_t previous_presentation_ = 0;
  std::optional<std::uint8_t> pre_focus_presentation_;  // restored when Focus ends
  // Where the last "ask-about-view" came from: the source's key, and the mode and presentation.
  struct SourceReturn {
    std::string key;
    WorkspaceMode mode = WorkspaceMode::files;
    std::uint8_t presentation = 0;
    // The Chat account and conversation the source went to, and where the keys were in the view.
    std::string chat;
    std::optional<glaze::FocusId> focus;
  };
  std::optional<SourceReturn> source_return_;
  // The launcher preview (launcher_menu.h); made with the workspace.
  std::shared_ptr<LauncherPreviewState> launcher_preview_;
  // Each mode's composer now, by mode id: a Chat conversation's field is swapped in when it is
  // selected (the fields themselves are kept by the joins whose destinations they serve).
  std::vector<glaze::Entity<input::TextInput>> mode_composers;
  // By mode id, the destination each mode's composer was last bound to (see `mode_route`).
  std::map<std::uint8_t, ComposerTarget> mode_routes;
  std::vector<glaze::Subscription> subscriptions_;
  std::vector<std::unique_ptr<PanelJoin>> joins_;
  // The note editor of the Notes mode and the transcript editor of the Voice mode.
  std::optional<glaze::Entity<editor::Editor>> notes_editor;
  std::optional<glaze::Entity<editor::Editor>> voice_editor;
  // The edit revision and selection each editor last reported (Notes, then Voice).
  struct EditorCopy {
    std::uint64_t revision = 0;
    std::size_t anchor = 0;
    std::size_t head = 0;
  };
  std::array<EditorCopy, 2> editor_copies_{};
  std::unique_ptr<ComposerDictation> dictation_;
  std::string state_directory_;
  // Tasks of the workspace; dropping the workspace cancels them.
  std::vector<glaze::Task<void>> tasks_;
  // The Web tab each composer's text was typed for (by mode id); none while the composer is empty.
  std::map<std::uint8_t, std::string> composer_selections_;
  std::optional<glaze::WindowId> window_id_;
  glaze::Window* acting_window_ = nullptr;
  // Counts focus moves: a move put off while the window was busy is dropped when a later one
  // came first, so an old request never takes the keys from the field focused after it.
  std::uint64_t focus_moves_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> mode_switch_count_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::string> notice_;
  std::vector<std::string> service_notices_;
  // Held by pointer so that the workspace's includers need not read the retained records; the
  // reference names it for the workspace's own members and moves with the workspace.
  std::unique_ptr<retained::RetainedState> retained_;
  retained::RetainedState& state_;
  // The draft worker, or why there is none (then the drafts are only in memory).
  std::unique_ptr<std::variant<std::monostate, std::string, DraftWorker>> draft_storage;
  bool draft_save_pending_ = false;
  // The draft-save failure the notice shows, until a later draft is committed.
  struct SaveFailureShown {
    std::string notice;
    std::uint64_t revision = 0;
  };
  std::optional<SaveFailureShown> shown_save_failure_;
  std::optional<glaze::Task<void>> draft_save_timer_;
  std::unique_ptr<WorkspaceQuitting> quitting_;
  // The window's size and placement, reconciled with what the window manager did.
  std::unique_ptr<WorkspaceWindowGeometry> window_geometry_;
  std::optional<std::string> last_receipt_;
  // The launcher endpoint of this process; none when it did not start (the reason is among the
  // service notices).
  std::unique_ptr<launcher_control::Endpoint> launcher_endpoint;
  // The one owner of the connection to the display helper; released with the workspace, which
  // stops it (and the helper it launched).
  std::shared_ptr<display_runtime::DisplayRuntime> display_runtime_;
  // The pump's reading of that runtime (none without one), its project page and the pump.
  std::unique_ptr<shell_tasks::RuntimeLink> display_link_;
  std::unique_ptr<WorkspacePageHost> page_host_;
  std::unique_ptr<shell_tasks::DisplayPump> display_pump_;
  std::unique_ptr<AccountPropagation> accounts_;
  std::shared_ptr<std::mutex> external_focus_lock_ = std::make_shared<std::mutex>();
  std::shared_ptr<ExternalFocusTarget> external_focus_ = std::make_shared<ExternalFocusTarget>();
  FocusedWindowQuery focused_window_query_;
  std::unique_ptr<NativeServiceAccount> service_account_;
  std::optional<glaze::Task<void>> service_sync_task_;
  // The built-in view shown, by destination number, and the view it returns to.
  std::optional<std::uint8_t> tool_surface_;
  SurfaceReturn tool_surface_return_;
  // The multi tool and its web configuration, once built; the opening while it is prepared.
  std::unique_ptr<WorkspaceHotkeys> hotkeys_;
  std::chrono::steady_clock::time_point supervision_due_{};
  bool supervised_once_ = false;
  // The registration state the last supervision step saw, and whether the tick task is to
  // write the receipt for a change of it.
  // (None before the first step, when the state is still the unsupported one of construction.)
  std::optional<GlobalHotkeyState> supervised_registration_;
  bool registration_export_due_ = false;
  // Set by the first supervision pass; the state export reports it.
  bool accessibility_opaque_ = false;
  // The start routine's receipt cells (startup_receipt.h), which the first frame marks.
  std::unique_ptr<ReceiptCells> receipt_;
  bool bar_hidden_ = false;
  std::unique_ptr<ModeChooserState> chooser_;
  // The other chrome controls' focus handles by control id, made as each is first drawn with
  // Keyboard navigation on; shared with the frame's view hooks, which fill it.
  std::shared_ptr<std::map<std::string, glaze::FocusHandle>> chrome_focus_ =
      std::make_shared<std::map<std::string, glaze::FocusHandle>>();
  theme::Appearance appearance_{true, 1};
  std::unique_ptr<workspace_view::AppearancePush> appearance_push_;
  std::unique_ptr<workspace_view::ContourRefusalOnce> contour_refusal_;
  std::optional<glaze::FocusHandle> focus_handle_;
  // The root's workspace-wide actions and cancel key, made at the first frame.
  std::shared_ptr<const input::KeptListeners> root_listeners_;
  semantic::SemanticSceneHandle semantic_scene_;
  std::unique_ptr<WorkspaceAccessibility> accessibility_;
  // Held by pointer so that the workspace's includers need not read the preferences record.
  std::unique_ptr<std::optional<records::Preferences>> preferences_;
  std::shared_ptr<NativeCommandsControl> native_commands_;
};

// The standard folders of `home` that are directories (links followed): the home folder, its
// Desktop, Documents, Downloads and Music, and its .Trash, in that order.
std::vector<std::string> list_places(const std::filesystem::path& home);

}  // namespace halvo::workspace
