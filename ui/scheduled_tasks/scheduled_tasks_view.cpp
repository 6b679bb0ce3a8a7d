// How the Scheduled Tasks panel draws itself: the header, the saved schedules, the editor, the
// selected schedule with what it allows, and the receipts. Every control registers its action
// for this frame only, and only while it is enabled; long texts reach assistive technology in
// pieces a reader can take.

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/elements/uniform_list.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "ui/scheduled_tasks/scheduled_tasks_text.h"
#include "ui/theme/theme.h"

namespace halvo::ui::scheduled_tasks {
namespace {

using Cx = glaze::Context<ScheduledTasksPanel>;
using Kind = ScheduleControl::Kind;

// Parts of control ids such as "cadence.Daily", not shown text. The order must match
// kCadenceLabels and the cadence numbers 0 to 2, because the editor uses one index for all three.
constexpr std::array<std::string_view, 3> kCadenceNames = {"Hourly", "Daily", "Weekly"};
constexpr std::string_view kPolicyHelp =
    "Native policy permits fx (an optional installed resident), read-only workspace tools and archive copies into "
    "~/Backups. No shell, privilege escalation, full-access/yolo, destructive commands or path escapes. Missed "
    "intervals coalesce into one real attempt; no catch-up burst.";
constexpr std::string_view kUncertain =
    "The previous attempt may have changed files or external state; after a crash it may still be running. "
    "Cancellation is not rollback. Read its receipt, inspect effects and stop any surviving operation before "
    "authorizing another attempt.";

// Accepts either name a keystroke may carry for Enter and for Space.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

// A field holding only white space counts as empty, which keeps Save disabled.
bool blank(std::string_view text) { return st::trim_white(text).empty(); }

// The schedule list is a column of its own beside the editor, as tall as the view: each frame
// draws the whole list region again, so rows as wide as the view, in a short list, cost several
// times a narrow tall list's per row shown.
constexpr float kListWidth = 0.4f;
// The floor takes over when the parent is narrower than 600 px: at 500 px, 0.4 would give 200 px,
// and the list stays at 240.
constexpr float kListMinWidth = 240;

// Copies the task's id and revision as they are at drawing time, so the action names the revision
// the user was looking at. Without a task the id stays empty and the revision 0. The fields
// `enabled`, `receipt_id` and `cadence` are left for the caller to fill in.
ScheduleControl of(Kind kind, std::string label, const st::ScheduledTask* task = nullptr) {
  ScheduleControl c;
  c.kind = kind;
  c.label = std::move(label);
  if (task) {
    c.task_id = task->id;
    c.revision = task->revision;
  }
  return c;
}

glaze::Div row() { return glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6)).items_center(); }

}  // namespace

// Draws the text and, when there is a scene, publishes the same words as a label under the same
// key. The drawn element reads `value` first; it is moved into the label afterwards, so the two
// steps cannot be swapped.
glaze::AnyElement ScheduledTasksPanel::text(const std::string& id, std::string value) const {
  const std::string key = "scheduled." + id;
  auto drawn = glaze::into_any_element(
      glaze::div().id(glaze::ElementId::name(glaze::SharedString(key))).child(glaze::text(glaze::SharedString(value))));
  if (!scene_) return drawn;
  semantic::PaintedSemantics node;
  node.author_key = key;
  node.role = semantic::Role::Label;
  node.label = std::move(value);
  return glaze::into_any_element(semantic::SemanticElement(key, scene_, std::move(drawn)).snapshot(std::move(node)));
}

// Numbers the pieces from 0 even when there is just one: a short error is "scheduled.error.0", and
// one of 5,000 ASCII bytes adds "scheduled.error.1". The builder calls change `column` in place,
// so it stays usable after each std::move; the rest of the view builds its elements the same way.
glaze::AnyElement ScheduledTasksPanel::long_text(const std::string& id, std::string_view value) const {
  auto column = glaze::div().flex_col();
  std::size_t n = 0;
  for (auto piece : text_pieces(value)) (void)std::move(column).child(text(fmt::format("{}.{}", id, n++), std::string(piece)));
  return glaze::into_any_element(std::move(column));
}

