#pragma once
// The Projects view model: create a project, choose one, give it workers, hand its lead or a
// worker a task, pause and resume it, run its queue, cancel a task and retry one whose earlier
// attempt may have had effects. The panel owns no project data: every change is a request to
// the native Projects owner, run on a background task, and what it shows is the owner's latest
// published snapshot. Each render numbers its frame and registers its enabled controls under
// "<frame>:<name>"; a token from another frame, or of a control drawn disabled, is refused.
//
//   auto panel = ProjectsPanel::create(app, owner, dark, palette, scene);
//   panel.update(app, [&](auto& p, auto& cx) { p.set_binding(binding, cx); p.set_visible(true, cx); });
//   auto refused = p.handle_control(token, cx);   // "projects:<token>" from the shell router

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/projects/authority.h"
#include "ui/folder_prompt/chosen_folder.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::projects {

namespace pj = halvo::projects;

inline constexpr std::string_view kNotVisible = "Projects is not visible";
inline constexpr std::string_view kFieldProducerUnavailable = "The project producer is unavailable.";
inline constexpr std::string_view kInputElsewhere = "This Projects input is not in the current workspace";
inline constexpr std::string_view kStaleControl = "Projects control changed; use the current view";
inline constexpr std::string_view kProjectUnavailable = "Project is unavailable";
inline constexpr std::string_view kWrongAccount =
    "Sign in to the Halvo account bound to this project before running work";
inline constexpr std::string_view kSignInToCreate = "Sign in to your Halvo account before creating a project";
inline constexpr std::string_view kCreateFields = "Enter a name, goal and absolute project folder";
inline constexpr std::string_view kWorkerFields = "Enter worker name, role, instructions and explicit relative paths";
inline constexpr std::string_view kChooseEnabledWorker = "Choose an enabled worker";
inline constexpr std::string_view kRecipientGone = "Choose Yolm or an enabled worker; your task is unchanged";
inline constexpr std::string_view kTaskInstruction = "Enter a task instruction";
inline constexpr std::string_view kWorkerUnavailable = "This task's worker is unavailable";
inline constexpr std::string_view kConversationUnavailable = "This conversation is not available";
inline constexpr std::string_view kTaskUnavailable = "Task is unavailable";
inline constexpr std::string_view kCannotRetry = "This task cannot be retried";
inline constexpr std::string_view kAttemptChanged = "Task attempt changed; review its current receipt before retrying";
inline constexpr std::string_view kFolderSequenceExhausted = "Folder request sequence exhausted";
inline constexpr std::string_view kCommandBeingSaved = "A project command is being saved";
inline constexpr std::string_view kStoppedBeforeAck = "The Projects owner stopped before acknowledging this change.";
inline constexpr std::string_view kSnapshotUnavailable = "The Projects snapshot is unavailable.";
using folder_prompt::kNoWorkspaceSelected;
using folder_prompt::kPathNotText;

// The retained fields; the first three are the creation form's, the rest belong to one project.
enum class InputKind : std::uint8_t {
  name = 0, goal, folder, worker_name, worker_role, worker_instructions, worker_tools, worker_paths, task,
};
std::string_view field_label(InputKind kind);

// What a drawn control does when activated; its kind numbers are the view's action kinds.
struct ProjectsAction {
  enum class Kind : std::uint8_t {
    NewProject = 0, CloseCreate, AccountSettings, ChooseWorkspace, CreateProject, SelectProject, ToggleWorkerForm,
    SaveWorker, SelectRecipient, EnqueueTask, SetPaused, RunQueued, OpenConversation, CancelTask, ReviewRetry,
    ConfirmRetry, DismissRetry,
  };
  Kind kind = Kind::NewProject;
  std::string project_id;
  std::optional<std::string> worker_id;  // recipient or conversation: none = the lead
  std::string task_id;
  std::string attempt_id;
  bool paused = false;
};

// What the panel asks of the workspace.
struct OpenAccountSettings {};
struct OpenConversation {
  pj::Binding binding;
  std::string project_id;
  std::string conversation_id;
  std::optional<std::string> worker_id;
};
struct ChooseWorkspace {
  std::uint64_t sequence = 0;
};
struct ProjectsPanelEvent {
  std::variant<OpenAccountSettings, OpenConversation, ChooseWorkspace> event;
};

