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
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<std::string_view, 3> kFieldKeys = {"name", "command", "workspace"};
constexpr std::array<std::string_view, 3> kFieldLabels = {"Schedule name", "Command (argv, not a shell)",
                                                          "Approved folder inside ~/Halvo"};
constexpr std::array<std::string_view, 3> kCadenceLabels = {"Every hour", "Every day", "Every week"};

st::Cadence cadence_of(std::uint8_t index) {
  return index == 0 ? st::Cadence::hourly : index == 2 ? st::Cadence::weekly : st::Cadence::daily;
}
std::uint8_t index_of(st::Cadence cadence) {
  return cadence == st::Cadence::hourly ? 0 : cadence == st::Cadence::weekly ? 2 : 1;
}

std::string_view status_text(st::ReceiptStatus status) {
  switch (status) {
    case st::ReceiptStatus::running: return "Running";
    case st::ReceiptStatus::completed: return "Completed";
    case st::ReceiptStatus::failed: return "Failed";
    case st::ReceiptStatus::cancelled: return "Cancelled";
    case st::ReceiptStatus::timed_out: return "TimedOut";
    case st::ReceiptStatus::uncertain: return "Uncertain";
    case st::ReceiptStatus::not_launched: return "NotLaunched";
  }
  return "Unknown";
}

}  // namespace

glaze::AnyElement scheduled_tasks_entry(std::function<void(const std::string& command, glaze::App& app)> run) {
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(std::string(kOpenControl))))
          .flex_col()
          .p(glaze::DefiniteLength::px(8))
          .on_click([run = std::move(run)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            if (run) run("plugins:" + std::string(kOpenControl), app);
          })
          .child(glaze::text(glaze::SharedString("Scheduled Tasks")))
          .child(glaze::text(glaze::SharedString("Allowed commands that run unattended inside ~/Halvo"))));
}

glaze::Entity<ScheduledTasksPanel> ScheduledTasksPanel::create(glaze::App& app, st::SchedulerHandle scheduler, bool dark,
                                                               std::uint8_t palette, semantic::SemanticSceneHandle scene) {
  std::vector<glaze::Entity<input::TextInput>> fields;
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
    panel.fields_ = std::move(fields);
    panel.scheduler_ = std::move(scheduler);
    panel.dark_ = dark;
    panel.palette_ = palette;
    panel.scene_ = std::move(scene);
    // A field's edits redraw the panel while it is shown.
    for (const auto& field : panel.fields_)
      panel.subscriptions_.push_back(cx.observe(field, [](ScheduledTasksPanel& p, const auto&, Cx& pcx) {
        if (p.visible_) pcx.notify();
      }));
    return panel;
  });
}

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
  dark_ = dark;
  palette_ = palette;
  for (const auto& f : fields_)
    f.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
      input.set_display_flags(dark, palette, fcx);
    });
  cx.notify();
}

void ScheduledTasksPanel::set_binding(std::optional<st::Binding> binding, Cx& cx) {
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
  visible_ = visible;
  if (visible) {
    start_watch(cx);
    request_refresh(cx);
  } else {
    watch_task_.reset();
    pending_folder_.reset();
    controls_.clear();
  }
  cx.notify();
}

void ScheduledTasksPanel::clear_editor(Cx& cx) {
  selected_.reset();
  edit_revision_.reset();
  draft_binding_ = account_binding_;
  cadence_ = 1;
  if (draft_generation_ != kMax) ++draft_generation_;
  pending_folder_.reset();
  delete_confirmation_.reset();
  history_shown_ = false;
  error_.reset();
  set_fields("", "", "", cx);
}

