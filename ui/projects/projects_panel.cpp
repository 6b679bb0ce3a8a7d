/*
 * Keeps the Projects panel's state: the last snapshot read from the owner, the text fields and the
 * errors to show. A control token is looked up as an action, run_action checks that action against
 * the held snapshot, and submit hands a resulting command to the background executor, one at a
 * time. Snapshots travel the other way: the watch wakes on a publication, a refresh reads the
 * owner's cell in the background, and the result replaces the held snapshot. Background work comes
 * back through a weak handle, so it does not keep the panel alive.
 */
#include "ui/projects/projects_panel.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "foundation/change_signal.h"
#include "glaze/app/future.h"

namespace halvo::ui::projects {
namespace {

using Cx = glaze::Context<ProjectsPanel>;
using Kind = ProjectsAction::Kind;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// How often the shown panel looks whether the owner has published a newer snapshot.
constexpr std::string_view kMultilineFont = ".SystemUIFont";
constexpr float kMultilineFontSize = 13.0f;

// field_label indexes this table with the numeric value of InputKind and does no range check, so
// the order here must follow the enum and a new kind needs its entry at the same position.
constexpr std::array<std::string_view, 9> kLabels = {
    "Project name",
    "Project goal",
    "Project folder (absolute path)",
    "Worker name",
    "Worker role",
    "Worker instructions",
    "Allowed tools: read_file, list_directory, write_file (one per line; empty means no tools)",
    "Allowed relative files/folders (one per line; no hidden or secret paths)",
    "Task instruction",
};

bool multiline(InputKind kind) {
  return kind == InputKind::goal || kind == InputKind::worker_instructions || kind == InputKind::worker_tools ||
         kind == InputKind::worker_paths || kind == InputKind::task;
}

// A fixed ASCII set: bytes above 0x7F never match, so trimming cannot cut into a multi-byte UTF-8
// character. Carriage return is included, which lets distinct_lines accept CRLF text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The trimmed non-empty lines, each once, first occurrence first.
std::vector<std::string> distinct_lines(std::string_view text) {
  // For example, "a\n b \n\na" gives {"a", "b"}: the second line is trimmed, the empty one
  // skipped, and the last one is already in `seen`.
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t start = 0;
  // `<=` lets the last line through when no newline ends it. After a trailing newline it costs one
  // extra pass over an empty line, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    if (!line.empty() && seen.insert(line).second) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Resolves once the owner has published past `seen`, or has ended. The wake-up is registered
// before the second look, so a publication in between still wakes the task; a refused
// registration (too many waiters) looks again at once.
class SnapshotPublished : public glaze::LeafAwaiter<SnapshotPublished> {
 public:
  SnapshotPublished(std::shared_ptr<pj::SnapshotCell> cell, std::uint64_t seen) : cell_(std::move(cell)), seen_(seen) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    if (moved()) return glaze::Poll::Ready;
    waiter_->set([waker] { waker.wake(); });
    if (!cell_->changes().add_waiter(waiter_) || moved()) return glaze::Poll::Ready;
    return glaze::Poll::Pending;
  }
  // Returns the counter as it stands now, not `seen_` plus one, so publications that piled up are
  // reported once. If 4 was seen and 5 and 6 followed, the result is 6. Clearing the callback
  // keeps the waiter, which may still be registered, from waking a task that has moved on.
  std::uint64_t take() {
    waiter_->set(nullptr);
    return cell_->changes().load();
  }

 private:
  // Closed counts as moved, otherwise a watch on an owner that has ended would wait for a
  // publication that cannot come.
  bool moved() const { return cell_->changes().closed() || cell_->changes().load() != seen_; }
  std::shared_ptr<pj::SnapshotCell> cell_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<ChangeWaiter> waiter_ = std::make_shared<ChangeWaiter>();
};

bool retryable(pj::TaskStatus status) {
  return status == pj::TaskStatus::interrupted || status == pj::TaskStatus::failed ||
         status == pj::TaskStatus::cancelled;
}

const pj::Bot* find_bot(const pj::Project& project, const std::string& id) {
  for (const auto& bot : project.bots)
    if (bot.id == id) return &bot;
  return nullptr;
}

const pj::ProjectTask* find_task(const pj::Project& project, const std::string& id) {
  for (const auto& task : project.tasks)
    if (task.id == id) return &task;
  return nullptr;
}

}  // namespace

std::string_view field_label(InputKind kind) { return kLabels[static_cast<std::size_t>(kind)]; }

std::string_view task_status_label(pj::TaskStatus status) {
  switch (status) {
    case pj::TaskStatus::queued: return "Queued";
    case pj::TaskStatus::running: return "Running";
    case pj::TaskStatus::awaiting_approval: return "Awaiting approval";
    case pj::TaskStatus::interrupted: return "Interrupted";
    case pj::TaskStatus::completed: return "Completed";
    case pj::TaskStatus::failed: return "Failed";
    case pj::TaskStatus::cancelled: return "Cancelled";
  }
  return "Unknown";
}

std::string project_status_label(const pj::Project& project) {
  const auto has = [&](pj::TaskStatus status) {
    for (const auto& task : project.tasks)
      if (task.status == status) return true;
    return false;
  };
  if (project.is_paused) return has(pj::TaskStatus::running) ? "Paused \u00b7 task running" : "Paused";
  // The first status in this list held by some task wins, whatever the order of the tasks. One
  // failed and one queued task give "Queued"; a project with only completed or cancelled tasks
  // falls through to "Idle".
  for (auto status : {pj::TaskStatus::running, pj::TaskStatus::awaiting_approval, pj::TaskStatus::queued,
                      pj::TaskStatus::interrupted, pj::TaskStatus::failed})
    if (has(status)) return std::string(task_status_label(status));
  return "Idle";
}

// Blocks until the owner answers, which is why submit runs it on the background executor. An empty
// result means the command was accepted; otherwise the text is the refusal to show. A refused send
// and a request dropped without an answer give different messages, because in the second case the
// owner had already taken the request.
std::optional<std::string> deliver_command(const pj::ProjectsOwner& owner, ProjectCommand command) {
  if (auto* run = std::get_if<RunQueued>(&command)) {
    // Nothing to change: the owner's pass after the step starts what is queued.
    auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = reply->get_future();
    pj::OwnerCommand check = [id = run->project_id](pj::OwnerState& state) -> std::optional<std::string> {
      for (const auto& project : state.store.snapshot.projects)
        if (project.id == id) return std::nullopt;
      return std::string(kProjectUnavailable);
    };
    // The reply is moved, not copied. Once the request holds the only reference, dropping it
    // breaks the promise and ends the wait below with an exception; a copy left here would block
    // this thread for good.
    if (!owner.send(pj::CommandRequest{std::move(check), std::move(reply)})) return std::string(pj::kOwnerStopped);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::string(kStoppedBeforeAck);
    }
  }
  auto reply = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto answer = reply->get_future();
  // The lowest bit of the connection word is not part of the generation: words 6 and 7 both give
  // 3.
  const std::uint64_t generation = owner.connection_word()->load() >> 1;
  auto operation = std::get<pj::panel::Operation>(std::move(command));
  if (!owner.send(pj::PanelRequest{generation, std::move(operation), std::move(reply)}))
    return std::string(pj::kOwnerStopped);
  try {
    auto result = answer.get();
    if (!result) return result.error().message;
    return std::nullopt;
  } catch (const std::future_error&) {
    return std::string(kStoppedBeforeAck);
  }
}

