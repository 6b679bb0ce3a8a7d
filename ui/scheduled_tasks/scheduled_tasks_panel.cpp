/*
 * Runs the Scheduled Tasks panel: an editor draft held in text fields, a copied snapshot of the
 * scheduler's state, and the commands that change that state. handle_control looks a token up and
 * either edits the panel's own state or passes a command to submit, which runs it on the
 * background executor and applies the outcome back in the panel. A finished command asks for a
 * refresh, and so does the watch task whenever the scheduler's change counter moves. Answers that
 * arrive late are compared with the draft's generation and texts before they touch the editor.
 */
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/scheduled_tasks/change_awaiter.h"
#include "ui/theme/theme.h"

namespace halvo::ui::scheduled_tasks {
namespace {

using Cx = glaze::Context<ScheduledTasksPanel>;
using Kind = ScheduleControl::Kind;
// Counters stop at this value and do not wrap to 0, where an old number could match a new one.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();


// Index 1 and any index out of range, such as 7, give daily.
st::Cadence cadence_of(std::uint8_t index) {
  return index == 0 ? st::Cadence::hourly : index == 2 ? st::Cadence::weekly : st::Cadence::daily;
}
// The inverse of cadence_of for 0, 1 and 2; the editor keeps the index and the scheduler gets the
// enum.
std::uint8_t index_of(st::Cadence cadence) {
  return cadence == st::Cadence::hourly ? 0 : cadence == st::Cadence::weekly ? 2 : 1;
}

}  // namespace

// Builds the card only. A click passes a command string to the callback, and opening the panel is
// left to whoever receives it.
glaze::AnyElement scheduled_tasks_entry(std::function<void(const std::string& command, glaze::App& app)> run) {
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(std::string(kOpenControl))))
          .flex_col()
          .p(glaze::DefiniteLength::px(8))
          .on_click([run = std::move(run)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            // Calling an empty std::function throws, so a card without a callback ignores clicks.
            if (run) run("plugins:" + std::string(kOpenControl), app);
          })
          .child(glaze::text(glaze::SharedString("Scheduled Tasks")))
          .child(glaze::text(glaze::SharedString("Allowed commands that run unattended inside ~/Halvo"))));
}

// Creates the text fields first, as entities of their own, then the panel that takes them over.
// Without a scene the fields get no semantic identity and work the same otherwise.
glaze::Entity<ScheduledTasksPanel> ScheduledTasksPanel::create(glaze::App& app, st::SchedulerHandle scheduler, bool dark,
                                                               std::uint8_t palette, semantic::SemanticSceneHandle scene) {
  std::vector<glaze::Entity<input::TextInput>> fields;
  // Keys and labels are read with the same index, so the two tables must keep the same order.
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    fields.push_back(app.new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
      auto input = input::TextInput::create(kFieldLabels[i], fcx);
      input.set_display_flags(dark, palette, fcx);
      input.make_tab_stop(fcx);
      return input;
    }));
    if (scene)
      fields.back().update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
        // The identities are fixed and distinct; a refusal means the scene itself is broken.
        if (auto refused = f.set_semantic_id(scene, fmt::format("scheduled.input.{}", kFieldKeys[i]), fcx)) {
          fmt::print(stderr, "Scheduled Tasks input binding failed: {}\n", refused->message);
          std::abort();
        }
        f.set_semantic_label(std::string(kFieldLabels[i]), fcx);
      });
  }
  return app.new_entity<ScheduledTasksPanel>([&](Cx& cx) {
    ScheduledTasksPanel panel;
    // The builder captures by reference and moves the locals out, so it has to run within this
    // call, and after the loop above has finished with the scene.
    panel.fields_ = std::move(fields);
    panel.scheduler_ = std::move(scheduler);
    panel.dark_ = dark;
    panel.palette_ = palette;
    panel.scene_ = std::move(scene);
    panel.focus_ = cx.focus_handle();
    // A field's edits redraw the panel while it is shown.
    for (const auto& field : panel.fields_)
      panel.subscriptions_.push_back(cx.observe(field, [](ScheduledTasksPanel& p, const auto&, Cx& pcx) {
        // A hidden panel skips the redraw; set_visible asks for one when the panel is shown again.
        if (p.visible_) pcx.notify();
      }));
    return panel;
  });
}

// Returns a copy, so the text can be kept in a command or a draft after the field changes.
std::string ScheduledTasksPanel::field_text(Field which, const glaze::App& app) const {
  return std::string(field(which).read(app).text());
}

void ScheduledTasksPanel::set_field_text(Field which, std::string_view text, Cx& cx) {
  field(which).update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
}

void ScheduledTasksPanel::set_fields(std::string_view name, std::string_view command, std::string_view workspace, Cx& cx) {
  set_field_text(Field::name, name, cx);
  set_field_text(Field::command, command, cx);
  set_field_text(Field::workspace, workspace, cx);
}