std::optional<std::string> ScheduledTasksPanel::load_task(const std::string& id, Cx& cx) {
  const st::ScheduledTask* found = nullptr;
  if (snapshot_)
    for (const auto& task : snapshot_->tasks)
      if (task.id == id) found = &task;
  if (!found) return std::string(kUnavailable);
  const st::ScheduledTask task = *found;
  selected_ = task.id;
  edit_revision_ = task.revision;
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

std::optional<std::string> ScheduledTasksPanel::handle_named_action(std::string_view name, Cx& cx) {
  if (!visible_) return std::string(kHidden);
  const auto found = controls_.find(std::string(name));
  if (found == controls_.end()) return std::string(kStaleControl);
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
      refused = selected_ ? load_task(*selected_, cx) : std::optional<std::string>(kSelectSchedule);
      break;
    case Kind::SetCadence:
      cadence_ = control.cadence;
      break;
    case Kind::Save: {
      if (!draft_binding_ || draft_binding_ != account_binding_) return std::string(kForeignDraft);
      DraftSnapshot draft{field_text(Field::name, cx.app()), field_text(Field::command, cx.app()),
                          field_text(Field::workspace, cx.app()), cadence_, draft_generation_};
      st::Save save{edit_revision_ ? selected_ : std::nullopt, edit_revision_, *draft_binding_, draft.name, draft.command,
                    draft.workspace, cadence_of(cadence_)};
      refused = submit(std::move(save), std::move(draft), cx);
      break;
    }
    case Kind::ChooseFolder:
      if (folder_sequence_ == kMax) return std::string(kSequenceExhausted);
      ++folder_sequence_;
      pending_folder_ = FolderRequest{folder_sequence_, draft_generation_, field_text(Field::workspace, cx.app())};
      cx.emit(ScheduledTasksPanelEvent{ChooseWorkspace{folder_sequence_}});
      break;
    case Kind::AccountSettings:
      cx.emit(ScheduledTasksPanelEvent{OpenAccountSettings{}});
      break;
    case Kind::SetEnabled:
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
      if (delete_confirmation_ != st::ClaimedAttempt{control.task_id, control.revision})
        return std::string(kReviewDelete);
      refused = submit(st::Delete{control.task_id, control.revision}, std::nullopt, cx);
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

std::optional<std::string> ScheduledTasksPanel::submit(st::Command command, std::optional<DraftSnapshot> draft, Cx& cx) {
  if (saving_) return std::string(kBeingSaved);
  saving_ = true;
  error_.reset();
  auto job = cx.app().background_executor().spawn(
      [scheduler = scheduler_, command = std::move(command)] { return st::run_command(scheduler->shared(), command); });
  auto finish = [job = std::move(job), draft = std::move(draft)](glaze::WeakEntity<ScheduledTasksPanel> weak,
                                                                 glaze::AsyncApp app) mutable -> glaze::Future<void> {
    std::optional<std::string> refused = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ScheduledTasksPanel& p, Cx& pcx) {
        p.saving_ = false;
        if (refused) {
          p.error_ = std::move(refused);
        } else if (draft) {
          const bool unchanged = p.draft_generation_ == draft->generation && p.cadence_ == draft->cadence &&
                                 p.field_text(Field::name, pcx.app()) == draft->name &&
                                 p.field_text(Field::command, pcx.app()) == draft->command &&
                                 p.field_text(Field::workspace, pcx.app()) == draft->workspace;
          if (unchanged)
            p.clear_editor(pcx);
          else
            p.error_ = std::string(kNewerDraftKept);
        }
        p.request_refresh(pcx);
        if (p.visible_) pcx.notify();
      });
    });
  };
  command_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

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
  auto job = cx.app().background_executor().spawn([scheduler = scheduler_] { return st::copy_state(scheduler->shared()); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<ScheduledTasksPanel> weak,
                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Result<st::StateCopy> copy = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ScheduledTasksPanel& p, Cx& pcx) {
        p.refreshing_ = false;
        if (!copy) {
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
      ChangeAwaiter next(shared, seen);
      seen = co_await next;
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
  const FolderRequest request = *std::exchange(pending_folder_, std::nullopt);
  if (draft_generation_ != request.generation || field_text(Field::workspace, cx.app()) != request.text) return;
  if (!answer)
    error_ = answer.error().message;
  else
    set_field_text(Field::workspace, *answer, cx);
  if (visible_) cx.notify();
}

// ---------------------------------------------------------------------------------------------
// The view.

glaze::AnyElement ScheduledTasksPanel::control(std::string key, ScheduleControl control, Cx& cx) {
  const std::string label = control.label;
  controls_.insert_or_assign(key, std::move(control));
  const std::string element = "scheduled.control." + key;
  auto button = glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(element)))
          .p(glaze::DefiniteLength::px(6))
          .rounded(glaze::AbsoluteLength::px(6))
          .bg(theme::grey(dark_ ? 0.25f : 0.9f, 1.0f))
          .on_click([weak = cx.weak_entity(), key](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            (void)weak.update(app, [&](ScheduledTasksPanel& p, Cx& pcx) {
              if (auto refused = p.handle_named_action(key, pcx)) {
                p.error_ = std::move(refused);
                pcx.notify();
              }
            });
          })
          .child(glaze::text(glaze::SharedString(label))));
  if (!scene_) return button;
  semantic::PaintedSemantics node;
  node.author_key = element;
  node.role = semantic::Role::Button;
  node.label = label;
  node.actions.push_back({semantic::ActionKind::Click, "scheduled:" + key});
  return glaze::into_any_element(semantic::SemanticElement(element, scene_, std::move(button)).snapshot(std::move(node)));
}