glaze::Entity<ProjectsPanel> ProjectsPanel::create(glaze::App& app, std::shared_ptr<pj::ProjectsOwner> owner, bool dark,
                                                   std::uint8_t palette, semantic::SemanticSceneHandle scene) {
  return app.new_entity<ProjectsPanel>([&](Cx& cx) {
    ProjectsPanel panel;
    panel.owner_ = std::move(owner);
    panel.dark_ = dark;
    panel.palette_ = palette;
    panel.scene_ = std::move(scene);
    // Only the three create-form fields exist from the start, without a scope. A project's own
    // fields are added when a refresh first finds it selected.
    for (auto kind : {InputKind::name, InputKind::goal, InputKind::folder}) panel.add_field(std::nullopt, kind, cx);
    return panel;
  });
}

void ProjectsPanel::add_field(std::optional<std::string> scope, InputKind kind, Cx& cx) {
  // The identity is the position the field is about to take. The create form gets 0 to 2, the
  // first selected project 3 to 8, the next one 9 to 14. field_refusal maps an identity back by
  // position, so `fields_` may only be appended to; erasing or reordering entries would point
  // identities at the wrong field.
  const std::string identity = fmt::format("projects.input.{}", fields_.size());
  const std::string_view text = field_label(kind);
  auto input = cx.app().new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
    auto made = input::TextInput::create(text, fcx);
    // Instructions, notes and the one-per-line lists take several lines: Enter breaks the line.
    if (multiline(kind)) made.set_multiline_font(glaze::SharedString(std::string(kMultilineFont)), kMultilineFontSize, fcx);
    made.set_display_flags(dark_, palette_, fcx);
    made.make_tab_stop(fcx);
    return made;
  });
  if (scene_)
    input.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      // Positions only grow, so the identities are distinct; a refusal means the scene is broken.
      if (auto refused = f.set_semantic_id(scene_, identity, fcx)) {
        std::fprintf(stderr, "static Projects input identity: %s\n", refused->message.c_str());
        std::abort();
      }
      f.set_semantic_label(std::string(text), fcx);
    });
  // Edits to a field repaint the panel only while it is shown; set_visible notifies anyway when it
  // is shown again.
  subscriptions_.push_back(cx.observe(input, [](ProjectsPanel& p, const auto&, Cx& pcx) {
    if (p.visible_) pcx.notify();
  }));
  fields_.push_back(Field{std::move(input), std::move(scope), kind});
}