// The path for clicks and keys: a refusal has no caller to return to, so it is kept in error_ and
// the next render shows it above the schedules. A control that ran leaves error_ alone here.
void ScheduledTasksPanel::activate_control(const std::string& token, Cx& cx) {
  if (auto refused = handle_control(token, cx)) {
    error_ = std::move(refused);
    cx.notify();
  }
}

// An enabled control gets an entry in controls_ under this frame's token; a disabled one gets
// none, so its token finds no action. Both kinds go into rendered_, so a control that is disabled
// for a while, as during a save, keeps its focus handle. The handle is kept by id rather than by
// token, which lets focus outlast the frame number.
glaze::FocusHandle ScheduledTasksPanel::register_control(const std::string& id, ScheduleControl action, bool enabled,
                                                         Cx& cx) {
  // An id used twice in one frame would replace the earlier action, so ids must be unique within a
  // frame.
  if (enabled) controls_.insert_or_assign(token(id), std::move(action));
  rendered_.insert(id);
  auto found = control_focus_.find(id);
  if (found == control_focus_.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = control_focus_.emplace(id, std::move(handle)).first;
  }
  return found->second;
}

// Builds the button without registering anything, so it can be const and run from the list's row
// callback. The caller must have registered `id` in the same frame with the same `enabled`;
// otherwise the button looks pressable but its token is refused.
glaze::AnyElement ScheduledTasksPanel::control_element(const std::string& id, const std::string& label, bool enabled,
                                                       bool pressed, const glaze::FocusHandle& handle,
                                                       glaze::WeakEntity<ScheduledTasksPanel> weak, bool one_line) const {
  // The handlers capture this text by value. A press on an element left from an earlier frame
  // therefore sends the earlier token and is refused, instead of running whatever now has that id.
  const std::string token = this->token(id);
  const std::string element = "scheduled.control." + id;
  auto button = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString(element)))
                    .track_focus(handle)
                    .p(glaze::DefiniteLength::px(6))
                    .rounded(glaze::AbsoluteLength::px(theme::shape_pick(5, 2)))
                    .bg(pressed ? theme::terracotta_tint() : theme::surface(dark_, palette_))
                    .opacity(enabled ? 1.0f : 0.45f)
                    .child(glaze::text(glaze::SharedString(label)));
  if (one_line) {
    // A list row keeps the one height the list measures, however long its name.
    (void)std::move(button).overflow_hidden();
    // Without this a long name would wrap onto a second line and make its row taller than the
    // others.
    button.base_style().text_style().white_space = glaze::WhiteSpace::Nowrap;
    button.base_style().text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("\u2026")};
  }
  auto drawn = glaze::into_any_element(
      std::move(button)
          .on_click([weak, token, enabled, focus = handle.id()](const glaze::ClickEvent&, glaze::Window& window,
                                                                 glaze::App& app) {
            // The click takes focus before the action runs, so keyboard use continues from the
            // pressed control.
            if (enabled) {
              window.focus(focus);
              (void)weak.update(app, [&](ScheduledTasksPanel& p, Cx& pcx) { p.activate_control(token, pcx); });
            }
            // Stopped for a disabled control too, so the click does not act on an element around
            // it.
            app.stop_propagation();
          })
          .on_key_down([weak, token, enabled](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                              glaze::Window&, glaze::App& app) {
            // Acting in one phase keeps a key from being handled twice, and ignoring held keys
            // keeps a long press of Enter from repeating the action.
            if (!enabled || phase != glaze::DispatchPhase::Bubble || event.is_held || !activation_key(event.keystroke.key))
              return;
            (void)weak.update(app, [&](ScheduledTasksPanel& p, Cx& pcx) { p.activate_control(token, pcx); });
            // Just a key that pressed the control is stopped. Others, Tab among them, go on to the
            // panel's own handler.
            app.stop_propagation();
          }));
  if (!scene_) return drawn;
  semantic::PaintedSemantics node;
  // The form the router sends back: "save" in frame 12 is "scheduled:12:save". Unlike the
  // "scheduled.<id>" keys of texts, it changes with each frame.
  node.author_key = "scheduled:" + token;
  node.role = semantic::Role::Button;
  node.label = label;
  node.disabled = !enabled;
  node.toggled = pressed ? 1 : 0;
  // A disabled button is still published with its label, but offers neither focus nor a click.
  if (enabled) {
    node.focus_handle = handle.id();
    node.actions.push_back({semantic::ActionKind::Click, "scheduled:" + token});
  }
  // The key is read while the SemanticElement is constructed, before snapshot's argument takes
  // over `node`.
  return glaze::into_any_element(semantic::SemanticElement(node.author_key, scene_, std::move(drawn)).snapshot(std::move(node)));
}