std::vector<glaze::AnyElement> ScheduledTasksPanel::task_actions(const st::ScheduledTask& task, Cx& cx) {
  std::vector<glaze::AnyElement> out;
  const auto make = [&](Kind kind, std::string label) {
    ScheduleControl c;
    c.kind = kind;
    c.label = std::move(label);
    c.task_id = task.id;
    c.revision = task.revision;
    return c;
  };
  ScheduleControl toggle = make(Kind::SetEnabled, task.enabled ? "Disable" : "Enable");
  toggle.enabled = !task.enabled;
  out.push_back(control("toggle", std::move(toggle), cx));
  out.push_back(control("run", make(Kind::RunNow, "Run now"), cx));
  if (snapshot_->claimed && snapshot_->claimed->task_id == task.id)
    out.push_back(control("cancel-pending", make(Kind::CancelPending, "Cancel pending run"), cx));
  if (snapshot_->active_receipt_id)
    for (const auto& receipt : snapshot_->receipts)
      if (receipt.id == *snapshot_->active_receipt_id && receipt.task_id == task.id) {
        ScheduleControl cancel = make(Kind::CancelActive, "Cancel running attempt");
        cancel.receipt_id = receipt.id;
        out.push_back(control("cancel", std::move(cancel), cx));
      }
  if (task.review_required) out.push_back(control("acknowledge", make(Kind::Acknowledge, "Acknowledge uncertain effects"), cx));
  out.push_back(control("reload", make(Kind::Reload, "Reload saved schedule"), cx));
  // Drawn with the task's current revision, so a confirmation given for an older one is refused.
  if (delete_confirmation_ && delete_confirmation_->task_id == task.id) {
    out.push_back(control("delete", make(Kind::DeleteConfirm, "Delete saved schedule"), cx));
    out.push_back(control("delete-dismiss", make(Kind::DeleteDismiss, "Keep schedule"), cx));
  } else {
    out.push_back(control("delete-review", make(Kind::DeleteReview, "Delete schedule\u2026"), cx));
  }
  return out;
}