void ScheduledTasksPanel::set_display_flags(bool dark, std::uint8_t palette, Cx& cx) {
  // The workspace hands the flags over on every presentation: only a change redraws.
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  // The fields keep their own copies of the flags, so they are updated along with the panel.
  for (const auto& f : fields_)
    f.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
      input.set_display_flags(dark, palette, fcx);
    });
  cx.notify();
}

void ScheduledTasksPanel::set_binding(std::optional<st::Binding> binding, Cx& cx) {
  // Being told the same account again returns here and so leaves a displayed error in place.
  if (account_binding_ == binding) return;
  account_binding_ = std::move(binding);
  error_.reset();
  // An untouched new editor belongs to whoever is signed in now. A draft already begun keeps the
  // account it was begun for, so it is never saved for another one; New schedule starts afresh.
  if (!draft_binding_ && !edit_revision_ && field_text(Field::name, cx.app()).empty() &&
      field_text(Field::command, cx.app()).empty())
    draft_binding_ = account_binding_;
  cx.notify();
}

void ScheduledTasksPanel::set_visible(bool visible, Cx& cx) {
  if (visible_ == visible) return;
  // Set before the refresh is requested, since request_refresh does nothing while the panel is
  // hidden.
  visible_ = visible;
  if (visible) {
    // The watch notes the change counter before the refresh copies the state. In the other order,
    // a change between the copy and the noting would go unseen until the next one.
    start_watch(cx);
    request_refresh(cx);
  } else {
    watch_task_.reset();
    // Without a pending request, folder_chosen drops an answer that arrives after hiding. A
    // command already submitted is not dropped here, so it can still finish and clear saving_.
    pending_folder_.reset();
    controls_.clear();
  }
  cx.notify();
}

// Starts an empty draft for the current account, with no schedule behind it, so the next Save
// creates a new one.
void ScheduledTasksPanel::clear_editor(Cx& cx) {
  selected_.reset();
  edit_revision_.reset();
  draft_binding_ = account_binding_;
  cadence_ = 1;
  // A new generation marks folder answers and save outcomes that belong to the previous draft as
  // outdated.
  if (draft_generation_ != kMax) ++draft_generation_;
  pending_folder_.reset();
  delete_confirmation_.reset();
  history_shown_ = false;
  error_.reset();
  set_fields("", "", "", cx);
}

// Fills the editor from the last snapshot, not from the scheduler itself. An unknown id returns a
// message before anything has changed.
std::optional<std::string> ScheduledTasksPanel::load_task(const std::string& id, Cx& cx) {
  const st::ScheduledTask* found = nullptr;
  if (snapshot_)
    for (const auto& task : snapshot_->tasks)
      if (task.id == id) found = &task;
  if (!found) return std::string(kUnavailable);
  // Copied so that the steps below do not depend on a pointer into the snapshot.
  const st::ScheduledTask task = *found;
  selected_ = task.id;
  edit_revision_ = task.revision;
  // The draft takes the task's own account, so Save is refused when that is not the account signed
  // in.
  draft_binding_ = task.binding;
  cadence_ = index_of(task.cadence);
  if (draft_generation_ != kMax) ++draft_generation_;
  pending_folder_.reset();
  delete_confirmation_.reset();
  error_.reset();
  history_shown_ = false;
  set_fields(task.name, task.command, task.workspace.string(), cx);
  return std::nullopt;
}

// Puts the frame number in front of the id: frame 12 and id "save" give "12:save", so the same
// control has a different token in another frame.
std::string ScheduledTasksPanel::token(std::string_view id) const { return fmt::format("{}:{}", frame_, id); }

// Two missing bindings do not match, so being signed out never counts as the same account. A true
// result also means that the given binding holds a value.
bool ScheduledTasksPanel::matches_account(const std::optional<st::Binding>& binding) const {
  return account_binding_ && binding && *account_binding_ == *binding;
}