glaze::AnyElement ScheduledTasksPanel::control(std::string id, ScheduleControl action, bool enabled, bool pressed, Cx& cx) {
  // Copied first, because the next line moves `action` away.
  const std::string label = action.label;
  const glaze::FocusHandle handle = register_control(id, std::move(action), enabled, cx);
  return control_element(id, label, enabled, pressed, handle, cx.weak_entity());
}

// Needs snapshot_ to be set; render calls it just in that case. It works in two steps: register a
// control for each schedule now, then let the list ask for the rows it shows, which look up the
// handles registered here.
glaze::AnyElement ScheduledTasksPanel::schedule_list(Cx& cx) {
  // Every schedule's control is registered, so the router and assistive technology can press
  // any of them; only the rows in view are built and laid out: a full store drawn whole cost
  // each frame many times what its visible rows do.
  const auto& tasks = snapshot_->tasks;
  for (const auto& task : tasks)
    (void)register_control("select." + task.id,
                           of(Kind::SelectTask, fmt::format("{} \u00b7 {}", task.name, task_state(task)), &task), !saving_,
                           cx);
  // The row count is fixed here, but the callback runs later and reads the panel afresh. It holds
  // a weak reference, so a list that outlives the panel yields no rows.
  auto list = glaze::uniform_list(
      glaze::ElementId::name("scheduled.list"), tasks.size(),
      [weak = cx.weak_entity()](glaze::RowRange range, glaze::Window&, glaze::App& app) {
        std::vector<glaze::AnyElement> rows;
        auto me = weak.upgrade();
        if (!me) return rows;
        const ScheduledTasksPanel& p = me->read(app);
        if (!p.snapshot_) return rows;
        const auto& tasks = p.snapshot_->tasks;
        // The second bound covers a snapshot that has become shorter than the count given to the
        // list.
        for (std::size_t i = range.start; i < range.end && i < tasks.size(); ++i) {
          const st::ScheduledTask& task = tasks[i];
          const std::string id = "select." + task.id;
          const auto handle = p.control_focus_.find(id);
          // A schedule that was not registered has no focus handle to draw with, so its row is
          // left out.
          if (handle == p.control_focus_.end()) continue;
          // Each row carries the list's gap below it.
          auto row = glaze::div();
          row.base_style().padding.bottom = glaze::DefiniteLength::px(4);
          rows.push_back(glaze::into_any_element(
              std::move(row).child(p.control_element(
                  id, fmt::format("{} \u00b7 {}", task.name, task_state(task)), !p.saving_,
                  p.selected_ && task.id == *p.selected_, handle->second, weak, true))));
        }
        return rows;
      });
  (void)std::move(list).w(glaze::Length::relative(kListWidth)).min_w(glaze::Length::px(kListMinWidth)).h(glaze::Length::full());
  // Keeps the chosen width when the pane beside it is wide; the pane gives way instead.
  list.base_style().flex_shrink = 0;
  return glaze::into_any_element(std::move(list));
}

