#pragma once
// All a panel's join sees of the workspace, each operation named for what it does; the workspace
// implements it. What one panel asks of another is an operation too (panel_requests.h): the
// workspace decides which panel answers, so a join names no other join.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/app/entity.h"
#include "glaze/keymap/focus.h"
#include "ui/folder_prompt/chosen_folder.h"
#include "ui/theme/theme.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace/panel_requests.h"
#include "ui/workspace/surface_openers.h"

namespace glaze {
class Subscription;
template <typename T>
class Task;
struct WindowId;
}  // namespace glaze

namespace halvo::semantic {
class SemanticScene;
using SemanticSceneHandle = std::shared_ptr<SemanticScene>;
}  // namespace halvo::semantic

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
struct TerminalState;
}  // namespace halvo::retained

namespace halvo::persistence {
template <class T>
class WorkerHandle;
}  // namespace halvo::persistence

namespace halvo::capture {
enum class DraftKind : std::uint8_t;
}  // namespace halvo::capture

namespace halvo::editor {
class Editor;
}  // namespace halvo::editor

namespace halvo::quit {
class QuitProtocol;
}  // namespace halvo::quit

namespace halvo::records::projects {
struct Binding;
}  // namespace halvo::records::projects

namespace halvo::ui::personal_apps {
struct AccountLink;
}  // namespace halvo::ui::personal_apps

namespace halvo::ui::native_page {
struct NativePageReport;
}  // namespace halvo::ui::native_page

namespace halvo::system {
struct EvidenceSource;
}  // namespace halvo::system

namespace halvo::workspace {

struct DictationPresentation;
// What a join answers while the workspace goes away, or for a command with no route.
inline constexpr std::string_view kPreparingToClose = "The workspace is preparing to close.";
inline constexpr std::string_view kNotConnected = "This shell action is not connected to a controller.";

class WorkspaceHost : public PanelRequests {
 public:
  // ---- the notices: the one sentence the view shows, and the service sentences kept since start
  virtual void set_notice(std::string text, WorkspaceCx& cx) = 0;
  // Changed without notifying (the caller notifies once for several changes).
  virtual void replace_notice(std::optional<std::string> text) = 0;
  virtual void clear_notice(WorkspaceCx& cx) = 0;
  virtual const std::optional<std::string>& notice() const = 0;
  virtual void add_service_notice(std::string text) = 0;

  // ---- the mode and presentation shown, and what is over them
  virtual WorkspaceMode mode() const = 0;
  virtual std::uint8_t presentation() const = 0;
  // The one mode switch, with the mode's composer focused; `switch_mode` keeps a held presentation.
  virtual void set_mode(WorkspaceMode mode, std::uint8_t presentation, WorkspaceCx& cx) = 0;
  virtual void switch_mode(WorkspaceMode mode, std::uint8_t requested, WorkspaceCx& cx) = 0;
  // Where a surface opened now comes back to, and the view a control may act on (none while
  // covered, choosing a mode or quitting).
  virtual SurfaceReturn return_target() const = 0;
  virtual std::optional<SurfaceReturn> effective_presentation() const = 0;
  virtual PanelJoin* join_over_view() const = 0;
  virtual bool mode_chooser_open() const = 0;
  // A surface is shown over the view, or the mode chooser or the tab list is open.
  virtual bool view_covered() const = 0;
  // From the quit commit until the shutdown is abandoned or the application ends.
  virtual bool closing() const = 0;
  virtual bool bar_hidden() const = 0;
  // The display helper's page in Projects, and its status changes going back to the helper.
  virtual bool project_page() const = 0;
  virtual void on_native_page_report(const ui::native_page::NativePageReport& report, WorkspaceCx& cx) = 0;
  // Another view by its destination number (a mode, a Settings section, a built-in surface);
  // the refusal is the caller's to show.
  virtual std::optional<std::string> open_destination(std::uint8_t destination, WorkspaceCx& cx) = 0;
  virtual std::optional<std::uint8_t> tool_surface() const = 0;
  virtual void show_tool_surface(std::uint8_t destination, WorkspaceCx& cx) = 0;
  virtual void leave_tool_surface(WorkspaceCx& cx) = 0;
  virtual std::optional<std::string> route_shell_action(std::string_view command, WorkspaceCx& cx) = 0;
  // The current view's source attached to a new Chat conversation: none, or the refusal.
  virtual std::optional<std::string> ask_about_view(WorkspaceCx& cx) = 0;
  // How the workspace is presented now, and the ways back to such a record.
  virtual DictationPresentation current_presentation(WorkspaceCx& cx) = 0;
  virtual void restore_note_presentation(const DictationPresentation& saved, WorkspaceCx& cx) = 0;
  virtual void return_from_dictation(glaze::Window& window, WorkspaceCx& cx) = 0;
  virtual theme::Appearance appearance() const = 0;
  virtual const std::optional<records::Preferences>& preferences() const = 0;
  virtual void apply_saved_preferences(const records::Preferences& preferences, WorkspaceCx& cx) = 0;