glaze::AnyElement ScheduledTasksPanel::render(glaze::Window&, Cx& cx) {
  controls_.clear();
  const auto row = [] { return glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6)).items_center(); };
  const auto line = [](std::string text) { return glaze::into_any_element(glaze::text(glaze::SharedString(std::move(text)))); };
  auto root = glaze::div()
                  .id(glaze::ElementId::name("scheduled.panel"))
                  // Tab walks the view's stops: back with Shift, forward otherwise, whatever
                  // else is held, so Control+Tab never leaves the view's order.
                  .on_key_down([weak = cx.weak_entity()](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                         glaze::Window& window, glaze::App& app) {
                    if (phase != glaze::DispatchPhase::Bubble || event.keystroke.key != "tab") return;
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
                  .gap(glaze::DefiniteLength::px(8))
                  .p(glaze::DefiniteLength::px(12))
                  .text_color(theme::text(dark_));

  auto toolbar = row();
  (void)std::move(toolbar).child(line("Scheduled Tasks"));
  (void)std::move(toolbar).child(control("new", {Kind::NewSchedule, "New schedule"}, cx));
  (void)std::move(toolbar).child(control("history", {Kind::ToggleHistory, history_shown_ ? "Hide receipts" : "Receipt history"}, cx));
  if (!account_binding_) (void)std::move(toolbar).child(control("account", {Kind::AccountSettings, "Account settings"}, cx));
  (void)std::move(root).child(std::move(toolbar));

  // The saved schedules.
  auto list = glaze::div().id(glaze::ElementId::name("scheduled.tasks")).flex_col().gap(glaze::DefiniteLength::px(4));
  const st::ScheduledTask* chosen = nullptr;
  if (snapshot_) {
    for (const auto& task : snapshot_->tasks) {
      if (selected_ && task.id == *selected_) chosen = &task;
      ScheduleControl select{Kind::SelectTask,
                             fmt::format("{} \u00b7 {} \u00b7 {}{}", task.name, kCadenceLabels[index_of(task.cadence)],
                                         task.enabled ? "enabled" : "disabled", task.review_required ? " \u00b7 review" : "")};
      select.task_id = task.id;
      (void)std::move(list).child(control("select." + task.id, std::move(select), cx));
    }
    if (snapshot_->tasks.empty()) (void)std::move(list).child(line("No saved schedules."));
  }
  (void)std::move(root).child(std::move(list));

  // What the selection allows and what the last command said, above the editor, so a short
  // window still shows them.
  if (chosen) {
    auto actions = row();
    for (auto& element : task_actions(*chosen, cx)) (void)std::move(actions).child(std::move(element));
    (void)std::move(root).child(std::move(actions));
    if (auto refusal = snapshot_->refusals.find(chosen->id); refusal != snapshot_->refusals.end())
      (void)std::move(root).child(line(refusal->second));
  }
  if (snapshot_ && snapshot_->persist_error) {
    auto failed = row();
    (void)std::move(failed).child(line(*snapshot_->persist_error));
    (void)std::move(failed).child(control("retry-save", {Kind::RetrySave, "Retry durable save"}, cx));
    (void)std::move(root).child(std::move(failed));
  }
  if (error_) (void)std::move(root).child(glaze::div().id(glaze::ElementId::name("scheduled.error")).child(line(*error_)));

  if (history_shown_ && snapshot_) {
    auto history = glaze::div().id(glaze::ElementId::name("scheduled.history")).flex_col().gap(glaze::DefiniteLength::px(4));
    for (const auto& receipt : snapshot_->receipts) {
      if (selected_ && receipt.task_id != *selected_) continue;
      auto entry = row();
      (void)std::move(entry).child(line(fmt::format(
          "{} \u00b7 exit {} \u00b7 {}", status_text(receipt.status),
          receipt.exit_code ? std::to_string(*receipt.exit_code) : std::string("none"), receipt.command)));
      if (snapshot_->active_receipt_id && receipt.id == *snapshot_->active_receipt_id) {
        ScheduleControl cancel{Kind::CancelActive, "Cancel"};
        cancel.receipt_id = receipt.id;
        (void)std::move(entry).child(control("cancel." + receipt.id, std::move(cancel), cx));
      }
      (void)std::move(history).child(std::move(entry));
      if (!receipt.output.empty())
        (void)std::move(history).child(
            glaze::div().text_sm().text_color(theme::secondary_text(dark_, palette_)).child(line(receipt.output)));
    }
    (void)std::move(root).child(std::move(history));
  }
  // The editor.
  auto editor = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  (void)std::move(editor).child(line(edit_revision_ ? "Edit schedule" : "New schedule"));
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto box = glaze::div()
                   .w(glaze::Length::full())
                   .h(glaze::Length::px(32))
                   .p(glaze::DefiniteLength::px(6))
                   .flex_row()
                   .items_center()
                   .rounded(glaze::AbsoluteLength::px(6))
                   .bg(theme::grey(dark_ ? 0.18f : 0.96f, 1.0f))
                   .child(glaze::into_any_element(fields_[i]));
    if (i == static_cast<std::size_t>(Field::workspace)) {
      auto with_chooser = row();
      (void)std::move(with_chooser).child(std::move(box).flex_grow());
      (void)std::move(with_chooser).child(control("choose-workspace", {Kind::ChooseFolder, "Choose folder"}, cx));
      (void)std::move(editor).child(std::move(with_chooser));
    } else {
      (void)std::move(editor).child(std::move(box));
    }
  }
  auto cadences = row();
  for (std::uint8_t c = 0; c < 3; ++c) {
    ScheduleControl set{Kind::SetCadence, std::string(c == cadence_ ? "\u25cf " : "") + std::string(kCadenceLabels[c])};
    set.cadence = c;
    (void)std::move(cadences).child(control(fmt::format("cadence.{}", c), std::move(set), cx));
  }
  (void)std::move(cadences).child(control("save", {Kind::Save, saving_ ? "Saving\u2026" : "Save schedule"}, cx));
  (void)std::move(editor).child(std::move(cadences));
  (void)std::move(root).child(std::move(editor));

  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::scheduled_tasks