// Draws the form for a new or a selected schedule. Save needs three things at once: no command
// being saved, a draft that belongs to the signed-in account, and text in every field. The folder
// button is disabled while a folder request is pending, so two requests are not open together.
glaze::AnyElement ScheduledTasksPanel::editor(Cx& cx) {
  auto form = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  (void)std::move(form).child(
      text("editor.title", selected_ ? "Edit saved schedule" : "New schedule \u00b7 saved paused until explicitly enabled"));
  bool filled = true;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The loop index serves as the Field value and as the index into kFieldKeys and kFieldLabels,
    // so fields_ must keep the enum's order.
    filled = filled && !blank(field_text(static_cast<Field>(i), cx.app()));
    // A click on the label puts the caret in its field.
    auto caption = glaze::div()
                       .id(glaze::ElementId::name(glaze::SharedString(fmt::format("scheduled.input.{}.label", kFieldKeys[i]))))
                       .on_click([entity = fields_[i]](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
                         // The label is not focusable itself; it passes focus to the input entity
                         // it captured.
                         window.focus(entity.read(app).focus_handle().id());
                       })
                       .child(text(fmt::format("input.{}.label", kFieldKeys[i]), std::string(kFieldLabels[i])));
    (void)std::move(form).child(std::move(caption));
    (void)std::move(form).child(glaze::div()
                                    .w(glaze::Length::full())
                                    .h(glaze::Length::px(32))
                                    .p(glaze::DefiniteLength::px(6))
                                    .flex_row()
                                    .items_center()
                                    .rounded(glaze::AbsoluteLength::px(theme::shape_pick(6, 2)))
                                    .bg(theme::grey(dark_ ? 0.18f : 0.96f, 1.0f))
                                    .child(glaze::into_any_element(fields_[i])));
  }
  auto cadences = row();
  // Each button carries its own index as the cadence to set, and the one equal to cadence_ is
  // drawn pressed: with cadence_ 1, that is "Every day".
  for (std::uint8_t c = 0; c < 3; ++c) {
    ScheduleControl set = of(Kind::SetCadence, std::string(kCadenceLabels[c]));
    set.cadence = c;
    (void)std::move(cadences).child(
        control(fmt::format("cadence.{}", kCadenceNames[c]), std::move(set), !saving_, c == cadence_, cx));
  }
  (void)std::move(form).child(std::move(cadences));
  (void)std::move(form).child(control("choose-workspace", of(Kind::ChooseFolder, "Choose approved folder\u2026"),
                                      !saving_ && !pending_folder_, false, cx));
  // Tests the draft's account, not that of the selected schedule. A draft begun under one account
  // stays on screen after another signs in, but it cannot be saved there, and the notice below
  // says why.
  const bool bound = matches_account(draft_binding_);
  if (!bound) (void)std::move(form).child(text("account-required", std::string(kAccountRequired)));
  (void)std::move(form).child(control("save", of(Kind::Save, selected_ ? "Save edits" : "Save paused schedule"),
                                      !saving_ && bound && filled, false, cx));
  (void)std::move(form).child(text("policy-help", std::string(kPolicyHelp)));
  return glaze::into_any_element(std::move(form));
}