// Returns a message if the action was turned down at once. An empty result for a command means
// only that it was started; a refusal by the scheduler arrives later in error_.
std::optional<std::string> ScheduledTasksPanel::handle_control(std::string_view token, Cx& cx) {
  if (!visible_) return std::string(kHidden);
  const auto found = controls_.find(std::string(token));
  if (found == controls_.end()) return std::string(kStaleControl);
  // Copied out of the map, so the action works on fixed values whatever it changes in the panel.
  const ScheduleControl control = found->second;
  std::optional<std::string> refused;
  switch (control.kind) {
    case Kind::NewSchedule:
      clear_editor(cx);
      break;
    case Kind::SelectTask:
      refused = load_task(control.task_id, cx);
      break;
    case Kind::Reload:
      // Loads the selected schedule from the snapshot again, which discards unsaved edits.
      refused = selected_ ? load_task(*selected_, cx) : std::optional<std::string>(kSelectSchedule);
      break;
    case Kind::SetCadence:
      cadence_ = control.cadence;
      break;
    case Kind::Save: {
      // Also guards the dereference of draft_binding_ below, as a match requires it to hold a
      // value.
      if (!matches_account(draft_binding_)) return std::string(kForeignDraft);
      // Records the editor as it is now, so submit can tell later whether it was changed while the
      // save ran.
      DraftSnapshot draft{field_text(Field::name, cx.app()), field_text(Field::command, cx.app()),
                          field_text(Field::workspace, cx.app()), cadence_, draft_generation_};
      // The id is sent only together with a revision: both for an existing schedule, neither for a
      // new one. The texts are copied from the draft, which is still whole when it is moved into
      // submit.
      st::Save save{edit_revision_ ? selected_ : std::nullopt, edit_revision_, *draft_binding_, draft.name, draft.command,
                    draft.workspace, cadence_of(cadence_)};
      refused = submit(std::move(save), std::move(draft), cx);
      break;
    }
    case Kind::ChooseFolder:
      if (folder_sequence_ == kMax) return std::string(kSequenceExhausted);
      ++folder_sequence_;
      // Stored before the event goes out, so an answer finds its request however soon it comes.
      // Choosing again replaces the request, and the answer to the first one then no longer
      // matches.
      pending_folder_ = FolderRequest{folder_sequence_, draft_generation_, field_text(Field::workspace, cx.app())};
      cx.emit(ScheduledTasksPanelEvent{ChooseWorkspace{folder_sequence_}});
      break;
    case Kind::AccountSettings:
      cx.emit(ScheduledTasksPanelEvent{OpenAccountSettings{}});
      break;
    case Kind::SetEnabled:
      // Id and revision come from the control itself, not from the schedule selected in the
      // editor.
      refused = submit(st::SetEnabled{control.task_id, control.revision, control.enabled}, std::nullopt, cx);
      break;
    case Kind::RunNow:
      refused = submit(st::RunNow{control.task_id, control.revision}, std::nullopt, cx);
      break;
    case Kind::CancelActive:
      refused = submit(st::CancelActive{control.receipt_id}, std::nullopt, cx);
      break;
    case Kind::CancelPending:
      refused = submit(st::CancelPending{control.task_id, control.revision}, std::nullopt, cx);
      break;
    case Kind::Acknowledge:
      refused = submit(st::Acknowledge{control.task_id, control.revision}, std::nullopt, cx);
      break;
    case Kind::RetrySave:
      refused = submit(st::RetrySave{}, std::nullopt, cx);
      break;
    case Kind::DeleteReview:
      delete_confirmation_ = st::ClaimedAttempt{control.task_id, control.revision};
      break;
    case Kind::DeleteConfirm:
      // Deleting takes a review of the same id and revision first. If revision 3 was reviewed and
      // the control now carries 4, the user is asked to review again.
      if (delete_confirmation_ != st::ClaimedAttempt{control.task_id, control.revision})
        return std::string(kReviewDelete);
      refused = submit(st::Delete{control.task_id, control.revision}, std::nullopt, cx);
      // If another command is still being saved, the confirmation stays, so the user can press
      // again.
      if (!refused) delete_confirmation_.reset();
      break;
    case Kind::DeleteDismiss:
      delete_confirmation_.reset();
      break;
    case Kind::ToggleHistory:
      history_shown_ = !history_shown_;
      break;
  }
  cx.notify();
  return refused;
}

// Starts one command at a time and returns before it has run. The draft is given only for a save,
// to decide whether the editor may be cleared afterwards.
std::optional<std::string> ScheduledTasksPanel::submit(st::Command command, std::optional<DraftSnapshot> draft, Cx& cx) {
  if (saving_) return std::string(kBeingSaved);
  saving_ = true;
  error_.reset();
  struct Outcome {
    std::optional<std::string> refused;
    std::optional<std::string> refused_at_run;  // a saved command that no run will start
  };
  // The job holds its own copy of the scheduler handle and uses nothing of the panel, which may be
  // gone before it ends.
  auto job = cx.app().background_executor().spawn([scheduler = scheduler_, command = std::move(command)] {
    Outcome outcome{st::run_command(scheduler->shared(), command), std::nullopt};
    // Asked only of a save that went through: it may be stored although a run would refuse its
    // command.
    if (const auto* save = std::get_if<st::Save>(&command); save && !outcome.refused)
      outcome.refused_at_run = st::refusal_at_run(scheduler->shared(), *save);
    return outcome;
  });
  auto finish = [job = std::move(job), draft = std::move(draft)](glaze::WeakEntity<ScheduledTasksPanel> weak,
                                                                 glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto [refused, refused_at_run] = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ScheduledTasksPanel& p, Cx& pcx) {
        // Cleared whatever the outcome, or every later command would be turned down as still being
        // saved.
        p.saving_ = false;
        if (refused) {
          p.error_ = std::move(refused);
        } else if (draft) {
          // Typing does not raise the generation, so the texts and the cadence are compared too.
          // If "Backup" was submitted and the name now reads "Backup 2", the editor keeps the
          // newer text and shows a message.
          const bool unchanged = p.draft_generation_ == draft->generation && p.cadence_ == draft->cadence &&
                                 p.field_text(Field::name, pcx.app()) == draft->name &&
                                 p.field_text(Field::command, pcx.app()) == draft->command &&
                                 p.field_text(Field::workspace, pcx.app()) == draft->workspace;
          if (unchanged)
            p.clear_editor(pcx);
          else
            p.error_ = std::string(kNewerDraftKept);
        }
        // Comes after clear_editor, which resets error_ and would wipe out this message.
        if (!refused && refused_at_run) p.error_ = std::string(kSavedButRefused) + *refused_at_run;
        p.request_refresh(pcx);
        if (p.visible_) pcx.notify();
      });
    });
  };
  command_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