const glaze::Entity<input::TextInput>* ProjectsPanel::field(const std::optional<std::string>& scope, InputKind kind) const {
  for (const auto& f : fields_)
    if (f.scope == scope && f.kind == kind) return &f.input;
  return nullptr;
}

bool ProjectsPanel::composing(const glaze::App& app) const {
  for (const auto& f : fields_)
    if (f.input.read(app).is_composing()) return true;
  return false;
}

std::optional<std::string> ProjectsPanel::field_refusal(std::string_view id) const {
  if (!visible_) return std::string(kNotVisible);
  // The create form's fields belong to no project; a project's own fields only to that project
  // while it is the one selected.
  const std::optional<std::string> shown = snapshot_ ? snapshot_->selected_project_id : std::nullopt;
  // An id that matches no position falls out of the loop and gives no refusal, since it does not
  // name one of this panel's fields. Without a snapshot `shown` is empty, so every project field
  // is refused and only the create form's fields pass.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (id != fmt::format("projects.input.{}", i)) continue;
    const Field& f = fields_[i];
    if (f.scope && f.scope != shown) return std::string(kInputElsewhere);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ProjectsPanel::field_text(const std::optional<std::string>& scope, InputKind kind, const glaze::App& app) const {
  const auto* f = field(scope, kind);
  return f ? std::string(f->read(app).text()) : std::string();
}

void ProjectsPanel::set_field_text(const std::optional<std::string>& scope, InputKind kind, std::string_view text, Cx& cx) {
  if (const auto* f = field(scope, kind))
    f->update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) { input.set_text(text, fcx); });
}

void ProjectsPanel::ensure_project_fields(const std::string& project_id, Cx& cx) {
  // The worker name stands for the whole set: the six fields are added together, so if one exists
  // they all do. This keeps repeated refreshes from adding duplicates and leaves text typed
  // earlier for a project in place when it is selected again.
  if (field(project_id, InputKind::worker_name)) return;
  for (auto kind : {InputKind::worker_name, InputKind::worker_role, InputKind::worker_instructions,
                    InputKind::worker_tools, InputKind::worker_paths, InputKind::task})
    add_field(project_id, kind, cx);
}

void ProjectsPanel::set_display_flags(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  for (const auto& f : fields_)
    f.input.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
      input.set_display_flags(dark, palette, fcx);
    });
  cx.notify();
}