// Adds the selected schedule's text and actions to `into`. `task` must be an element of the
// current snapshot, since the active attempt, the claim and the refusals are read from that same
// copy.
void ScheduledTasksPanel::details(const st::ScheduledTask& task, glaze::Stateful<glaze::Div>& into, Cx& cx) {
  // Set when the active attempt belongs to this schedule, whereas any_running covers an attempt of
  // any schedule. While A runs and B is selected, `running` is null and any_running is true: B
  // offers no cancel, and its "Run now" is disabled.
  const st::Receipt* running = nullptr;
  if (snapshot_->active_receipt_id)
    for (const auto& receipt : snapshot_->receipts)
      if (receipt.id == *snapshot_->active_receipt_id && receipt.task_id == task.id) running = &receipt;
  const bool any_running = snapshot_->active_receipt_id.has_value();
  // Here the saved schedule's own account counts, which can differ from the draft's account tested
  // in the editor.
  const bool bound = matches_account(task.binding);
  (void)std::move(into).child(long_text("selected.details", schedule_details(task)));
  if (auto blocked = snapshot_->refusals.find(task.id); blocked != snapshot_->refusals.end())
    (void)std::move(into).child(long_text("selected.blocked", "Blocked: " + blocked->second));
  auto actions = row();
  // The editor may hold an older revision than the store. If it loaded revision 3 and the snapshot
  // now has 4, this offers to load 4; an empty edit_revision_ differs from any revision, so it
  // offers the same.
  if (edit_revision_ != task.revision)
    (void)std::move(actions).child(
        control("reload", of(Kind::Reload, "Reload saved revision into editor", &task), !saving_, false, cx));
  ScheduleControl toggle = of(Kind::SetEnabled, task.enabled ? "Disable schedule" : "Enable schedule", &task);
  // Carries the state wanted after the press, the opposite of the present one. Under the
  // schedule's own account, pausing is open at any time outside a save, while enabling also needs
  // the review to be settled.
  toggle.enabled = !task.enabled;
  // A schedule of another account can still be paused, never enabled.
  const bool may_toggle = bound ? task.enabled || !task.review_required : task.enabled;
  (void)std::move(actions).child(control("toggle", std::move(toggle), !saving_ && may_toggle, false, cx));
  (void)std::move(actions).child(control("run", of(Kind::RunNow, "Run now", &task),
                                         !saving_ && bound && !task.review_required && !any_running, false, cx));
  // A launched attempt is cancelled by its receipt, a claimed one by schedule and revision, and at
  // most one of the two buttons appears. The claim must match the revision as well: a claim on
  // revision 3 shows no button once the schedule is at 4.
  if (running) {
    ScheduleControl cancel = of(Kind::CancelActive, "Cancel active attempt", &task);
    cancel.receipt_id = running->id;
    (void)std::move(actions).child(control("cancel", std::move(cancel), !saving_, false, cx));
  } else if (snapshot_->claimed == st::ClaimedAttempt{task.id, task.revision}) {
    // Claimed but not launched yet: withdrawing it pauses the schedule, so nothing starts it
    // again before the user says so.
    (void)std::move(actions).child(
        control("cancel-pending", of(Kind::CancelPending, "Cancel pending attempt", &task), !saving_, false, cx));
  }
  (void)std::move(actions).child(
      control("delete-review", of(Kind::DeleteReview, "Delete schedule\u2026", &task), !saving_ && !running, false, cx));
  (void)std::move(into).child(std::move(actions));
  // Acknowledging waits until no attempt is active, whichever schedule it belongs to. Until then
  // the toggle can pause this schedule but not enable it, and "Run now" stays disabled.
  if (task.review_required) {
    (void)std::move(into).child(text("uncertain", std::string(kUncertain)));
    (void)std::move(into).child(
        control("acknowledge", of(Kind::Acknowledge, "I reviewed uncertain effects; allow an explicit future attempt", &task),
                !saving_ && bound && !any_running, false, cx));
  }
  // The question is tied to the revision it was asked about. If it was opened at revision 4 and
  // the schedule moves to 5, the pair no longer matches and the delete button is not drawn.
  if (delete_confirmation_ == st::ClaimedAttempt{task.id, task.revision}) {
    (void)std::move(into).child(text("delete-warning", "Delete this schedule? Its saved receipts remain in history."));
    auto answer = row();
    (void)std::move(answer).child(control("delete", of(Kind::DeleteConfirm, "Delete saved schedule", &task), !saving_, false, cx));
    (void)std::move(answer).child(control("delete-dismiss", of(Kind::DeleteDismiss, "Keep schedule", &task), !saving_, false, cx));
    (void)std::move(into).child(std::move(answer));
  }
}