// Runs the queued tasks of a project: the owner advances its runs after every step.
struct RunQueued {
  std::string project_id;
};
using ProjectCommand = std::variant<pj::panel::Operation, RunQueued>;

// Delivers one command to the owner and waits for its answer: none, or the refusal text.
std::optional<std::string> deliver_command(const pj::ProjectsOwner& owner, ProjectCommand command);

using folder_prompt::chosen_folder;

// "Paused", "Paused · task running", the first busy status, or "Idle".
std::string project_status_label(const pj::Project& project);
std::string_view task_status_label(pj::TaskStatus status);
// A long text as the view shows it: pieces of at most 4,096 bytes, each ending between characters.
std::vector<std::string_view> label_pieces(std::string_view text);

// What the Projects mode shows before its panel exists: while signed out, the way to Account
// settings (its control runs "projects:account"); while the owner opens, that it is loading;
// once its opening failed, that the producer is unavailable.
enum class AbsentOwner : std::uint8_t { signed_out, opening, failed };
inline constexpr std::string_view kSignInThroughSettings = "Sign in through Account settings to create a project.";
inline constexpr std::string_view kProducerUnavailable = "The native project producer is unavailable.";
glaze::AnyElement absent_owner_view(AbsentOwner state, std::function<void(const std::string& command, glaze::App& app)> run);

