/*
 * Settles task attempts: cancels, retries, failures, events from a run, and the ending of attempts
 * at shutdown or on a new connection. The active map holds the live attempts, while the store
 * holds the task status and the receipts. An attempt without a run is settled here directly; one
 * with a run is told to stop and normally stays in the map until its terminal event arrives. Where
 * a receipt is written, that comes before the task's status changes. The attempt id ties each
 * action to one try, so late calls for an earlier try are refused or ignored.
 */
#include "platform/projects/attempts.h"

#include "foundation/uuid/uuid.h"
#include "platform/projects/native_stop.h"

namespace halvo::projects::attempts {
namespace {

// When the project exists but the task does not, the result is null with project_out set, which
// lets cancel_task tell the two cases apart.
const ProjectTask* find_task_in(const ProjectStore& store, const std::string& project_id, const std::string& task_id,
                                const Project** project_out = nullptr) {
  for (const auto& project : store.snapshot.projects) {
    if (project.id != project_id) continue;
    if (project_out) *project_out = &project;
    for (const auto& task : project.tasks)
      if (task.id == task_id) return &task;
  }
  return nullptr;
}

void stop_run(const coordinator::ActiveAttempt& attempt) {
  // The flag is set even without a run, so an admission still under way sees it. The operation id
  // means something only once has_run is true.
  attempt.cancel->store(true);
  if (attempt.has_run) native::stop_operation(attempt.operation_id);
}

json::Value owner_terminal(std::string_view kind, std::optional<std::string> error = {}) {
  // Marked as not dispatched because it is written only for attempts that end before their run is
  // recorded.
  json::Value::Object members = {{"dispatched", false}, {"kind", std::string(kind)}};
  if (error) members.push_back({"error", std::move(*error)});
  return json::Value::object(std::move(members));
}

}  // namespace

// The ids are taken by value because the entry they may come from is erased below.
Status cancel_task(Attempts& owner, std::string project_id, std::string task_id, std::string attempt_id) {
  const Project* project = nullptr;
  const ProjectTask* task = find_task_in(*owner.store, project_id, task_id, &project);
  if (!project) return fail(std::string("Choose an existing project."));
  if (!task) return fail(std::string("Choose an existing project task."));
  // After a retry the task has a new attempt id, so a cancel aimed at the old try cannot touch the
  // new one.
  if (task->attempt_id != attempt_id) return fail(std::string("This cancellation belongs to an earlier native task attempt."));
  auto found = owner.active->find(attempt_id);
  if (found != owner.active->end()) {
    found->second.cancel->store(true);
    if (found->second.has_run) {
      native::stop_operation(found->second.operation_id);  // the run's terminal event records the outcome
      return {};
    }
    // Moved out first, since the erase destroys the entry. If the receipt then cannot be written,
    // the error returns with the task's status unchanged, and a later cancel is decided by that
    // status below.
    ExecutionReceipt receipt = std::move(found->second.receipt);
    owner.active->erase(found);
    receipt.terminal = owner_terminal("cancelled");
    HALVO_TRY_STATUS(receipts::write_execution_receipt(*owner.store->receipts, receipt));
    return update_task(*owner.store, project_id, task_id, attempt_id, TaskStatus::cancelled, {}, {});
  }
  // No live attempt is left at this point. A queued task can simply be cancelled, but for one
  // stored as running nothing can confirm what it did, so it becomes interrupted.
  switch (task->status) {
    case TaskStatus::queued: return update_task(*owner.store, project_id, task_id, attempt_id, TaskStatus::cancelled, {}, {});
    case TaskStatus::running:
    case TaskStatus::awaiting_approval:
      return update_task(*owner.store, project_id, task_id, attempt_id, TaskStatus::interrupted, {},
                         std::string(kNotConfirmed));
    default: return fail(std::string("This task no longer has cancellable native work."));
  }
}

Status retry_task(Attempts& owner, const std::string& project_id, const std::string& task_id,
                  const std::string& attempt_id, bool acknowledged, const receipts::AccountCheck& check_account) {
  // The account check comes first, so a project of another account is refused before its tasks are
  // examined.
  Project project = HALVO_TRY(receipts::project_for_request(owner.store->snapshot, project_id, std::nullopt, check_account));
  const ProjectTask* task = nullptr;
  for (const auto& candidate : project.tasks)
    if (candidate.id == task_id && candidate.attempt_id == attempt_id) task = &candidate;
  if (!task) return fail(std::string("This retry belongs to an earlier native attempt. Review its current receipt."));
  if (task->status != TaskStatus::interrupted && task->status != TaskStatus::failed &&
      task->status != TaskStatus::cancelled)
    return fail(std::string("Only interrupted, failed or cancelled tasks can be explicitly retried."));
  if (task->status == TaskStatus::interrupted && !acknowledged)
    return fail(std::string(
        "Review the interrupted attempt's possible effects and explicitly acknowledge them before retrying."));
  std::uint64_t now = HALVO_TRY(owner.store->clock());
  // Changes go to a copy that is published whole; an error on the way, such as a failed id, leaves
  // the stored snapshot as it was.
  Snapshot next = owner.store->snapshot;
  for (auto& saved : next.projects) {
    if (saved.id != project_id) continue;
    for (auto& retried : saved.tasks) {
      if (retried.id != task_id) continue;
      // The time never moves backwards even if the clock does: with now 100, project 120 and task
      // 110, both are stamped 120.
      std::uint64_t stamp = std::max({now, saved.updated_at, retried.updated_at});
      retried.status = TaskStatus::queued;
      retried.result.reset();
      retried.error.reset();
      // A fresh id separates the tries: cancels and events that carry the old one no longer match
      // this task.
      retried.attempt_id = HALVO_TRY(Uuid::random_v4()).to_string();
      retried.updated_at = stamp;
      saved.updated_at = stamp;
    }
  }
  return publish_snapshot(*owner.store, std::move(next));
}

Status fail_attempt(Attempts& owner, const std::string& attempt_id, const std::string& message) {
  auto found = owner.active->find(attempt_id);
  // An attempt that was already settled counts as success, so failing it twice changes nothing.
  if (found == owner.active->end()) return {};
  // Taken out of the map before the writes, so the attempt is no longer live even if one of them
  // fails.
  coordinator::ActiveAttempt attempt = std::move(found->second);
  owner.active->erase(found);
  attempt.receipt.terminal = owner_terminal("error", message);
  HALVO_TRY_STATUS(receipts::write_execution_receipt(*owner.store->receipts, attempt.receipt));
  return update_task(*owner.store, attempt.project_id, attempt.task_id, attempt.attempt_id, TaskStatus::failed, {},
                     message);
}

Status handle_native_event(Attempts& owner, const AttemptIdentity& identity, const json::Value& event) {
  auto found = owner.active->find(identity.attempt_id);
  if (found == owner.active->end()) return {};
  // The attempt id alone is not enough: the whole identity must match the receipt before the event
  // may change it.
  if (identity_of(found->second.receipt) != identity) return fail(std::string(kForeignEvent));
  // Most events (text deltas, saved tool steps) leave the attempt running: they are recorded in
  // place, and only an attempt that ends leaves the active map.
  coordinator::ActiveAttempt& live = found->second;
  receipts::Recorded recorded = receipts::record_native_event(live.receipt, event);
  // Nothing to save and nothing to end, so the entry stays as it is.
  if (recorded.action == receipts::Action::none) return {};
  bool written = true;
  if (recorded.action == receipts::Action::write) {
    if (auto saved = receipts::write_encoded(*owner.store->receipts, live.receipt, recorded.bytes); !saved) {
      *owner.standing_error = saved.error().message;
      written = false;
    } else if (!recorded.terminal) {
      // The flag is raised only after the receipt holding the instructions event has been written,
      // so the run never sees it set for an unsaved policy.
      if (live.run_context) {
        const json::Value* kind = event.find("kind");
        if (kind && kind->is_string() && kind->as_string() == "instructions") live.run_context->policy_saved = true;
      }
      return {};
    }
  }
  // Reached by a terminal event, a broken bound or a failed write. After the erase, live refers to
  // nothing, so only the moved copy may be used.
  coordinator::ActiveAttempt attempt = std::move(live);
  owner.active->erase(found);
  auto interrupt = [&](const std::string& text) {
    stop_run(attempt);
    return update_task(*owner.store, attempt.project_id, attempt.task_id, attempt.attempt_id, TaskStatus::interrupted,
                       {}, text);
  };
  // A broken bound ends this attempt only; it is not a fault of the store.
  if (recorded.action == receipts::Action::ended) return interrupt(recorded.text);
  // A terminal event that could not be saved does not count as an outcome: the run is stopped and
  // the task becomes interrupted.
  if (!written) return interrupt(std::string(receipts::kNotSaved));
  // Only a saved terminal event gets here, so the receipt's terminal member is expected to be
  // filled in.
  receipts::Outcome outcome = receipts::terminal_outcome(*attempt.receipt.terminal, attempt.receipt.text);
  return update_task(*owner.store, attempt.project_id, attempt.task_id, attempt.attempt_id, outcome.status,
                     outcome.result, outcome.error);
}

void interrupt_all(Attempts& owner) {
  for (auto& [attempt_id, attempt] : *owner.active) {
    stop_run(attempt);
    // A failed update is kept as the standing error and the loop goes on, so the remaining runs
    // are still stopped.
    auto updated = update_task(*owner.store, attempt.project_id, attempt.task_id, attempt.attempt_id,
                               TaskStatus::interrupted, {}, std::string(kStopped));
    if (!updated) *owner.standing_error = updated.error().message;
  }
  // Cleared after the loop because erasing entries inside it would break the iteration. Events
  // that arrive later find no entry and are ignored.
  owner.active->clear();
}

void retire_connection_attempts(Attempts& owner) {
  std::uint64_t word = owner.connection_word->load();
  struct Ids {
    std::string project_id, task_id, attempt_id;
  };
  // The ids are collected first because cancel_task erases entries, which must not happen while
  // the map is being walked.
  std::vector<Ids> not_started;
  for (const auto& [attempt_id, attempt] : *owner.active)
    if (attempt.expected_word != word && !attempt.has_run)
      not_started.push_back({attempt.project_id, attempt.task_id, attempt.attempt_id});
  // With the word now at 7, an attempt that expects 6 is stopped and one that expects 7 is left
  // alone. Those with a run stay in the map until their terminal event.
  for (auto& [attempt_id, attempt] : *owner.active)
    if (attempt.expected_word != word) stop_run(attempt);
  // Attempts without a run will get no terminal event, so they are settled here, each
  // independently of the others' errors.
  for (const auto& ids : not_started)
    if (auto cancelled = cancel_task(owner, ids.project_id, ids.task_id, ids.attempt_id); !cancelled)
      *owner.standing_error = cancelled.error().message;
}

}  // namespace halvo::projects::attempts