// Lists receipts in the snapshot's order: all of them in history mode, otherwise those of the
// selected schedule. With nothing selected and history off, every receipt is skipped and the empty
// notice appears.
void ScheduledTasksPanel::receipts(glaze::Stateful<glaze::Div>& into, Cx& cx) {
  (void)std::move(into).child(
      text("receipts.title", history_shown_ ? "Durable receipt history (latest 50 attempts)" : "Selected schedule receipts"));
  std::size_t listed = 0;
  for (const auto& receipt : snapshot_->receipts) {
    if (!history_shown_ && (!selected_ || receipt.task_id != *selected_)) continue;
    ++listed;
    (void)std::move(into).child(long_text("receipt." + receipt.id, receipt_text(receipt)));
    // The active receipt offers its own cancel, which also works in history mode, where the
    // schedule's details are hidden. The receipt id in the control's id keeps it apart from the
    // "cancel" that details may register in the same frame.
    if (snapshot_->active_receipt_id && receipt.id == *snapshot_->active_receipt_id) {
      // Made without a task, so its task id is empty and the receipt id alone names the attempt.
      ScheduleControl cancel = of(Kind::CancelActive, "Cancel this active attempt");
      cancel.receipt_id = receipt.id;
      (void)std::move(into).child(control("cancel." + receipt.id, std::move(cancel), !saving_, false, cx));
    }
  }
  // Counts the receipts that passed the filter, so the notice also appears when receipts exist but
  // belong to other schedules.
  if (listed == 0)
    (void)std::move(into).child(
        text("receipts.empty", "No execution receipts. Saving or selecting a schedule does not run a command."));
}