void ProjectsPanel::set_binding(std::optional<pj::Binding> binding, Cx& cx) {
  if (binding_ == binding) return;
  // Wrapping round could give a new account the number of an earlier one, and submit would then
  // take a late answer for the old account as current.
  if (binding_identity_ == kMax) {
    std::fputs("Projects binding identity exhausted\n", stderr);
    std::abort();
  }
  ++binding_identity_;
  error_.reset();
  runtime_error_.reset();
  pending_folder_.reset();
  binding_ = std::move(binding);
  // What was read for the previous account is not shown for this one.
  snapshot_.reset();
  retry_review_.reset();
  request_refresh(cx);
  if (visible_) cx.notify();
}

void ProjectsPanel::set_visible(bool visible, Cx& cx) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (visible) {
    start_watch(cx);
    request_refresh(cx);
  } else {
    // Ends the watch while hidden; showing the panel starts a new one and reads again. A running
    // command is left alone, so its answer is still handled.
    watch_task_.reset();
    pending_folder_.reset();
  }
  cx.notify();
}

// The pointer refers into the held snapshot. It is good only until `snapshot_` is replaced or
// reset, so use it within the same call and copy ids out before any background work.
Result<const pj::Project*> ProjectsPanel::find_project(const std::string& id) const {
  if (snapshot_)
    for (const auto& project : snapshot_->projects)
      if (project.id == id) return &project;
  return fail(std::string(kProjectUnavailable));
}

bool ProjectsPanel::bound_to_signed_in(const pj::Project& project) const {
  return binding_ && project.binding.origin == binding_->origin && project.binding.account_id == binding_->account_id;
}

// The frame number is part of the token: "pause" is "12:pause" in frame 12 and "13:pause" in frame
// 13, so a token from one frame does not name the same control in another.
std::string ProjectsPanel::token(std::string_view name) const { return fmt::format("{}:{}", frame_, name); }

// Hands a refusal back to the caller without storing it; activate_control is the variant that puts
// it into `error_` for the panel to show. No refusal means the action was run or its command was
// started, not that the owner has accepted it.
std::optional<std::string> ProjectsPanel::handle_control(std::string_view token, Cx& cx) {
  if (!visible_) return std::string(kNotVisible);
  const auto found = controls_.find(std::string(token));
  if (found == controls_.end()) return std::string(kStaleControl);
  // A copy, so the action does not depend on its entry in `controls_` while it runs.
  const ProjectsAction action = found->second;
  auto refused = run_action(action, cx);
  if (!refused) cx.notify();
  return refused;
}

void ProjectsPanel::activate_control(std::string_view token, Cx& cx) {
  if (auto refused = handle_control(token, cx)) {
    error_ = std::move(refused);
    cx.notify();
  }
}

