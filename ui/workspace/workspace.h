#pragma once
// The root view of the main window: the panels' joins, one composer per mode, the services the
// interface starts for itself, and the mode, presentation and notices it shows; the host of the
// joins (panel_host.h). Construction never fails: a service that cannot start leaves a sentence.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <variant>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/window.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/workspace_records.h"
#include "ui/workspace/workspace_texts.h"
#include "ui/workspace/dictation_presentation.h"
#include "platform/native_insertion/native_insertion.h"
#include "ui/workspace_view/view_state.h"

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

namespace halvo::projects {
using records::projects::Binding;
}  // namespace halvo::projects

namespace halvo::input {
class KeptListeners;
}  // namespace halvo::input

namespace halvo::editor {
struct EditorChanged;
}  // namespace halvo::editor

namespace halvo::workspace_view {
class AppearancePush;
class ContourRefusalOnce;
class AccessibilityWake;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

// Held by pointer; each declared in the header named after it.
struct WorkspaceStart;
struct ReceiptCells;
struct NativeServiceAccount;
struct AccountPropagation;
struct ComposerDictation;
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

class Workspace final : public WorkspaceHost {
 public:
  static Workspace create(WorkspaceStart start, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Out of line, for the members held by pointer. Moving keeps the retained state where it is;
  // the reference to it cannot be rebound, so a workspace is never assigned over.
  Workspace(Workspace&&);
  Workspace& operator=(Workspace&&) = delete;
  ~Workspace();
  glaze::AnyElement render(glaze::Window& window, glaze::Context<Workspace>& cx);
  // What the root render draws from this frame, and how its controls reach the workspace.
  workspace_view::ViewState view_state(glaze::Window& window, glaze::Context<Workspace>& cx) const;
  workspace_view::ViewHooks view_hooks(glaze::Context<Workspace>& cx) const;
  theme::Appearance appearance() const override { return appearance_; }
  const std::optional<records::Preferences>& preferences() const override;
  const semantic::SemanticSceneHandle& semantic_scene() const override { return semantic_scene_; }
  // The window to assistive technology (workspace_accessibility.h).
  WorkspaceAccessibility& accessibility() const { return *accessibility_; }
  // The state receipt, when HALVO_GLAZE_STATE_RECEIPT names a path; `always` even if unchanged.
  void export_state(glaze::Window& window, glaze::Context<Workspace>& cx, bool always = true);
  // Exported again only when it differs from the one written last.
  void refresh_state_receipt(glaze::Window& window, glaze::Context<Workspace>& cx) { export_state(window, cx, false); }
  // The window's size and placement (workspace_window_geometry.h).
  WorkspaceWindowGeometry& window_geometry() const { return *window_geometry_; }
  // The root element tracks this handle, so the workspace's key bindings apply anywhere in it.
  const glaze::FocusHandle& focus_handle() const { return *focus_handle_; }
  // The window whose key or action is handled: a focus moved meanwhile moves in it at once.
  void set_acting_window(glaze::Window* window) { acting_window_ = window; }
  WorkspaceMode mode() const override { return mode_; }
  std::uint8_t presentation() const override { return presentation_; }
  const std::optional<std::string>& notice() const override { return notice_; }
  const std::vector<std::string>& service_notices() const { return service_notices_; }  // kept for tests, which read it through the workspace
  bool draft_storage_open() const override;
  bool launcher_serving() const { return launcher_endpoint != nullptr; }
  // The global hotkeys: the shortcut link, its table and their dispatch (workspace_hotkeys.h).
  WorkspaceHotkeys& hotkeys() const { return *hotkeys_; }
  // One pass of the workspace tick: false when the tick ends (the workspace is quitting).
  bool tick(glaze::Context<Workspace>& cx);
  // One display pump pass: the helper's receipts and its current view, mirrored.
  void pump_display(glaze::Context<Workspace>& cx);
  void on_native_page_report(const ui::native_page::NativePageReport& report, glaze::Context<Workspace>& cx) override;
  bool project_page() const override;
  bool display_runtime_started() const { return display_runtime_ != nullptr; }  // kept for tests, which read it through the workspace
  void add_service_notice(std::string text) override { service_notices_.push_back(std::move(text)); }
  const glaze::Entity<input::TextInput>& composer(WorkspaceMode mode) const override { return mode_composers[mode.id()]; }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation, glaze::Context<Workspace>& cx) override;
  void switch_mode(WorkspaceMode mode, std::uint8_t requested, glaze::Context<Workspace>& cx) override;
  const std::shared_ptr<std::atomic<std::uint64_t>>& mode_switch_count() const { return mode_switch_count_; }  // kept for tests, which read it through the workspace
  void submit_from(WorkspaceMode mode, const std::string& scope, std::string text, glaze::Context<Workspace>& cx) override;
  // The composer of `mode` bound to `scope` still speaks for the shown destination.
  bool route_current(WorkspaceMode mode, const std::string& scope, const glaze::App& app) const;
  void submit_composer(WorkspaceMode mode, std::string text, std::optional<std::string> selection,
                       glaze::Context<Workspace>& cx) override;
  void submit_composer(WorkspaceMode mode, std::string text, glaze::Context<Workspace>& cx) {
    submit_composer(mode, std::move(text), std::nullopt, cx); }
  std::optional<std::string> composer_selection(WorkspaceMode mode) const override;
  ComposerTarget composer_target(WorkspaceMode mode, glaze::App& app) const override;
  void route_text_to_editor(const ComposerTarget& target, std::string text, glaze::Context<Workspace>& cx) override;
  void ensure_draft_label(bool voice) override;
  const glaze::Entity<editor::Editor>& capture_editor(capture::DraftKind kind) const override;
  // Each editor's edits: new text goes into its mode's draft, and the draft stays recoverable.
  void on_notes_editor_changed(const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  void on_voice_editor_changed(const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  void show_capture_text(capture::DraftKind kind, std::string_view text, glaze::Context<Workspace>& cx) override;
  glaze::Entity<input::TextInput> build_composer(WorkspaceMode mode, std::string scope, glaze::Context<Workspace>& cx) override;
  // `field`, a composer of `mode`, takes the text of the mode's retained draft when it differs.
  void sync_composer_from_draft(WorkspaceMode mode, glaze::Entity<input::TextInput>& field, glaze::Context<Workspace>& cx);
  bool set_composer_draft(const ComposerTarget& target, std::string_view text, std::size_t anchor, std::size_t head,
                          glaze::Context<Workspace>& cx) override;
  void replace_composer(const ComposerTarget& target, glaze::Entity<input::TextInput> field, glaze::Context<Workspace>& cx) override;
  ComposerTarget mode_route(WorkspaceMode mode) const override;
  void set_mode_route(const ComposerTarget& target) override { mode_routes.insert_or_assign(target.mode.id(), target); }
  const retained::RetainedState& retained_state() const override { return state_; }
  retained::ConversationsState& retained_conversations() override;
  retained::BrowserState& retained_browser() override;
  retained::TerminalState& retained_terminal() override;
  retained::FilesPreferences& retained_files() override;
  retained::SearchState& retained_search() override;
  std::optional<std::string> route_shell_action(std::string_view command, glaze::Context<Workspace>& cx) override;
  bool bar_hidden() const override { return bar_hidden_; }
  // The selections the mode table reads (`state::destination_for_mode`), as the panels hold them.
  DomainState destination_view(glaze::App& app) const;
  // What the composer of `mode` edits now, resolved by the join that keeps it; none without text.
  std::optional<ComposerDestination> composer_destination(WorkspaceMode mode, glaze::App& app);
  Draft* retained_draft(const DraftDestination& destination) override;
  Draft* composer_draft(WorkspaceMode mode) override;
  // The shared composer's dictation and its entry points (composer_dictation.h).
  ComposerDictation& composer_dictation() const { return *dictation_; }
  void launch_app(std::string_view id, glaze::Context<Workspace>& cx) override;
  std::optional<std::string> start_application(std::string_view id, glaze::Context<Workspace>& cx) override;
  // The cancel key after the bindings: the terminal's when focused, else clears the composer,
  // else dismisses the window. True when the key stops here.
  bool cancel_key(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::Context<Workspace>& cx);
  // One step back: to the bar; in the bar a composer is emptied, an empty one dismisses the window.
  void collapse(glaze::Context<Workspace>& cx);
  // The Dismiss action: the first open view that leaves (document, note return, music tray,
  // dictation pane, player), else the window.
  void dismiss(glaze::Context<Workspace>& cx);
  void hide_window(glaze::Context<Workspace>& cx) override;
  // The mode chooser (mode_chooser_state.h); the root listeners reach it through root_shell.h.
  ModeChooserState& mode_chooser() const { return *chooser_; }
  bool mode_chooser_open() const override;
  bool view_covered() const override;
  // The launcher preview under the composer (launcher_menu.h); open while it shows.
  LauncherPreviewState& launcher_preview() const { return *launcher_preview_; }
  // Settings on its first page, in the held presentation or expanded.
  void open_settings(glaze::Context<Workspace>& cx);
  // What the window's × does with `surface` (or none) over `presentation`: 1 steps back (the
  // Colors viewer, the Multi Tool), 2 leaves a work presentation for the bar, 0 shows the bar.
  std::uint8_t window_close_action(std::uint8_t presentation, const PanelJoin* surface) const;
  // The "size" verb: the mode's layout size steps, shown in the workspace presentation.
  void step_size(glaze::Context<Workspace>& cx);
  void toggle_sidebar(glaze::Context<Workspace>& cx);
  // The "copy-note" verb: the Notes or Voice draft to the clipboard; a refusal while recording.
  std::optional<std::string> copy_note(glaze::Context<Workspace>& cx);
  // The "fullsize" and "focus" verbs, where the compositor places the window; else the refusal.
  std::optional<std::string> toggle_compositor_presentation(bool focus, glaze::Context<Workspace>& cx);
  std::optional<std::string> ask_about_view(glaze::Context<Workspace>& cx) override;
  std::optional<std::string> back_to_source(glaze::Context<Workspace>& cx);
  ViewContents view_contents(glaze::App& app) const;
  // The compact music bar's arrows move the music list while its search field has the keys;
  // true when the key was taken.
  bool music_list_key(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<Workspace>& cx);
  // The Notes action's first use points the document panel at the default notes folder.
  void prepare_notes_location(glaze::Context<Workspace>& cx);
  // What the panels show, as seen from the view "Ask about this view" recorded.
  ViewContents recorded_view_contents(glaze::App& app);
  // The window's activation changed: the accounts are handed out again when active, the external
  // focus target refreshed when not, and the focus state told to assistive technology.
  void window_activation_changed(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The account hand-over to the panels (account_propagation.h).
  AccountPropagation& accounts() const { return *accounts_; }
  ExternalFocusTarget external_focus_target() const override;
  // The desktop's focused external window, verified, or none; replaceable for tests.
  using FocusedWindowQuery = std::function<std::optional<linux_voice::RememberedTarget>()>;
  void set_focused_window_query(FocusedWindowQuery query) { focused_window_query_ = std::move(query); }  // kept for tests: a stand-in in place of the desktop's
  void apply_saved_preferences(const records::Preferences& preferences, glaze::Context<Workspace>& cx) override;
  // The appearance pair from the preference and the desktop's appearance (system_appearance.cpp).
  void resolve_appearance_now(glaze::WindowAppearance system, glaze::Context<Workspace>& cx);
  void follow_system_appearance(glaze::Window& window, glaze::Context<Workspace>& cx);
  void return_from_dictation(glaze::Window& window, glaze::Context<Workspace>& cx) override;
  DictationPresentation current_presentation(glaze::Context<Workspace>& cx) override;
  void restore_note_presentation(const DictationPresentation& saved, glaze::Context<Workspace>& cx) override;
  // Closes any surface over the view and any built-in view, as a mode switch does.
  void close_surfaces(glaze::Context<Workspace>& cx);
  void set_native_commands(std::shared_ptr<NativeCommandsControl> control) override { native_commands_ = std::move(control); }
  void capture_window_target(glaze::Context<Workspace>& cx) override;
  bool dictation_active(const glaze::App& app) const override;
  std::optional<DictationPresentation>& dictation_origin() override;
  void stop_dictation(glaze::Context<Workspace>& cx) override;
  void stop_retargeted_dictation(glaze::Context<Workspace>& cx) override;
  void sync_dictation(glaze::Context<Workspace>& cx) override;
  void propagate_accounts(glaze::Context<Workspace>& cx) override;
  const std::optional<settings_account::AccountBinding>& propagated_account() const override;
  void suppress_hotkeys(bool suppressed, glaze::App& app) override;
  void quit(glaze::Context<Workspace>& cx) override;
  quit::QuitProtocol* quit_protocol() override;
  const std::vector<std::unique_ptr<PanelJoin>>& panel_joins() const override { return joins_; }
  PanelJoin* join_over_view() const override;
  std::optional<SurfaceReturn> effective_presentation() const override;
  // The view the open surface (or built-in tool) closes back to; none while none is open.
  std::optional<SurfaceReturn> surface_return() const;
  SurfaceReturn return_target() const override { return surface_return().value_or(SurfaceReturn{mode_, presentation_}); }
  // The current mode's panel, drawn by the join whose mode it is; none when no join has it.
  std::optional<SurfaceDraw> render_mode_join(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The cancel key for the join shown over the view: true when it stopped there.
  bool joins_cancel_key(glaze::Context<Workspace>& cx);
  // The back step for the join shown over the view: true when it closed back.
  bool joins_step_back(glaze::Context<Workspace>& cx);
  void keep_subscription(glaze::Subscription subscription) override { subscriptions_.push_back(std::move(subscription)); }
  const std::string& state_directory() const override { return state_directory_; }
  const std::optional<glaze::WindowId>& window_id() const override { return window_id_; }
  const std::optional<ui::personal_apps::AccountLink>& service_link() const override;
  const std::optional<halvo::projects::Binding>& service_binding() const override;
  void move_focus(glaze::FocusId focus, glaze::Context<Workspace>& cx) override;
  std::optional<std::string> open_system_evidence(const system::EvidenceSource& source, const std::string& evidence,
                                                  glaze::Context<Workspace>& cx) override;
  glaze::Window* acting_window() const override { return acting_window_; }
  void activate_window(glaze::Context<Workspace>& cx) override;
  glaze::Task<void> ask_for_folder(std::string prompt, FolderChosen chosen, glaze::Context<Workspace>& cx) override;
  void focus_composer(glaze::Context<Workspace>& cx) override;
  // After a mode switch: the element the view shown takes the keys in.
  void focus_view(glaze::Context<Workspace>& cx);
  void hand_over(WorkspaceMode mode, std::string text, glaze::Context<Workspace>& cx) override;
  void fit_window(glaze::Context<Workspace>& cx) override;
  retained::CaptureState& capture_draft(capture::DraftKind kind) override;
  void set_recording_mode(WorkspaceMode mode) override;
  DraftWorker* draft_worker() override;
  const retained::RetainedState& state_for_write() override;
  void mark_drafts_submitted() override { draft_save_pending_ = false; }
  void set_notice(std::string text, glaze::Context<Workspace>& cx) override;
  void replace_notice(std::optional<std::string> text) override { notice_ = std::move(text); }
  void clear_notice(glaze::Context<Workspace>& cx) override;
  void toggle_bar(glaze::Context<Workspace>& cx);
  void show_bar(glaze::Window* window, glaze::Context<Workspace>& cx);
  void schedule_draft_save(glaze::Context<Workspace>& cx) override;
  void retain_in_recovery(const std::string& key, const std::string& text, glaze::Context<Workspace>& cx) override;
  bool draft_save_pending() const { return draft_save_pending_; }
  // The save pass to the draft worker, whose refusal becomes the notice; false without storage.
  bool save_drafts(glaze::Context<Workspace>& cx);
  std::optional<std::string> save_drafts_now(glaze::Context<Workspace>& cx) override;
  // An empty text given to `show_notice` clears the notice the pass showed before.
  bool run_save_pass(glaze::App& app, const std::function<void(std::string)>& show_notice);
  // The quit (workspace_quit.h).
  WorkspaceQuitting& quitting() const { return *quitting_; }
  bool closing() const override;
  // The quicklink prompt as its Cancel control reads it (chrome_listeners.h).
  std::optional<std::uint64_t> pending_quicklink_generation(const glaze::App& app) const;
  bool quicklink_launch_awaiting(const glaze::App& app) const;
  void abandon_quicklink_prompt(glaze::Window& window, glaze::Context<Workspace>& cx);
  void sync_native_services(glaze::Context<Workspace>& cx) override;
  void apply_service_binding(std::optional<halvo::projects::Binding> candidate,
                             std::optional<ui::personal_apps::AccountLink> link, glaze::Context<Workspace>& cx);
  // A hand-over that changed nothing: only what lapsed under the account is taken up again.
  void refresh_service_ownership(glaze::Context<Workspace>& cx);
  std::optional<std::string> open_destination(std::uint8_t destination, glaze::Context<Workspace>& cx) override;
  void show_tool_surface(std::uint8_t destination, glaze::Context<Workspace>& cx) override;
  // The modes the bar cycles through, and the favourites bar order as mode codes
  // (workspace_preferences.cpp).
  std::vector<WorkspaceMode> bar_cycle_modes() const;
  std::vector<std::uint8_t> mode_list() const;
  void leave_tool_surface(glaze::Context<Workspace>& cx) override;
  // The surface closes back to the view it was opened over, or to `fallback`.
  void apply_pending_mode(SurfaceReturn fallback, glaze::Context<Workspace>& cx);
  std::optional<std::uint8_t> tool_surface() const override { return tool_surface_; }
  SurfaceReturn tool_surface_return() const { return tool_surface_return_; }
 private:
  // The tick task: a pass, then the pause it chose or a wake-up of the shortcut service.
  static glaze::Future<void> workspace_tick(glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app,
                                            glaze::BackgroundExecutor background, workspace_view::AccessibilityWake wake);
  // The shortcut service's wake hook (called on its thread): ends the tick's pause.
  static void wake_tick(const workspace_view::AccessibilityWake& wake);
  // The launcher preview moves the mode, the chooser and the composers as the workspace does.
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
  // A native move or resize is in progress: hotkeys that move the window wait for it.
  bool native_interaction_blocks(glaze::Context<Workspace>& cx);
  void open_mode_from_launcher(WorkspaceMode mode, glaze::Context<Workspace>& cx);
  // The presentation the chooser or the compositor holds across a mode switch, else `requested`.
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
  // The Search document view's Escape: the document closes, or a note command goes back.
  bool dismiss_search_document(glaze::Context<Workspace>& cx);
  // The window goes away with its surfaces, tab list, note audio, recording and mode chooser;
  // the drafts are saved after the pause.
  void dismiss_window(glaze::Context<Workspace>& cx);
  // catalogue::Open from an empty Search bar opens the files workspace; false when not handled.
  bool open_files_from_bar(glaze::Context<Workspace>& cx);
  // file_finder::Filter in files mode: the files composer takes the focus; false elsewhere.
  bool focus_files_filter(glaze::Window& window, glaze::Context<Workspace>& cx);
  // A mode whose panel is not there (yet): why, below its composer; Plugins offers its entries.
  glaze::AnyElement render_absent_panel(std::optional<glaze::AnyElement> composer, const glaze::App& app,
                                        std::function<void(const std::string&, glaze::App&)> run_verb = {}) const;
  // The composer of `mode` gets its identity in the window's semantic capture and the mode's title.
  void bind_composer_semantics(WorkspaceMode mode, glaze::Entity<input::TextInput>& field, glaze::Context<Workspace>& cx);
  // The Notes and Voice editors, made over the restored drafts, named and listened to.
  void make_capture_editors(glaze::Context<Workspace>& cx);
  void capture_editor_changed(capture::DraftKind kind, const editor::EditorChanged& event, glaze::Context<Workspace>& cx);
  // `text` replaces the capture editor's, the caret where the draft holding it has its selection.
  void show_in_capture_editor(capture::DraftKind kind, std::string_view text, glaze::Context<Workspace>& cx);
  // The editor of the Notes or Voice view shown in full, which takes the keys there.
  std::optional<glaze::FocusId> capture_editor_keys(const glaze::App& app) const;
  // Pushes the appearance pair to the panels and composers on the first frame and on a change.
  void push_appearance(glaze::Context<Workspace>& cx);
  // The frame preparation's contour step: a refusal of the last frame becomes the notice once.
  void show_contour_refusal(const glaze::Window& window);
  // Text placed in a draft goes where that mode's panel reads it too.
  void place_in_panel(WorkspaceMode mode, const std::string& text, glaze::Context<Workspace>& cx);
  // Stages routed text in its destination: none, or the refusal, with both drafts kept.
  std::optional<std::string> stage_routed_text(const ComposerTarget& target, const std::string& text,
                                               glaze::Context<Workspace>& cx);
  WorkspaceMode mode_ = WorkspaceMode::files;
  std::uint8_t presentation_ = 0;
  std::uint8_t previous_presentation_ = 0;
  std::optional<std::uint8_t> pre_focus_presentation_;  // restored when Focus ends
  std::optional<SourceReturn> source_return_;
  // The launcher preview (launcher_menu.h); made with the workspace.
  std::shared_ptr<LauncherPreviewState> launcher_preview_;
  // Each mode's composer now, by mode id (a selected Chat conversation's field is swapped in).
  std::vector<glaze::Entity<input::TextInput>> mode_composers;
  // By mode id, the destination each mode's composer was last bound to (see `mode_route`).
  std::map<std::uint8_t, ComposerTarget> mode_routes;
  std::vector<glaze::Subscription> subscriptions_;
  std::vector<std::unique_ptr<PanelJoin>> joins_;
  // The note editor of the Notes mode and the transcript editor of the Voice mode.
  std::optional<glaze::Entity<editor::Editor>> notes_editor;
  std::optional<glaze::Entity<editor::Editor>> voice_editor;
  std::array<EditorCopy, 2> editor_copies_{};  // Notes, then Voice
  std::unique_ptr<ComposerDictation> dictation_;
  std::string state_directory_;
  // Tasks of the workspace; dropping the workspace cancels them.
  std::vector<glaze::Task<void>> tasks_;
  std::optional<glaze::WindowId> window_id_;
  glaze::Window* acting_window_ = nullptr;
  // Counts focus moves: a put-off move is dropped when a later one came first.
  std::uint64_t focus_moves_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> mode_switch_count_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::string> notice_;
  std::vector<std::string> service_notices_;
  // By pointer, so that includers need not read the retained records.
  std::unique_ptr<retained::RetainedState> retained_;
  retained::RetainedState& state_;
  // The draft worker, or why there is none (then the drafts are only in memory).
  std::unique_ptr<std::variant<std::monostate, std::string, DraftWorker>> draft_storage;
  bool draft_save_pending_ = false;
  std::optional<SaveFailureShown> shown_save_failure_;
  std::optional<glaze::Task<void>> draft_save_timer_;
  std::unique_ptr<WorkspaceQuitting> quitting_;
  // The window's size and placement, reconciled with what the window manager did.
  std::unique_ptr<WorkspaceWindowGeometry> window_geometry_;
  std::optional<std::string> last_receipt_;
  // The launcher endpoint; none when it did not start (a service notice says why).
  std::unique_ptr<launcher_control::Endpoint> launcher_endpoint;
  // The one owner of the display helper's connection; released (and stopped) with the workspace.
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
  std::unique_ptr<WorkspaceHotkeys> hotkeys_;
  std::chrono::steady_clock::time_point supervision_due_{};
  bool supervised_once_ = false;
  // The registration state the last supervision step saw (none before it), and whether the tick
  // is to write the receipt for its change.
  std::optional<GlobalHotkeyState> supervised_registration_;
  bool registration_export_due_ = false;
  // Set by the first supervision pass; the state export reports it.
  bool accessibility_opaque_ = false;
  // The start routine's receipt cells (startup_receipt.h), which the first frame marks.
  std::unique_ptr<ReceiptCells> receipt_;
  bool bar_hidden_ = false;
  std::unique_ptr<ModeChooserState> chooser_;
  // The chrome controls' focus handles by control id, filled by the frame's view hooks.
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

// The standard folders of `home` that are directories: home, Desktop, Documents, Downloads,
// Music and .Trash, in that order.
std::vector<std::string> list_places(const std::filesystem::path& home);

}  // namespace halvo::workspace