// Keeps one copy running at a time. However many requests arrive during it, they lead to a single
// further refresh, which sees all of their changes.
void ScheduledTasksPanel::request_refresh(Cx& cx) {
  if (!visible_) return;
  if (refreshing_) {
    refresh_again_ = true;
    return;
  }
  start_refresh(cx);
}

void ScheduledTasksPanel::start_refresh(Cx& cx) {
  refreshing_ = true;
  // The state is copied on the background executor, so the main thread does not wait for it.
  auto job = cx.app().background_executor().spawn([scheduler = scheduler_] { return st::copy_state(scheduler->shared()); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<ScheduledTasksPanel> weak,
                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Result<st::StateCopy> copy = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ScheduledTasksPanel& p, Cx& pcx) {
        // Must come before the repeat request below, which would otherwise only set the flag again
        // and start nothing.
        p.refreshing_ = false;
        if (!copy) {
          // A failed copy keeps the previous snapshot, so the panel still has its last known
          // schedules.
          p.error_ = copy.error().message;
        } else {
          bool kept = false;
          if (p.selected_)
            for (const auto& task : copy->tasks) kept = kept || task.id == *p.selected_;
          // A schedule deleted elsewhere leaves the editor; a new draft keeps its account.
          if (!kept && p.selected_) {
            p.selected_.reset();
            p.edit_revision_.reset();
            p.delete_confirmation_.reset();
            p.draft_binding_ = p.account_binding_;
          }
          p.snapshot_ = std::move(*copy);
        }
        // The flag is cleared as it is read, so one repeat request starts one more refresh and not
        // an endless series.
        if (std::exchange(p.refresh_again_, false)) p.request_refresh(pcx);
        pcx.notify();
      });
    });
  };
  refresh_task_ = cx.spawn(std::move(finish));
}

void ScheduledTasksPanel::start_watch(Cx& cx) {
  // Each change of the scheduler's state wakes this task once; the refresh it asks for
  // coalesces with one already running.
  auto watch = [shared = scheduler_->handle(), seen = scheduler_->shared().changes.load()](
                   glaze::WeakEntity<ScheduledTasksPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    for (;;) {
      // Built from the last counter value seen, so a change made while the previous one was
      // handled ends the wait at once. If the counter goes from 4 to 7 in the meantime, one
      // refresh covers all three changes.
      ChangeAwaiter next(shared, seen);
      seen = co_await next;
      // Stays false if the app or the panel is gone, since the inner function then does not run;
      // the loop ends just as it does for a hidden panel.
      bool alive = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](ScheduledTasksPanel& p, Cx& pcx) {
          alive = p.visible_;
          if (alive) p.request_refresh(pcx);
        });
      });
      if (!alive) co_return;
    }
  };
  watch_task_ = cx.spawn(std::move(watch));
}

void ScheduledTasksPanel::folder_chosen(std::uint64_t sequence, Result<std::string> answer, Cx& cx) {
  if (!pending_folder_ || pending_folder_->sequence != sequence) return;  // a newer request owns the chooser
  // Taken out before the checks, so an answer ends its request whether or not it is used.
  const FolderRequest request = *std::exchange(pending_folder_, std::nullopt);
  // The answer is for the draft and folder text at the time of asking. If the user has since
  // switched drafts or typed another folder, it is dropped without a message.
  if (draft_generation_ != request.generation || field_text(Field::workspace, cx.app()) != request.text) return;
  if (!answer)
    error_ = answer.error().message;
  else
    set_field_text(Field::workspace, *answer, cx);
  if (visible_) cx.notify();
}

}  // namespace halvo::ui::scheduled_tasks