std::optional<std::string> ProjectsPanel::run_action(const ProjectsAction& action, Cx& cx) {
  using Refusal = std::optional<std::string>;
  const auto refuse = [](std::string_view text) -> Refusal { return std::string(text); };
  const pj::Project* project = nullptr;
  // Relies on the order of the enum: kinds in this range get their project looked up here, and the
  // cases below dereference `project` without a test. A new kind that needs a project must be
  // declared inside the range, or it would run with a null pointer.
  if (action.kind >= Kind::SelectProject && action.kind <= Kind::ConfirmRetry) {
    auto found = find_project(action.project_id);
    if (!found) return found.error().message;
    project = *found;
  }
  switch (action.kind) {
    case Kind::NewProject:
      create_open_ = true;
      pending_folder_.reset();
      error_.reset();
      return std::nullopt;
    case Kind::CloseCreate:
      create_open_ = false;
      pending_folder_.reset();
      return std::nullopt;
    case Kind::AccountSettings:
      cx.emit(ProjectsPanelEvent{OpenAccountSettings{}});
      return std::nullopt;
    case Kind::ChooseWorkspace:
      if (folder_sequence_ == kMax) return refuse(kFolderSequenceExhausted);
      ++folder_sequence_;
      // Keeps the folder text as it was when the chooser opened, so that apply_folder_choice can
      // tell whether the user has typed since.
      pending_folder_ = FolderRequest{folder_sequence_, field_text(std::nullopt, InputKind::folder, cx.app())};
      cx.emit(ProjectsPanelEvent{ChooseWorkspace{folder_sequence_}});
      return std::nullopt;
    case Kind::CreateProject: {
      if (!binding_) return refuse(kSignInToCreate);
      const std::string name = trimmed(field_text(std::nullopt, InputKind::name, cx.app()));
      const std::string goal = trimmed(field_text(std::nullopt, InputKind::goal, cx.app()));
      // Not trimmed, unlike name and goal: " /srv/app" with a leading blank fails the test for an
      // absolute path and is refused.
      const std::string folder = field_text(std::nullopt, InputKind::folder, cx.app());
      if (name.empty() || goal.empty() || !folder.starts_with('/')) return refuse(kCreateFields);
      ClearList clear{{{std::nullopt, InputKind::name, name}, {std::nullopt, InputKind::goal, goal},
                       {std::nullopt, InputKind::folder, folder}},
                      std::nullopt,
                      true};
      return submit(pj::panel::Operation(pj::panel::CreateProject{name, goal, folder}), std::move(clear), nullptr, cx);
    }
    case Kind::SelectProject:
      return submit(pj::panel::Operation(pj::panel::Select{project->id}), {}, [](ProjectsPanel& p) {
        p.create_open_ = false;
        p.pending_folder_.reset();
        p.retry_review_.reset();
      }, cx);
    case Kind::ToggleWorkerForm:
      // `worker_form_` holds a single project id, so opening the form for one project closes it
      // for another.
      if (worker_form_ == project->id)
        worker_form_.reset();
      else
        worker_form_ = project->id;
      return std::nullopt;
    case Kind::SaveWorker: {
      const std::optional<std::string> scope = project->id;
      const auto text = [&](InputKind kind) { return field_text(scope, kind, cx.app()); };
      const std::string name = text(InputKind::worker_name), role = text(InputKind::worker_role),
                        instructions = text(InputKind::worker_instructions), tools = text(InputKind::worker_tools),
                        paths = text(InputKind::worker_paths);
      // Tools may stay empty, which means none are allowed. Trimming is only for this test: name,
      // role and instructions are sent as typed, while the two lists go through distinct_lines.
      if (trimmed(name).empty() || trimmed(role).empty() || trimmed(instructions).empty() || trimmed(paths).empty())
        return refuse(kWorkerFields);
      ClearList clear{{{scope, InputKind::worker_name, name},
                       {scope, InputKind::worker_role, role},
                       {scope, InputKind::worker_instructions, instructions},
                       {scope, InputKind::worker_tools, tools},
                       {scope, InputKind::worker_paths, paths}},
                      project->id,
                      false};
      pj::panel::AddWorker add{project->id, name, role, instructions, distinct_lines(tools), distinct_lines(paths)};
      return submit(pj::panel::Operation(std::move(add)), std::move(clear), nullptr, cx);
    }
    case Kind::SelectRecipient:
      if (action.worker_id) {
        const pj::Bot* bot = find_bot(*project, *action.worker_id);
        if (!bot || !bot->enabled) return refuse(kChooseEnabledWorker);
      }
      // An empty worker id is stored too. EnqueueTask treats it the same as no entry: the task is
      // queued without a named worker.
      recipients_[project->id] = action.worker_id;
      return std::nullopt;
    case Kind::EnqueueTask: {
      if (!bound_to_signed_in(*project)) return refuse(kWrongAccount);
      std::optional<std::string> recipient;
      if (auto chosen = recipients_.find(project->id); chosen != recipients_.end()) recipient = chosen->second;
      if (recipient) {
        // Checked again although SelectRecipient did so: the choice outlives the snapshot it was
        // made on, and the worker may have been disabled or removed since.
        const pj::Bot* bot = find_bot(*project, *recipient);
        if (!bot || !bot->enabled) return refuse(kRecipientGone);
      }
      const std::string instruction = field_text(project->id, InputKind::task, cx.app());
      if (trimmed(instruction).empty()) return refuse(kTaskInstruction);
      ClearList clear{{{project->id, InputKind::task, instruction}}, std::nullopt, false};
      return submit(pj::panel::Operation(pj::panel::QueueTask{project->id, recipient, instruction}), std::move(clear),
                    nullptr, cx);
    }
    case Kind::SetPaused:
      // Pausing stops work whoever is signed in; resuming starts it, so it needs the account.
      if (!action.paused && !bound_to_signed_in(*project)) return refuse(kWrongAccount);
      return submit(pj::panel::Operation(pj::panel::SetPaused{project->id, action.paused}), {}, nullptr, cx);
    case Kind::RunQueued:
      if (!bound_to_signed_in(*project)) return refuse(kWrongAccount);
      return submit(RunQueued{project->id}, {}, nullptr, cx);
    case Kind::OpenConversation: {
      std::string conversation = project->lead_conversation_id;
      if (action.worker_id) {
        const pj::Bot* bot = find_bot(*project, *action.worker_id);
        if (!bot) return refuse(kWorkerUnavailable);
        conversation = bot->conversation_id;
      }
      if (conversation.empty()) return refuse(kConversationUnavailable);
      // Carries the project's own binding, not the panel's. stale_conversation later compares the
      // two, so a conversation of another account is not shown.
      cx.emit(ProjectsPanelEvent{OpenConversation{project->binding, project->id, conversation, action.worker_id}});
      return std::nullopt;
    }
    case Kind::CancelTask:
      // Cancelling stops work, so like pausing it does not ask for the signed-in account. The
      // attempt id goes along to say which run of the task is meant.
      return submit(pj::panel::Operation(pj::panel::Cancel{project->id, action.task_id, action.attempt_id}), {}, nullptr,
                    cx);
    case Kind::ReviewRetry: {
      if (!bound_to_signed_in(*project)) return refuse(kWrongAccount);
      const pj::ProjectTask* task = find_task(*project, action.task_id);
      if (!task) return refuse(kTaskUnavailable);
      if (!retryable(task->status)) return refuse(kCannotRetry);
      // Records the exact attempt the user is looking at, so that the confirmation can be tied to
      // it.
      retry_review_ = RetryReview{project->id, task->id, task->attempt_id};
      return std::nullopt;
    }
    case Kind::ConfirmRetry: {
      if (!bound_to_signed_in(*project)) return refuse(kWrongAccount);
      const pj::ProjectTask* task = find_task(*project, action.task_id);
      if (!task) return refuse(kTaskUnavailable);
      // Both tests use the current snapshot. If attempt "a1" was reviewed and a refresh has since
      // brought "a2", the three ids no longer match and the retry is refused, even if the task
      // could be retried again.
      if (!retryable(task->status) || retry_review_ != RetryReview{project->id, task->id, task->attempt_id})
        return refuse(kAttemptChanged);
      return submit(pj::panel::Operation(pj::panel::Retry{project->id, task->id, task->attempt_id, true}), {},
                    [](ProjectsPanel& p) { p.retry_review_.reset(); }, cx);
    }
    case Kind::DismissRetry:
      retry_review_.reset();
      return std::nullopt;
  }
  return std::nullopt;
}

