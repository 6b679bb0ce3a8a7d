#pragma once
// The Scheduled Tasks view model: the saved scheduled commands with their receipts, and an
// editor for a new or a saved schedule. The panel never touches the scheduler's state on the
// main thread: every change is a scheduler command run on a background task, and what it shows
// is its latest copy of that state. Each render registers its enabled controls under tokens of
// that frame ("<frame>:<id>"); a token of an earlier frame, or of a disabled control, is refused.
//
//   auto panel = ScheduledTasksPanel::create(app, scheduler, dark, palette, scene);
//   panel.update(app, [&](auto& p, auto& cx) { p.set_binding(binding, cx); p.set_visible(true, cx); });
//   auto refused = p.handle_control(p.token("save"), cx);   // "scheduled:<frame>:save" from the router

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/elements/div.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/scheduled_tasks/scheduler.h"
#include "ui/folder_prompt/chosen_folder.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::scheduled_tasks {

namespace st = halvo::scheduled_tasks;

inline constexpr std::string_view kHidden = "Scheduled Tasks is hidden";
inline constexpr std::string_view kStaleControl = "This Scheduled Tasks control changed; use the current view";
inline constexpr std::string_view kSelectSchedule = "Select a schedule";
inline constexpr std::string_view kUnavailable = "This schedule is unavailable";
inline constexpr std::string_view kForeignDraft = "Sign in to this draft's account or choose New schedule";
inline constexpr std::string_view kSequenceExhausted = "Folder request sequence exhausted";
inline constexpr std::string_view kReviewDelete = "Review the current delete confirmation first";
inline constexpr std::string_view kBeingSaved = "A schedule command is being saved";
inline constexpr std::string_view kFrameSequenceExhausted = "Schedule frame sequence exhausted";
// Shown after a save whose command a run would refuse: the schedule is kept, paused.
inline constexpr std::string_view kSavedButRefused = "Schedule saved, but a run will refuse its command: ";
inline constexpr std::string_view kNewerDraftKept =
    "Schedule saved. Your newer draft was retained; reload the saved schedule before editing it again.";
using folder_prompt::kNoWorkspaceSelected;
using folder_prompt::kPathNotText;

// The Plugins mode's entry that opens Scheduled Tasks: "plugins:" followed by this key.
inline constexpr std::string_view kOpenControl = "native.scheduled-tasks";
glaze::AnyElement scheduled_tasks_entry(std::function<void(const std::string& command, glaze::App& app)> run);

using folder_prompt::chosen_folder;

// The three fields, in their creation order, with their keys and labels.
enum class Field : std::uint8_t { name = 0, command = 1, workspace = 2 };
inline constexpr std::array<std::string_view, 3> kFieldKeys = {"name", "command", "workspace"};
inline constexpr std::array<std::string_view, 3> kFieldLabels = {"Schedule name", "Command (argv, not a shell)",
                                                                 "Approved folder inside ~/Halvo"};

struct ScheduleControl {
  enum class Kind : std::uint8_t {
    NewSchedule, SelectTask, SetCadence, Save, ChooseFolder, AccountSettings, SetEnabled, RunNow, CancelActive,
    CancelPending, Acknowledge, DeleteReview, DeleteConfirm, DeleteDismiss, ToggleHistory, RetrySave, Reload,
  };
  Kind kind = Kind::NewSchedule;
  std::string label;
  std::string task_id;
  std::uint64_t revision = 0;
  bool enabled = false;
  std::string receipt_id;
  std::uint8_t cadence = 0;
};

// What the panel asks of the workspace.
struct OpenAccountSettings {};
struct ChooseWorkspace {
  std::uint64_t sequence = 0;
};
struct ScheduledTasksPanelEvent {
  std::variant<OpenAccountSettings, ChooseWorkspace> event;
};