class ProjectsPanel {
 public:
  static glaze::Entity<ProjectsPanel> create(glaze::App& app, std::shared_ptr<pj::ProjectsOwner> owner, bool dark,
                                             std::uint8_t palette, semantic::SemanticSceneHandle scene);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<ProjectsPanel>& cx);

  // A control token ("<frame>:<name>"); none when it ran, else the refusal (nothing changed).
  std::optional<std::string> handle_control(std::string_view token, glaze::Context<ProjectsPanel>& cx);
  // The same from a click or a key: a refusal becomes the error line.
  void activate_control(std::string_view token, glaze::Context<ProjectsPanel>& cx);
  // The token a control of the frame on screen carries.
  std::string token(std::string_view name) const;

  void set_visible(bool visible, glaze::Context<ProjectsPanel>& cx);
  void set_binding(std::optional<pj::Binding> binding, glaze::Context<ProjectsPanel>& cx);
  void set_display_flags(bool dark, std::uint8_t palette, glaze::Context<ProjectsPanel>& cx);
  void request_refresh(glaze::Context<ProjectsPanel>& cx);
  void apply_folder_choice(std::uint64_t sequence, Result<std::string> outcome, glaze::Context<ProjectsPanel>& cx);

  // Fields: scope none for the creation form, else a project id.
  std::string field_text(const std::optional<std::string>& scope, InputKind kind, const glaze::App& app) const;
  void set_field_text(const std::optional<std::string>& scope, InputKind kind, std::string_view text,
                      glaze::Context<ProjectsPanel>& cx);
  void ensure_project_fields(const std::string& project_id, glaze::Context<ProjectsPanel>& cx);
  const glaze::Entity<input::TextInput>* field(const std::optional<std::string>& scope, InputKind kind) const;
  // An input method is composing in one of its fields.
  bool composing(const glaze::App& app) const;

  const std::shared_ptr<const pj::Snapshot>& snapshot() const { return snapshot_; }
  const std::optional<std::string>& error() const { return error_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& runtime_error() const { return runtime_error_; }
  const std::optional<pj::Binding>& binding() const { return binding_; }
  // Kept for tests: the owner reads the member itself.
  std::uint64_t binding_identity() const { return binding_identity_; }
  bool visible() const { return visible_; }
  // Why assistive technology may not edit the field `id` ("projects.input.{n}") now: the panel
  // is not shown, or the field belongs to another project than the one shown; none otherwise
  // (an id the panel has no field for is the caller's to refuse).
  std::optional<std::string> field_refusal(std::string_view id) const;
  bool saving() const { return saving_; }
  bool create_open() const { return create_open_; }
  std::uint64_t frame() const { return frame_; }
  // Kept for tests (the owner reads these members itself):
  std::uint64_t folder_sequence() const { return folder_sequence_; }
  bool folder_pending() const { return pending_folder_.has_value(); }
  const std::map<std::string, ProjectsAction>& controls() const { return controls_; }
  const std::shared_ptr<pj::ProjectsOwner>& owner() const { return owner_; }

 private:
  struct Field {
    glaze::Entity<input::TextInput> input;
    std::optional<std::string> scope;
    InputKind kind;
  };
  // A field's text as submitted; the fields are emptied only if all still hold it.
  struct Cleared {
    std::optional<std::string> scope;
    InputKind kind;
    std::string text;
  };
  struct ClearList {
    std::vector<Cleared> fields;
    std::optional<std::string> close_worker_form;
    bool close_create = false;
  };
  struct FolderRequest {
    std::uint64_t sequence = 0;
    std::string text;
  };
  struct RetryReview {
    std::string project_id, task_id, attempt_id;
    friend bool operator==(const RetryReview&, const RetryReview&) = default;
  };

  void add_field(std::optional<std::string> scope, InputKind kind, glaze::Context<ProjectsPanel>& cx);
  Result<const pj::Project*> find_project(const std::string& id) const;
  bool bound_to_signed_in(const pj::Project& project) const;
  std::optional<std::string> run_action(const ProjectsAction& action, glaze::Context<ProjectsPanel>& cx);
  std::optional<std::string> submit(ProjectCommand command, ClearList clear, std::function<void(ProjectsPanel&)> accepted,
                                    glaze::Context<ProjectsPanel>& cx);
  void start_refresh(glaze::Context<ProjectsPanel>& cx);
  void start_watch(glaze::Context<ProjectsPanel>& cx);

  // The view (projects_view.cpp).
  glaze::AnyElement label(std::string name, std::string text) const;
  glaze::AnyElement long_label(const std::string& name, std::string_view text) const;
  glaze::AnyElement control(std::string name, std::string text, ProjectsAction action, bool enabled, bool selected,
                            glaze::Context<ProjectsPanel>& cx);
  glaze::FocusHandle focus_handle(const std::string& name, glaze::Context<ProjectsPanel>& cx);
  glaze::AnyElement input_field(const std::optional<std::string>& scope, InputKind kind) const;
  glaze::AnyElement create_form(glaze::Context<ProjectsPanel>& cx);
  glaze::AnyElement selected_project(const pj::Project& project, glaze::Context<ProjectsPanel>& cx);
  glaze::AnyElement task_block(const pj::Project& project, const pj::ProjectTask& task, bool matches,
                               glaze::Context<ProjectsPanel>& cx);

  std::vector<Field> fields_;
  std::shared_ptr<pj::ProjectsOwner> owner_;
  std::optional<pj::Binding> binding_;
  std::uint64_t binding_identity_ = 0;
  std::optional<std::string> worker_form_;
  std::optional<RetryReview> retry_review_;
  std::optional<std::string> error_;
  std::optional<std::string> runtime_error_;
  std::optional<FolderRequest> pending_folder_;
  std::uint64_t folder_sequence_ = 0;
  std::map<std::string, std::optional<std::string>> recipients_;
  std::map<std::string, ProjectsAction> controls_;  // by token, the frame on screen only
  std::map<std::string, glaze::FocusHandle> focus_;  // by control name, kept across frames
  std::shared_ptr<const pj::Snapshot> snapshot_;
  std::uint64_t frame_ = 0;
  std::optional<glaze::Task<void>> watch_task_;
  std::optional<glaze::Task<void>> refresh_task_;
  std::optional<glaze::Task<void>> command_task_;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool visible_ = false;
  bool refreshing_ = false;
  bool refresh_again_ = false;
  bool saving_ = false;
  bool create_open_ = false;
  semantic::SemanticSceneHandle scene_;
  std::vector<glaze::Subscription> subscriptions_;
};

}  // namespace halvo::ui::projects
