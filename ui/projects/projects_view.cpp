// How the Projects panel draws itself: the header and status lines, the saved projects, then
// either the creation form or the selected project with its team, its tasks and the composer.
// Every control registers its action for this frame only, and only while it is enabled.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/projects/projects_panel.h"
#include "ui/theme/theme.h"

namespace halvo::ui::projects {
namespace {

using Cx = glaze::Context<ProjectsPanel>;
using Kind = ProjectsAction::Kind;
constexpr float kTextSize = 12.0f;
// Shared by label_pieces() and long_label(), so a caller that splits a text with the former gets
// exactly the pieces the view draws.
constexpr std::size_t kLabelPieceBytes = 4096;

// Both spellings of Enter and of the space bar are accepted. Modifiers are not looked at, so
// Shift+Enter activates a control too.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

// An empty list reads "None" so that the worker's scope line never ends in a blank; two tools read
// "read_file, list_directory".
std::string joined(const std::vector<std::string>& items) {
  if (items.empty()) return "None";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Milliseconds since the epoch, cut down to whole seconds and shown to the minute in UTC, so the
// text does not depend on the machine's time zone: 90,061,000 gives "1970-01-02 01:01 UTC".
std::string time_text(std::uint64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  // gmtime_r fails when the year does not fit std::tm; the raw number is shown then instead of
  // formatting an unfilled date.
  if (!::gmtime_r(&seconds, &utc)) return std::to_string(millis);
  return fmt::format("{:%Y-%m-%d %H:%M} UTC", utc);
}

// Pieces of at most `limit` bytes that end on a character boundary.
std::vector<std::string_view> pieces(std::string_view text, std::size_t limit) {
  // The pieces are views into the caller's text and last only as long as its storage does.
  std::vector<std::string_view> out;
  // Strictly greater, so text[cut] below stays in range even with cut at the limit, and a text of
  // exactly `limit` bytes stays whole: 8,192 ASCII bytes make two pieces, with no empty one after
  // them.
  while (text.size() > limit) {
    // The cut is the index of the next piece's first byte. It moves back while that byte is a
    // UTF-8 continuation byte (10xxxxxx): with a limit of 4,096 and a three-byte character
    // starting at 4,095, byte 4,096 is a continuation, so the cut falls to 4,095 and the character
    // opens the next piece whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // This also keeps the loop moving: a cut of 0 would remove nothing from the text and push
    // empty pieces without end.
    if (cut == 0) cut = limit;  // not UTF-8 at all: cut where the limit falls
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  // The rest is pushed even when empty, so an empty text gives one empty piece and its label is
  // still drawn.
  out.push_back(text);
  return out;
}

// Origin and account id must both match; the same id at another origin is another account, and
// being signed out matches none.
bool same_account(const std::optional<pj::Binding>& signed_in, const pj::Binding& bound) {
  return signed_in && signed_in->origin == bound.origin && signed_in->account_id == bound.account_id;
}

// Decides whether "Run queued" has anything to run; a project without tasks gives false.
bool has_status(const pj::Project& project, pj::TaskStatus status) {
  for (const auto& task : project.tasks)
    if (task.status == status) return true;
  return false;
}

}  // namespace

std::vector<std::string_view> label_pieces(std::string_view text) { return pieces(text, kLabelPieceBytes); }

// With no panel there is no frame and no token, so the one control here sends a fixed command
// through `run`. The callback is moved into the click handler in the signed-out state and goes
// unused in the other two.
glaze::AnyElement absent_owner_view(AbsentOwner state, std::function<void(const std::string& command, glaze::App& app)> run) {
  // Returns the div itself rather than an AnyElement, so the signed-out case can still add padding
  // and a click handler to its line.
  const auto line = [](std::string_view id, std::string_view text) {
    return glaze::div()
        .id(glaze::ElementId::name(glaze::SharedString(std::string(id))))
        .text_size(glaze::AbsoluteLength::px(kTextSize))
        .child(glaze::text(glaze::SharedString(std::string(text))));
  };
  // The result of each child() call is discarded and `view` is used again afterwards: the code
  // relies on child() adding to the element in place, despite the std::move. The same pattern
  // builds every container below.
  auto view = glaze::div().id(glaze::ElementId::name("projects.absent")).flex_col().gap(glaze::DefiniteLength::px(8));
  (void)std::move(view).child(line("projects.title", "Yolm Projects"));
  switch (state) {
    case AbsentOwner::signed_out:
      (void)std::move(view).child(line("projects.create.account", kSignInThroughSettings));
      (void)std::move(view).child(
          line("projects.account", "Account settings")
              .p(glaze::DefiniteLength::px(6))
              .on_click([run = std::move(run)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                // An empty callback is tolerated; the click then does nothing.
                if (run) run("projects:account", app);
              }));
      break;
    case AbsentOwner::opening: (void)std::move(view).child(line("projects.loading", "Loading saved projects\u2026")); break;
    case AbsentOwner::failed: (void)std::move(view).child(line("projects.error", kProducerUnavailable)); break;
  }
  return glaze::into_any_element(std::move(view));
}

// The id is "projects." plus the name and holds no frame number, so it stays the same from one
// frame to the next. Names must therefore differ within a frame, which is why callers build them
// from task ids, bot ids or piece numbers.
glaze::AnyElement ProjectsPanel::label(std::string name, std::string text) const {
  return glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name(glaze::SharedString("projects." + name)))
                                     .text_size(glaze::AbsoluteLength::px(kTextSize))
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Draws a text of any length as a column of labels named "<name>.0", "<name>.1" and so on; even a
// short text gets the ".0". 5,000 ASCII bytes become one label of 4,096 bytes and one of 904. Each
// piece is copied into its label, so callers may pass a temporary string.
glaze::AnyElement ProjectsPanel::long_label(const std::string& name, std::string_view text) const {
  auto column = glaze::div().flex_col();
  std::size_t n = 0;
  for (auto piece : pieces(text, kLabelPieceBytes))
    (void)std::move(column).child(label(fmt::format("{}.{}", name, n++), std::string(piece)));
  return glaze::into_any_element(std::move(column));
}

// Gives the same handle for a name in every frame, creating it on first use. A new handle per
// render would lose the keyboard focus each time the panel is redrawn.
glaze::FocusHandle ProjectsPanel::focus_handle(const std::string& name, Cx& cx) {
  auto found = focus_.find(name);
  if (found == focus_.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = focus_.emplace(name, std::move(handle)).first;
  }
  return found->second;
}

// Draws one button and, if it is enabled, makes its action reachable for this frame. The handlers
// carry the token and not the action, so a click, a key and an outside command all go through the
// same lookup and the same refusals.
glaze::AnyElement ProjectsPanel::control(std::string name, std::string text, ProjectsAction action, bool enabled,
                                         bool selected, Cx& cx) {
  // For "pause" in frame 7 the token is "7:pause", the routed command "projects:7:pause" and the
  // lasting identity "projects.control.pause". Only the first two change with each frame.
  const std::string token = this->token(name);
  const std::string element = "projects:" + token;
  const std::string identity = "projects.control." + name;
  const Kind kind = action.kind;
  // Leaving a disabled control out of the map is what makes its token refused, however it arrives.
  // Two controls sharing a name in one frame would share a token, and the later action would
  // replace the earlier one.
  if (enabled) controls_.insert_or_assign(token, action);
  // The handlers hold the panel weakly, so an element still waiting for a click does not keep the
  // panel alive.
  auto weak = cx.weak_entity();
  // A form's own controls go with the form: the keyboard focus moves to the header's New first,
  // so the window's keys still arrive once the form has closed.
  const bool in_form = kind == Kind::CreateProject || kind == Kind::CloseCreate || kind == Kind::SaveWorker ||
                       kind == Kind::ToggleWorkerForm;
  const auto run = [weak, token, in_form](glaze::Window& window, glaze::App& app) {
    (void)weak.update(app, [&](ProjectsPanel& p, Cx& pcx) {
      // The handle is looked up by name, so this is the very one the header's New control tracks.
      // The focus moves before the action's outcome is known, and so also when the action is
      // refused.
      if (in_form) window.focus(p.focus_handle("new", pcx).id());
      p.activate_control(token, pcx);
    });
  };
  // Fetched for disabled controls as well, so a button that is disabled during a save and enabled
  // afterwards keeps the same handle.
  const glaze::FocusHandle handle = focus_handle(name, cx);
  auto button = glaze::div()
                    // The element keeps one id across frames, so a press still pending when the
                    // next frame is drawn (as any press by hand is) is released on the same control;
                    // the frame's token only names the action.
                    .id(glaze::ElementId::name(glaze::SharedString(identity)))
                    .track_focus(handle)
                    .p(glaze::DefiniteLength::px(6))
                    .rounded(glaze::AbsoluteLength::px(6))
                    .bg(selected ? theme::grey(dark_ ? 0.4f : 0.78f, 1.0f) : theme::grey(dark_ ? 0.25f : 0.9f, 1.0f))
                    .text_size(glaze::AbsoluteLength::px(kTextSize))
                    .opacity(enabled ? 1.0f : 0.45f)
                    .child(glaze::text(glaze::SharedString(text)));
  // A disabled button is drawn faded and gets neither a click nor a key handler.
  auto drawn = !enabled ? glaze::into_any_element(std::move(button))
                        : glaze::into_any_element(
                              std::move(button)
                                  .cursor(glaze::CursorStyle::PointingHand)
                                  .on_click([run](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
                                    run(window, app);
                                    // Keeps the click from also reaching the elements around the
                                    // button.
                                    app.stop_propagation();
                                  })
                                  .on_key_down([run](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                     glaze::Window& window, glaze::App& app) {
                                    // Acts in the bubble phase only, so one press does not run the
                                    // action in both phases, and skips held repeats, so keeping
                                    // Enter down does not submit again and again.
                                    if (phase != glaze::DispatchPhase::Bubble || event.is_held ||
                                        !activation_key(event.keystroke.key))
                                      return;
                                    run(window, app);
                                    // Reached only for a key that activated the control; the
                                    // others returned above and travel on to their own handlers.
                                    app.stop_propagation();
                                  }));
  // Without a scene the button works just the same but is not described to assistive technology.
  if (!scene_) return drawn;
  semantic::PaintedSemantics node;
  // The node is keyed by the lasting identity, while its Click action below carries this frame's
  // command. Assistive technology can follow one button across frames, yet an activation kept from
  // an old frame is refused like any other stale token.
  node.author_key = identity;
  node.role = semantic::Role::Button;
  node.label = text;
  node.disabled = !enabled;
  // A disabled button is still announced, with its label and state, but offers no focus and no
  // action.
  if (enabled) {
    node.focus_handle = handle.id();
    node.actions.push_back({semantic::ActionKind::Click, element});
  }
  return glaze::into_any_element(semantic::SemanticElement(identity, scene_, std::move(drawn)).snapshot(std::move(node)));
}

// The field must already exist; this only draws it. For a project's fields, selected_project()
// sees to that by calling ensure_project_fields() first.
glaze::AnyElement ProjectsPanel::input_field(const std::optional<std::string>& scope, InputKind kind) const {
  const auto* input = field(scope, kind);
  // A missing field is a programming error and not a user's mistake, so the process stops here
  // instead of dereferencing null below.
  if (!input) {
    std::fputs("retained Projects input\n", stderr);
    std::abort();
  }
  // The name uses the kind's number alone, for example "input.8" for the task field. The scope can
  // be left out because the creation form and a project use different kinds, and one project at
  // most is drawn at a time.
  const std::string name = fmt::format("input.{}", static_cast<int>(kind));
  auto box = glaze::div()
                 .w(glaze::Length::full())
                 .p(glaze::DefiniteLength::px(6))
                 .rounded(glaze::AbsoluteLength::px(6))
                 .bg(theme::grey(dark_ ? 0.18f : 0.96f, 1.0f))
                 .child(glaze::into_any_element(*input));
  // A click on the label puts the caret in its field.
  auto caption = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString("projects." + name + ".label")))
                     .text_size(glaze::AbsoluteLength::px(kTextSize))
                     .on_click([entity = *input](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
                       window.focus(entity.read(app).focus_handle().id());
                     })
                     .child(glaze::text(glaze::SharedString(std::string(field_label(kind)))));
  return glaze::into_any_element(
      glaze::div().flex_col().gap(glaze::DefiniteLength::px(2)).child(std::move(caption)).child(std::move(box)));
}

// Draws the three fields that belong to no project. Their texts are read anew at each render, so
// the Create button follows what has been typed as of that frame.
glaze::AnyElement ProjectsPanel::create_form(Cx& cx) {
  auto form = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  (void)std::move(form).child(label("create.title", "New project"));
  for (auto kind : {InputKind::name, InputKind::goal, InputKind::folder})
    (void)std::move(form).child(input_field(std::nullopt, kind));
  (void)std::move(form).child(control("choose-workspace", "Choose project folder\u2026", {Kind::ChooseWorkspace},
                                      !pending_folder_ && !saving_, false, cx));
  (void)std::move(form).child(long_label(
      "create.help",
      "Projects use your signed-in Halvo account. The saved goal is queued while paused: add workers, review their "
      "explicit scope, then resume. No shell fallback is used."));
  // Explains why Create stays disabled while signed out, whatever the fields hold.
  if (!binding_) (void)std::move(form).child(label("create.account", std::string(kSignInThroughSettings)));
  // Only a first check for enabling the button: the folder merely has to contain a "/", so "work"
  // leaves it disabled and "/home/work" enables it. A save in progress disables it as well.
  const bool ready = binding_ && !field_text(std::nullopt, InputKind::name, cx.app()).empty() &&
                     !field_text(std::nullopt, InputKind::goal, cx.app()).empty() &&
                     field_text(std::nullopt, InputKind::folder, cx.app()).find('/') != std::string::npos && !saving_;
  (void)std::move(form).child(control("create", "Create project", {Kind::CreateProject}, ready, false, cx));
  // Offered only when there is a project to go back to: with an empty list render() shows this
  // form regardless of create_open_, so closing it would change nothing.
  if (snapshot_ && !snapshot_->projects.empty())
    (void)std::move(form).child(control("close-create", "Cancel new project", {Kind::CloseCreate}, true, false, cx));
  return glaze::into_any_element(std::move(form));
}

// `matches` says that the open retry review is about this very attempt of this task; it alone
// brings up the warning and the confirm row.
glaze::AnyElement ProjectsPanel::task_block(const pj::Project& project, const pj::ProjectTask& task, bool matches, Cx& cx) {
  // The task id begins each label and control name in the block, keeping the names of different
  // tasks apart.
  const std::string& t = task.id;
  auto block = glaze::div().flex_col().gap(glaze::DefiniteLength::px(4)).p(glaze::DefiniteLength::px(6));
  // No bot id means the lead did the task. An id that no longer belongs to a bot of the project
  // reads "Unavailable worker", so the task is not credited to the lead by mistake.
  std::string worker = "Yolm";
  if (task.bot_id) {
    worker = "Unavailable worker";
    for (const auto& bot : project.bots)
      if (bot.id == *task.bot_id) worker = bot.name;
  }
  (void)std::move(block).child(long_label(
      t + ".identity", fmt::format("{} \u00b7 {}\nTask {} \u00b7 Attempt {}\nCreated {} \u00b7 Updated {}", worker,
                                   task_status_label(task.status), t, task.attempt_id, time_text(task.created_at),
                                   time_text(task.updated_at))));
  (void)std::move(block).child(long_label(t + ".instruction", task.instruction));
  if (task.error) (void)std::move(block).child(long_label(t + ".error", "Error: " + *task.error));
  if (task.result) (void)std::move(block).child(long_label(t + ".receipt", "Saved result\n" + *task.result));
  auto actions = glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6));
  // ProjectsAction is filled by position: kind, project, worker, task, attempt. The task's bot id
  // goes in unchanged, so a task without one opens the lead's conversation. Opening a chat changes
  // no project data and stays enabled during a save.
  ProjectsAction open{Kind::OpenConversation, project.id, task.bot_id};
  (void)std::move(actions).child(control(t + ".open",
                                         task.status == pj::TaskStatus::awaiting_approval ? "Review in chat" : "Open task chat",
                                         std::move(open), true, false, cx));
  // The active and ended sets do not overlap, so a task gets Cancel or Review retry but not both;
  // a task in any other status gets neither.
  const bool active = task.status == pj::TaskStatus::queued || task.status == pj::TaskStatus::running ||
                      task.status == pj::TaskStatus::awaiting_approval;
  const bool ended = task.status == pj::TaskStatus::interrupted || task.status == pj::TaskStatus::failed ||
                     task.status == pj::TaskStatus::cancelled;
  if (active) {
    // Names the attempt as well as the task, so the request refers to the attempt that was on
    // screen when the button was drawn.
    ProjectsAction cancel{Kind::CancelTask, project.id, std::nullopt, task.id, task.attempt_id};
    (void)std::move(actions).child(control(t + ".cancel", "Cancel task", std::move(cancel), !saving_, false, cx));
  }
  if (ended) {
    // Only opens the review; nothing is retried until the separate confirmation below is used.
    ProjectsAction review{Kind::ReviewRetry, project.id, std::nullopt, task.id};
    (void)std::move(actions).child(control(t + ".retry", "Review retry\u2026", std::move(review), !saving_, false, cx));
  }
  (void)std::move(block).child(std::move(actions));
  if (matches) {
    (void)std::move(block).child(long_label(
        t + ".uncertainty",
        "The previous attempt may already have changed files or external state. Review its saved result and chat "
        "first. Retrying can repeat those effects; cancellation does not prove rollback."));
    auto confirm = glaze::div().flex_row().gap(glaze::DefiniteLength::px(6));
    // Carries no attempt id: the attempt under review is the one kept in retry_review_, which
    // `matches` has compared with the task being drawn.
    ProjectsAction retry{Kind::ConfirmRetry, project.id, std::nullopt, task.id};
    (void)std::move(confirm).child(control(t + ".confirm", "I acknowledge uncertain effects \u2014 retry task",
                                           std::move(retry), !saving_, false, cx));
    (void)std::move(confirm).child(control(t + ".dismiss", "Do not retry", {Kind::DismissRetry}, true, false, cx));
    (void)std::move(block).child(std::move(confirm));
  }
  return glaze::into_any_element(std::move(block));
}