class ScheduledTasksPanel {
 public:
  static glaze::Entity<ScheduledTasksPanel> create(glaze::App& app, st::SchedulerHandle scheduler, bool dark,
                                                   std::uint8_t palette, semantic::SemanticSceneHandle scene);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<ScheduledTasksPanel>& cx);

  // A control token of the last frame ("<frame>:save", "<frame>:select.<id>", …); none when it
  // ran, else the refusal.
  std::optional<std::string> handle_control(std::string_view token, glaze::Context<ScheduledTasksPanel>& cx);
  // The token control `id` has in the last frame.
  std::string token(std::string_view id) const;
  void set_visible(bool visible, glaze::Context<ScheduledTasksPanel>& cx);
  void set_binding(std::optional<st::Binding> binding, glaze::Context<ScheduledTasksPanel>& cx);
  const std::optional<st::Binding>& binding() const { return account_binding_; }
  void set_display_flags(bool dark, std::uint8_t palette, glaze::Context<ScheduledTasksPanel>& cx);
  void request_refresh(glaze::Context<ScheduledTasksPanel>& cx);
  void set_field_text(Field field, std::string_view text, glaze::Context<ScheduledTasksPanel>& cx);
  // The folder chooser's answer for request `sequence`: a path text or the chooser's error.
  void folder_chosen(std::uint64_t sequence, Result<std::string> answer, glaze::Context<ScheduledTasksPanel>& cx);

  std::string field_text(Field field, const glaze::App& app) const;
  const glaze::Entity<input::TextInput>& field(Field which) const { return fields_[static_cast<std::size_t>(which)]; }
  // The enabled controls of the last frame, by token.
  const std::map<std::string, ScheduleControl>& controls() const { return controls_; }
  std::uint64_t frame() const { return frame_; }
  const std::optional<st::StateCopy>& snapshot() const { return snapshot_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::optional<std::uint64_t>& edit_revision() const { return edit_revision_; }
  bool visible() const { return visible_; }
  bool saving() const { return saving_; }
  bool history_shown() const { return history_shown_; }  // kept for tests: the owner reads the member itself
  std::uint8_t cadence() const { return cadence_; }
  std::uint64_t draft_generation() const { return draft_generation_; }
  const st::SchedulerHandle& scheduler() const { return scheduler_; }

 private:
  struct DraftSnapshot {
    std::string name, command, workspace;
    std::uint8_t cadence = 0;
    std::uint64_t generation = 0;
  };
  struct FolderRequest {
    std::uint64_t sequence = 0;
    std::uint64_t generation = 0;
    std::string text;
  };

  void clear_editor(glaze::Context<ScheduledTasksPanel>& cx);
  std::optional<std::string> load_task(const std::string& id, glaze::Context<ScheduledTasksPanel>& cx);
  std::optional<std::string> submit(st::Command command, std::optional<DraftSnapshot> draft,
                                    glaze::Context<ScheduledTasksPanel>& cx);
  void start_refresh(glaze::Context<ScheduledTasksPanel>& cx);
  void start_watch(glaze::Context<ScheduledTasksPanel>& cx);
  void set_fields(std::string_view name, std::string_view command, std::string_view workspace,
                  glaze::Context<ScheduledTasksPanel>& cx);
  // Draws control `id`; while enabled its token of this frame runs it.
  glaze::AnyElement control(std::string id, ScheduleControl control, bool enabled, bool pressed,
                            glaze::Context<ScheduledTasksPanel>& cx);
  // The two halves of `control`: this frame's token (registered while enabled) and the control's
  // kept focus handle, then the drawn control itself.
  glaze::FocusHandle register_control(const std::string& id, ScheduleControl control, bool enabled,
                                      glaze::Context<ScheduledTasksPanel>& cx);
  glaze::AnyElement control_element(const std::string& id, const std::string& label, bool enabled, bool pressed,
                                    const glaze::FocusHandle& handle, glaze::WeakEntity<ScheduledTasksPanel> weak,
                                    bool one_line = false) const;
  // The saved schedules, drawing only the rows in view.
  glaze::AnyElement schedule_list(glaze::Context<ScheduledTasksPanel>& cx);
  // A text published as "scheduled.<id>"; a long one in pieces "scheduled.<id>.<n>".
  glaze::AnyElement text(const std::string& id, std::string value) const;
  glaze::AnyElement long_text(const std::string& id, std::string_view value) const;
  glaze::AnyElement editor(glaze::Context<ScheduledTasksPanel>& cx);
  void details(const st::ScheduledTask& task, glaze::Stateful<glaze::Div>& into, glaze::Context<ScheduledTasksPanel>& cx);
  void receipts(glaze::Stateful<glaze::Div>& into, glaze::Context<ScheduledTasksPanel>& cx);
  void activate_control(const std::string& token, glaze::Context<ScheduledTasksPanel>& cx);
  bool matches_account(const std::optional<st::Binding>& binding) const;

  std::vector<glaze::Entity<input::TextInput>> fields_;
  st::SchedulerHandle scheduler_;
  std::optional<std::uint64_t> edit_revision_;  // none: a new schedule
  std::optional<st::Binding> account_binding_;
  std::optional<st::Binding> draft_binding_;
  std::optional<std::string> selected_;
  std::optional<st::ClaimedAttempt> delete_confirmation_;
  std::optional<std::string> error_;
  std::optional<FolderRequest> pending_folder_;
  std::optional<glaze::Task<void>> watch_task_;
  std::optional<glaze::Task<void>> refresh_task_;
  std::optional<glaze::Task<void>> command_task_;
  std::map<std::string, ScheduleControl> controls_;
  std::map<std::string, glaze::FocusHandle> control_focus_;
  std::set<std::string> rendered_;
  std::optional<glaze::FocusHandle> focus_;  // the panel's own, set at creation
  std::uint64_t frame_ = 0;
  std::optional<st::StateCopy> snapshot_;
  std::uint64_t draft_generation_ = 0;
  std::uint64_t folder_sequence_ = 0;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool visible_ = false;
  bool refreshing_ = false;
  bool refresh_again_ = false;
  bool saving_ = false;
  bool history_shown_ = false;
  std::uint8_t cadence_ = 1;
  semantic::SemanticSceneHandle scene_;
  std::vector<glaze::Subscription> subscriptions_;
};

}  // namespace halvo::ui::scheduled_tasks