// Starts one command and returns at once. The text returned here covers only the case that another
// command is still running; what the owner refuses arrives later in `error_`. `clear` lists the
// fields to empty and the forms to close once the owner has accepted.
std::optional<std::string> ProjectsPanel::submit(ProjectCommand command, ClearList clear,
                                                 std::function<void(ProjectsPanel&)> accepted, Cx& cx) {
  if (saving_) return std::string(kCommandBeingSaved);
  saving_ = true;
  error_.reset();
  // Both values are captured now and compared when the answer arrives. Halving ignores the lowest
  // bit of the epoch, so a change from 6 to 7 still matches while 8 does not.
  const std::uint64_t identity = binding_identity_;
  const std::uint64_t epoch = owner_->authority()->epoch() / 2;
  if (accepted) accepted(*this);
  auto job = cx.app().background_executor().spawn(
      [owner = owner_, command = std::move(command)]() mutable { return deliver_command(*owner, std::move(command)); });
  auto finish = [job = std::move(job), clear = std::move(clear), identity, epoch](
                    glaze::WeakEntity<ProjectsPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    std::optional<std::string> refused = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ProjectsPanel& p, Cx& pcx) {
        // Reset before the check for a stale answer; if that early return left it set, every later
        // command would be refused.
        p.saving_ = false;
        // An answer for an earlier account or a superseded owner only prompts a fresh read.
        if (p.binding_identity_ != identity || p.owner_->authority()->epoch() / 2 != epoch) {
          p.request_refresh(pcx);
          return;
        }
        if (refused) {
          p.error_ = std::move(refused);
        } else {
          // All or nothing: if one listed field differs from the text recorded for the command,
          // none is emptied. Editing the role while a worker is being saved therefore keeps all
          // five fields.
          bool unchanged = true;
          for (const auto& f : clear.fields) unchanged = unchanged && p.field_text(f.scope, f.kind, pcx.app()) == f.text;
          if (unchanged)
            for (const auto& f : clear.fields) p.set_field_text(f.scope, f.kind, "", pcx);
          if (clear.close_create) {
            p.create_open_ = false;
            p.pending_folder_.reset();
          }
          // The user may have opened another project's worker form in the meantime; that one stays
          // open.
          if (clear.close_worker_form && p.worker_form_ == clear.close_worker_form) p.worker_form_.reset();
        }
        p.request_refresh(pcx);
        if (p.visible_) pcx.notify();
      });
    });
  };
  command_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