glaze::AnyElement ProjectsPanel::selected_project(const pj::Project& project, Cx& cx) {
  // Must come before any input_field() call for this project, which aborts on a field that does
  // not exist.
  ensure_project_fields(project.id, cx);
  // Whether the signed-in account is the one the project is bound to. Resume and Run queued depend
  // on it; reading the project and pausing it do not.
  const bool account = same_account(binding_, project.binding);
  auto surface = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  (void)std::move(surface).child(label("selected.name", project.name));
  (void)std::move(surface).child(label("selected.status", project_status_label(project)));
  (void)std::move(surface).child(long_label("selected.goal", "Goal\n" + project.goal));
  (void)std::move(surface).child(long_label("selected.workspace", "Project folder\n" + project.workspace_path));
  (void)std::move(surface).child(
      label("selected.binding", "Account: " + project.binding.origin + " \u00b7 " + project.binding.account_id));
  if (!account)
    (void)std::move(surface).child(label("selected.account-required",
                                         "This project belongs to a different or signed-out account. Sign in to its "
                                         "bound account to submit or run work."));
  auto bar = glaze::div().flex_row().gap(glaze::DefiniteLength::px(6));
  // Pausing is allowed from any account, so work can be stopped at once, while resuming needs the
  // bound account. Run queued needs that account too, and a project that is not paused and has at
  // least one queued task.
  ProjectsAction pause{Kind::SetPaused, project.id};
  // The action holds the state to reach and not a toggle: a running project sends paused = true
  // under the label "Pause".
  pause.paused = !project.is_paused;
  (void)std::move(bar).child(control("pause", project.is_paused ? "Resume" : "Pause", std::move(pause),
                                     !saving_ && (!project.is_paused || account), false, cx));
  (void)std::move(bar).child(control("run", "Run queued", {Kind::RunQueued, project.id},
                                     account && !saving_ && !project.is_paused && has_status(project, pj::TaskStatus::queued),
                                     false, cx));
  (void)std::move(surface).child(std::move(bar));

  (void)std::move(surface).child(label("team.title", "Team \u00b7 instructions and explicit scope"));
  (void)std::move(surface).child(control("open-lead", "Yolm \u00b7 project lead \u00b7 Open chat",
                                         {Kind::OpenConversation, project.id}, !project.lead_conversation_id.empty(),
                                         false, cx));
  // Controls are named by position and act by bot id. If the list shifts between frames,
  // "open-worker.0" may stand for another worker, but a token from the earlier frame is refused
  // and cannot open the wrong chat. A disabled worker's chat can still be opened; only a missing
  // conversation disables the button.
  for (std::size_t i = 0; i < project.bots.size(); ++i) {
    const pj::Bot& bot = project.bots[i];
    (void)std::move(surface).child(control(fmt::format("open-worker.{}", i),
                                           fmt::format("{} \u00b7 {} \u00b7 {} \u00b7 Open chat", bot.name, bot.role,
                                                       bot.enabled ? "Enabled" : "Disabled"),
                                           {Kind::OpenConversation, project.id, bot.id}, !bot.conversation_id.empty(),
                                           false, cx));
    (void)std::move(surface).child(label("worker." + bot.id + ".scope",
                                         fmt::format("Instructions: {}\nTools: {}\nRelative paths: {}", bot.instructions,
                                                     joined(bot.allowed_tool_ids), joined(bot.relative_paths))));
  }
  (void)std::move(surface).child(control("new-worker", "Add worker / close worker form",
                                         {Kind::ToggleWorkerForm, project.id}, true, false, cx));
  // Holds a project id and not a flag, so a form opened for one project does not appear under
  // another.
  if (worker_form_ == project.id) {
    for (auto kind : {InputKind::worker_name, InputKind::worker_role, InputKind::worker_instructions,
                      InputKind::worker_tools, InputKind::worker_paths})
      (void)std::move(surface).child(input_field(project.id, kind));
    (void)std::move(surface).child(long_label(
        "worker.help",
        "Enter exact tool IDs, for example read_file and list_directory; write_file explicitly permits writes. Empty "
        "tools means no tools. Scope must name specific relative files/subfolders inside the project; no absolute "
        "paths, . or .. components, or ~. Runtime permissions still apply."));
    // Name, role, instructions and paths must hold some text before Save is enabled. Tools are
    // left out of the check on purpose of the rule in the help text: an empty list is a valid
    // choice and grants none.
    const auto filled = [&](InputKind kind) { return !field_text(project.id, kind, cx.app()).empty(); };
    (void)std::move(surface).child(control("add-worker", "Save worker", {Kind::SaveWorker, project.id},
                                           filled(InputKind::worker_name) && filled(InputKind::worker_role) &&
                                               filled(InputKind::worker_instructions) &&
                                               filled(InputKind::worker_paths) && !saving_,
                                           false, cx));
  }

  (void)std::move(surface).child(label("activity.title", fmt::format("Activity \u00b7 {} tasks", project.tasks.size())));
  if (project.tasks.empty()) (void)std::move(surface).child(label("activity.empty", "No tasks yet"));
  for (const auto& task : project.tasks) {
    // The attempt is compared too. If the review was opened on attempt A and the snapshot now
    // shows the task at attempt B, the warning and its confirm button disappear, and the new
    // attempt has to be reviewed by itself.
    const bool matches = retry_review_ && retry_review_->project_id == project.id && retry_review_->task_id == task.id &&
                         retry_review_->attempt_id == task.attempt_id;
    (void)std::move(surface).child(task_block(project, task, matches, cx));
  }

  (void)std::move(surface).child(label("composer.title", "Assign a task"));
  // A project with no entry and one whose entry is none both mean the lead.
  std::optional<std::string> recipient;
  if (auto chosen = recipients_.find(project.id); chosen != recipients_.end()) recipient = chosen->second;
  auto recipients = glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6));
  (void)std::move(recipients).child(control("recipient.lead", "Yolm \u00b7 project lead",
                                            {Kind::SelectRecipient, project.id}, true, !recipient, cx));
  // The number is the place in the full team, so skipped workers leave gaps: with the second of
  // three disabled, the controls are "recipient.0" and "recipient.2".
  for (std::size_t i = 0; i < project.bots.size(); ++i) {
    const pj::Bot& bot = project.bots[i];
    // A worker chosen earlier and disabled since is not drawn, but `recipient` still holds its id.
    // No button is then shown as selected, not even the lead's, so the change of recipient is left
    // to the user.
    if (!bot.enabled) continue;
    (void)std::move(recipients).child(control(fmt::format("recipient.{}", i), bot.name + " \u00b7 " + bot.role,
                                              {Kind::SelectRecipient, project.id, bot.id}, true, recipient == bot.id, cx));
  }
  (void)std::move(surface).child(std::move(recipients));
  (void)std::move(surface).child(input_field(project.id, InputKind::task));
  if (project.is_paused) (void)std::move(surface).child(label("composer.paused", "Paused \u00b7 new tasks stay queued"));
  (void)std::move(surface).child(control("enqueue", project.is_paused ? "Queue task" : "Add task",
                                         {Kind::EnqueueTask, project.id},
                                         !field_text(project.id, InputKind::task, cx.app()).empty() && !saving_, false, cx));
  return glaze::into_any_element(std::move(surface));
}