  // ---- the window: focus and fit
  virtual void move_focus(glaze::FocusId focus, WorkspaceCx& cx) = 0;
  virtual void focus_composer(WorkspaceCx& cx) = 0;
  virtual void fit_window(WorkspaceCx& cx) = 0;
  virtual const std::optional<glaze::WindowId>& window_id() const = 0;
  virtual glaze::Window* acting_window() const = 0;
  virtual void activate_window(WorkspaceCx& cx) = 0;
  virtual void hide_window(WorkspaceCx& cx) = 0;
  // The other application that held the focus when the window last lost it.
  struct ExternalFocusTarget {
    bool present = false;
    double start = 0;  // the process's start value
    std::int32_t pid = 0;
  };
  virtual ExternalFocusTarget external_focus_target() const = 0;
  // Records the application that holds the focus as Window Commands' target.
  virtual void capture_window_target(WorkspaceCx& cx) = 0;
  virtual void set_native_commands(std::shared_ptr<NativeCommandsControl> control) = 0;

  // ---- the composers and their drafts
  virtual const glaze::Entity<input::TextInput>& composer(WorkspaceMode mode) const = 0;
  virtual ComposerTarget composer_target(WorkspaceMode mode, glaze::App& app) const = 0;
  virtual std::optional<std::string> composer_selection(WorkspaceMode mode) const = 0;
  virtual glaze::Entity<input::TextInput> build_composer(WorkspaceMode mode, std::string scope, WorkspaceCx& cx) = 0;
  virtual void replace_composer(const ComposerTarget& target, glaze::Entity<input::TextInput> field,
                                WorkspaceCx& cx) = 0;
  virtual ComposerTarget mode_route(WorkspaceMode mode) const = 0;
  virtual void set_mode_route(const ComposerTarget& target) = 0;
  virtual bool set_composer_draft(const ComposerTarget& target, std::string_view text, std::size_t anchor,
                                  std::size_t head, WorkspaceCx& cx) = 0;
  virtual void submit_from(WorkspaceMode mode, const std::string& scope, std::string text, WorkspaceCx& cx) = 0;
  virtual void submit_composer(WorkspaceMode mode, std::string text, std::optional<std::string> selection,
                               WorkspaceCx& cx) = 0;
  virtual void hand_over(WorkspaceMode mode, std::string text, WorkspaceCx& cx) = 0;
  virtual void route_text_to_editor(const ComposerTarget& target, std::string text, WorkspaceCx& cx) = 0;
  // The Notes and Voice capture drafts, their editors and the text shown where they are edited.
  virtual retained::CaptureState& capture_draft(capture::DraftKind kind) = 0;
  virtual const glaze::Entity<editor::Editor>& capture_editor(capture::DraftKind kind) const = 0;
  virtual void show_capture_text(capture::DraftKind kind, std::string_view text, WorkspaceCx& cx) = 0;
  virtual void ensure_draft_label(bool voice) = 0;
  virtual void set_recording_mode(WorkspaceMode mode) = 0;
  // The shared composer's dictation.
  virtual bool dictation_active(const glaze::App& app) const = 0;
  virtual std::optional<DictationPresentation>& dictation_origin() = 0;
  virtual void stop_dictation(WorkspaceCx& cx) = 0;
  virtual void stop_retargeted_dictation(WorkspaceCx& cx) = 0;
  virtual void sync_dictation(WorkspaceCx& cx) = 0;