// At most one read runs at a time. Requests made during it only set a flag, so five publications
// while one read is under way lead to one further read, which sees the latest state.
void ProjectsPanel::request_refresh(Cx& cx) {
  if (!visible_) return;
  if (refreshing_) {
    refresh_again_ = true;
    return;
  }
  start_refresh(cx);
}

void ProjectsPanel::start_refresh(Cx& cx) {
  refreshing_ = true;
  auto job = cx.app().background_executor().spawn([cell = owner_->cell()] { return cell->read(); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<ProjectsPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    pj::PublishedState published = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ProjectsPanel& p, Cx& pcx) {
        // Must be cleared before request_refresh is called below. Otherwise that call would see a
        // read still running and only set the flag again, and no refresh would ever start.
        p.refreshing_ = false;
        if (!p.visible_) {
          p.refresh_again_ = false;
          return;
        }
        // Without a snapshot the last good one stays on show next to the error. With one, the
        // published error replaces the previous one even when it is empty, which clears a problem
        // that has passed.
        if (!published.snapshot) {
          p.error_ = std::string(kSnapshotUnavailable);
        } else {
          p.runtime_error_ = std::move(published.error);
          p.snapshot_ = std::move(published.snapshot);
          if (p.snapshot_->selected_project_id) p.ensure_project_fields(*p.snapshot_->selected_project_id, pcx);
        }
        if (std::exchange(p.refresh_again_, false)) p.request_refresh(pcx);
        pcx.notify();
      });
    });
  };
  refresh_task_ = cx.spawn(std::move(finish));
}

void ProjectsPanel::start_watch(Cx& cx) {
  // Each publication of the owner wakes this task once; the refresh it asks for coalesces with
  // one already running. The owner's end closes the signal and ends the watch.
  auto watch = [cell = owner_->cell()](glaze::WeakEntity<ProjectsPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    std::uint64_t seen = cell->changes().load();
    for (;;) {
      SnapshotPublished next(cell, seen);
      seen = co_await next;
      if (cell->changes().closed()) co_return;
      bool shown = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](ProjectsPanel& p, Cx& pcx) {
          shown = p.visible_;
          if (shown) p.request_refresh(pcx);
        });
      });
      // `shown` also stays false when the panel or the app is gone and the update did not run, so
      // the watch ends then as well.
      if (!shown) co_return;
    }
  };
  watch_task_ = cx.spawn(std::move(watch));
}

// Applies the answer of the folder chooser if it still belongs to the pending request. With
// request 2 pending, an answer numbered 1 is dropped; hiding the panel or closing the create form
// clears the request, so its late answer is dropped too.
void ProjectsPanel::apply_folder_choice(std::uint64_t sequence, Result<std::string> outcome, Cx& cx) {
  if (!pending_folder_ || pending_folder_->sequence != sequence) return;  // a newer request owns the chooser
  // Taken out before anything else, so a request is answered at most once, whether its outcome is
  // used, dropped or an error.
  const FolderRequest request = *std::exchange(pending_folder_, std::nullopt);
  if (field_text(std::nullopt, InputKind::folder, cx.app()) != request.text) return;  // typed meanwhile: kept
  if (!outcome)
    error_ = outcome.error().message;
  else
    set_field_text(std::nullopt, InputKind::folder, *outcome, cx);
  if (visible_) cx.notify();
}

}  // namespace halvo::ui::projects