// Builds the whole panel from the current snapshot and fields. The frame number and the control
// map are renewed before any control is drawn, because control() uses both.
glaze::AnyElement ProjectsPanel::render(glaze::Window&, Cx& cx) {
  // Stops instead of wrapping to 0: a repeated frame number could make a token from a long-gone
  // frame valid again.
  if (frame_ == std::numeric_limits<std::uint64_t>::max()) {
    std::fputs("Projects frame sequence exhausted\n", stderr);
    std::abort();
  }
  ++frame_;
  // Drops the previous frame's actions, so its tokens no longer find anything to run.
  controls_.clear();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("projects.panel"))
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(8))
                  .p(glaze::DefiniteLength::px(12))
                  .text_color(theme::text(dark_));
  // Set after the p(12) above, so it replaces the top padding only; the other three sides keep 12.
  root.base_style().padding.top = glaze::DefiniteLength::px(40);
  root.base_style().overflow.y = glaze::Overflow::Scroll;

  // The header is drawn in every state of the panel, which makes its New button a sure place for
  // the keyboard focus when a form closes.
  auto header = glaze::div().flex_row().items_center().gap(glaze::DefiniteLength::px(8));
  (void)std::move(header).child(label("title", "Yolm Projects"));
  (void)std::move(header).child(control("new", "New", {Kind::NewProject}, !saving_, false, cx));
  (void)std::move(header).child(control("account", "Account settings", {Kind::AccountSettings}, true, false, cx));
  (void)std::move(root).child(std::move(header));

  if (!snapshot_) (void)std::move(root).child(label("loading", "Loading saved projects\u2026"));
  if (saving_) (void)std::move(root).child(label("saving", "Saving project command\u2026"));
  if (error_) (void)std::move(root).child(label("error", *error_));
  // Skipped when it repeats the error line just above, so one failure is not shown twice.
  if (runtime_error_ && runtime_error_ != error_) (void)std::move(root).child(label("runtime-error", *runtime_error_));

  auto list = glaze::div().id(glaze::ElementId::name("projects.scroll")).flex_col().gap(glaze::DefiniteLength::px(4));
  // Points into the project list owned by snapshot_, so it is good only during this render and
  // must not be kept.
  const pj::Project* chosen = nullptr;
  if (snapshot_) {
    for (std::size_t i = 0; i < snapshot_->projects.size(); ++i) {
      const pj::Project& project = snapshot_->projects[i];
      // The selection comes from the owner's snapshot and not from the panel, so a clicked project
      // is highlighted once a snapshot naming it has arrived.
      const bool selected = snapshot_->selected_project_id == project.id;
      if (selected) chosen = &project;
      (void)std::move(list).child(control(fmt::format("select.{}", i),
                                          project.name + " \u00b7 " + project_status_label(project),
                                          {Kind::SelectProject, project.id}, !saving_, selected, cx));
    }
  }
  (void)std::move(root).child(std::move(list));

  auto surface = glaze::div().id(glaze::ElementId::name("projects.surface")).flex_col().w(glaze::Length::full());
  // A loaded but empty list goes straight to the creation form; a missing snapshot does not, since
  // it is not yet known whether there are projects.
  if (create_open_ || (snapshot_ && snapshot_->projects.empty())) {
    (void)std::move(surface).child(create_form(cx));
  } else if (!chosen) {
    // Reached when the snapshot selects nothing, or an id that is not in its list. Before the
    // first snapshot the loading line above already tells the user to wait, so nothing is added
    // here.
    if (snapshot_) (void)std::move(surface).child(label("selection.empty", "Select a project or create a new one."));
  } else {
    (void)std::move(surface).child(selected_project(*chosen, cx));
  }
  (void)std::move(root).child(std::move(surface));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::projects