  // ---- the retained state and its saving
  virtual const retained::RetainedState& retained_state() const = 0;
  virtual retained::ConversationsState& retained_conversations() = 0;
  virtual retained::BrowserState& retained_browser() = 0;
  virtual retained::TerminalState& retained_terminal() = 0;
  virtual retained::FilesPreferences& retained_files() = 0;
  virtual retained::SearchState& retained_search() = 0;
  virtual Draft* retained_draft(const DraftDestination& destination) = 0;
  virtual Draft* composer_draft(WorkspaceMode mode) = 0;
  virtual void schedule_draft_save(WorkspaceCx& cx) = 0;
  virtual std::optional<std::string> save_drafts_now(WorkspaceCx& cx) = 0;
  virtual void retain_in_recovery(const std::string& key, const std::string& text, WorkspaceCx& cx) = 0;
  virtual bool draft_storage_open() const = 0;
  // A write the caller must see durable before it goes on: the worker (none without storage),
  // the state such a write hands over, and its having carried every edit so far.
  virtual persistence::WorkerHandle<retained::RetainedState>* draft_worker() = 0;
  virtual const retained::RetainedState& state_for_write() = 0;
  virtual void mark_drafts_submitted() = 0;

  // ---- what the joins keep for the workspace's life, and where
  virtual void keep_subscription(glaze::Subscription subscription) = 0;
  virtual const std::string& state_directory() const = 0;
  virtual const semantic::SemanticSceneHandle& semantic_scene() const = 0;
  virtual const std::vector<std::unique_ptr<PanelJoin>>& panel_joins() const = 0;

  // ---- the account, the services and the quit
  virtual const std::optional<records::projects::Binding>& service_binding() const = 0;
  virtual const std::optional<ui::personal_apps::AccountLink>& service_link() const = 0;
  virtual void sync_native_services(WorkspaceCx& cx) = 0;
  // The account state handed to the panels again, and what it last gave them.
  virtual void propagate_accounts(WorkspaceCx& cx) = 0;
  virtual const std::optional<settings_account::AccountBinding>& propagated_account() const = 0;
  virtual void suppress_hotkeys(bool suppressed, glaze::App& app) = 0;
  virtual void quit(WorkspaceCx& cx) = 0;
  virtual quit::QuitProtocol* quit_protocol() = 0;
  virtual void launch_app(std::string_view id, WorkspaceCx& cx) = 0;
  virtual std::optional<std::string> start_application(std::string_view id, WorkspaceCx& cx) = 0;
  virtual std::optional<std::string> open_system_evidence(const system::EvidenceSource& source,
                                                          const std::string& evidence, WorkspaceCx& cx) = 0;
  // Asks the desktop for one folder; `chosen` hears while the workspace is there (the caller keeps the task).
  using FolderChosen = std::function<void(Workspace&, const ui::folder_prompt::PromptAnswer&, WorkspaceCx&)>;
  virtual glaze::Task<void> ask_for_folder(std::string prompt, FolderChosen chosen, WorkspaceCx& cx) = 0;
  // The join of type `J` (every workspace holds one of each; none before they are made), for the
  // workspace's answers and the few requests that a panel's own object serves.
  template <typename J>
  J* find_join() const {
    for (const auto& j : panel_joins())
      if (auto* found = dynamic_cast<J*>(j.get())) return found;
    return nullptr;
  }
  template <typename J>
  J& join() const {
    if (auto* found = find_join<J>()) return *found;
    std::abort();  // every workspace holds every join once they are made
  }
 protected:
  ~WorkspaceHost() = default;
};

// The workspace as its host, for a callback the framework hands the workspace itself.
WorkspaceHost& workspace_host(Workspace& ws);
const WorkspaceHost& workspace_host(const Workspace& ws);

}  // namespace halvo::workspace