// Starts a new frame, draws the header and notices, then the body once a snapshot has arrived, and
// wraps the whole in a focusable surface. Each part registers its controls while it is drawn, so
// what is left out of a frame cannot be pressed in it.
glaze::AnyElement ScheduledTasksPanel::render(glaze::Window&, Cx& cx) {
  // Wrapping to 0 would repeat frame numbers and let an old token match a new control, so the
  // process ends instead.
  if (frame_ == std::numeric_limits<std::uint64_t>::max()) {
    fmt::print(stderr, "{}\n", kFrameSequenceExhausted);
    std::abort();
  }
  // Must come before the first control is drawn, because tokens are made from frame_. Clearing
  // controls_ next withdraws the actions of the previous frame.
  ++frame_;
  controls_.clear();
  // Collects the ids drawn from here on. The sweep of control_focus_ near the end compares against
  // it, so that sweep has to follow the last registration.
  rendered_.clear();

  auto content = glaze::div().size_full().flex_col().gap(glaze::DefiniteLength::px(8)).p(glaze::DefiniteLength::px(12));
  auto header = row();
  (void)std::move(header).child(text("title", "Scheduled Tasks \u00b7 runs while Halvo is open"));
  (void)std::move(header).child(control("new", of(Kind::NewSchedule, "New schedule"), !saving_, false, cx));
  (void)std::move(header).child(
      control("history", of(Kind::ToggleHistory, "Receipt history"), !saving_, history_shown_, cx));
  (void)std::move(header).child(control("account", of(Kind::AccountSettings, "Account settings"), true, false, cx));
  (void)std::move(content).child(std::move(header));
  if (error_) (void)std::move(content).child(long_text("error", *error_));
  // Independent of error_: this comes from the scheduler's snapshot, so it stays until a later
  // snapshot no longer carries it.
  if (snapshot_ && snapshot_->persist_error) {
    (void)std::move(content).child(long_text(
        "storage-error", "No further launches until the pending durable state is saved: " + *snapshot_->persist_error));
    (void)std::move(content).child(control("retry-save", of(Kind::RetrySave, "Retry durable save"), !saving_, false, cx));
  }
  if (saving_) (void)std::move(content).child(text("busy", "Saving schedule command\u2026"));

  // The list, details and receipts read snapshot_ without testing it, so they may be called just
  // from the other branch. The header's controls are already usable while this text shows.
  if (!snapshot_) {
    (void)std::move(content).child(text("loading", "Loading saved schedules\u2026"));
  } else {
    // The schedules on the left; the editor, the selected schedule and the receipts scroll on
    // the right.
    auto body = glaze::div().id(glaze::ElementId::name("scheduled.scroll")).flex_grow(1).flex_row().gap(glaze::DefiniteLength::px(12));
    // A flex item does not normally shrink below its content. A zero minimum height here, and a
    // zero minimum width on the pane, let both fit the window, so long content scrolls in the pane
    // instead of stretching the view.
    body.base_style().min_size.height = glaze::Length::px(0);
    auto pane = glaze::div().id(glaze::ElementId::name("scheduled.pane")).flex_grow(1).flex_shrink(1).flex_col().gap(glaze::DefiniteLength::px(8));
    pane.base_style().min_size.width = glaze::Length::px(0);
    pane.base_style().overflow.y = glaze::Overflow::Scroll;
    // Points into snapshot_ and is used within this render alone. It stays null when the selected
    // id is not in the snapshot; the editor is then drawn without details below it.
    const st::ScheduledTask* chosen = nullptr;
    for (const auto& task : snapshot_->tasks)
      if (selected_ && task.id == *selected_) chosen = &task;
    if (!snapshot_->tasks.empty()) (void)std::move(body).child(schedule_list(cx));
    // History mode takes the place of the editor and the details, while the list stays. The hidden
    // controls are not registered, so they lose their tokens and, at the end of the frame, their
    // focus handles.
    if (!history_shown_) {
      (void)std::move(pane).child(editor(cx));
      if (chosen) details(*chosen, pane, cx);
    }
    receipts(pane, cx);
    (void)std::move(body).child(std::move(pane));
    (void)std::move(content).child(std::move(body));
  }

  auto surface = glaze::into_any_element(std::move(content));
  // Groups the published texts and buttons under one named node; without a scene the drawing is
  // used as it is.
  if (scene_) {
    semantic::PaintedSemantics group;
    group.author_key = "scheduled.surface";
    group.role = semantic::Role::Group;
    group.label = "Scheduled Tasks";
    surface = glaze::into_any_element(
        semantic::SemanticElement("scheduled.surface", scene_, std::move(surface)).snapshot(std::move(group)));
  }
  // A control not drawn this frame gives up its focus handle.
  std::erase_if(control_focus_, [&](const auto& entry) { return !rendered_.contains(entry.first); });

  // The outer element holds the panel's own focus handle, so focus_ must be set before the first
  // render.
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name("scheduled.panel"))
          .track_focus(*focus_)
          // Tab walks the view's stops: back with Shift, forward otherwise, whatever else is
          // held, so Control+Tab never leaves the view's order.
          .on_key_down([weak = cx.weak_entity()](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                 glaze::Window& window, glaze::App& app) {
            // Waits for the bubble phase, so a focused child can handle the key first; keys other
            // than Tab pass through untouched.
            if (phase != glaze::DispatchPhase::Bubble || event.keystroke.key != "tab") return;
            // Set inside the update, which does not run once the panel is gone. The key then stays
            // unhandled and travels on.
            bool moved = false;
            (void)weak.update(app, [&](ScheduledTasksPanel&, Cx&) {
              if (event.keystroke.modifiers.shift) window.focus_prev();
              else window.focus_next();
              moved = true;
            });
            if (moved) app.stop_propagation();
          })
          .size_full()
          .flex_col()
          .bg(theme::palette_colour(palette_))
          .text_color(theme::text(dark_))
          .child(std::move(surface)));
}

}  // namespace halvo::ui::scheduled_tasks
