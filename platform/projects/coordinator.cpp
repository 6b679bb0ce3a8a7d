/*
 * Moves project runs through planning, working and synthesizing, and starts at most one queued
 * task per call. A pass repeats reconcile and cascade until a round neither cancels a task nor
 * writes the journal, and then dispatch picks a task to start. Runs and tasks live in the store,
 * active attempts in the coordinator. Updating a task can replace the store's snapshot, so
 * pointers into it are looked up again, or the data copied, around such writes. The connection
 * word is compared with the coordinator's generation along the way, and a mismatch ends the pass
 * without failing a task.
 */
#include "platform/projects/coordinator.h"

#include "foundation/uuid/uuid.h"
#include "platform/projects/plans.h"

namespace halvo::projects::coordinator {
namespace {

// The pointer leads into the current snapshot and must not be kept across a task update, which can
// replace that snapshot.
const Project* project_by_id(const ProjectStore& store, const std::string& id) {
  for (const auto& project : store.snapshot.projects)
    if (project.id == id) return &project;
  return nullptr;
}

// An absent id gives null just as an unknown one does, so callers can pass a task id that has not
// been assigned yet.
const ProjectTask* task_by_id(const Project& project, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& task : project.tasks)
    if (task.id == *id) return &task;
  return nullptr;
}

bool is_finished(const Run& run) { return run.phase == RunPhase::completed || run.phase == RunPhase::failed; }

bool has_enabled_bot(const Project& project) {
  for (const auto& bot : project.bots)
    if (bot.enabled) return true;
  return false;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  for (const auto& candidate : ids)
    if (candidate == id) return true;
  return false;
}

std::unexpected<Error> disappeared() { return fail(std::string("The project disappeared.")); }

class Pass {
 public:
  explicit Pass(Coordinator& c) : c_(c), store_(*c.store) {}

  // The word must equal twice the generation plus one: for generation 3 only the value 7 counts as
  // current.
  bool current() const { return c_.connection_word->load() == c_.generation * 2 + 1; }

  Status save() { return save_runs(store_.journal, store_.runs); }

  Status reconcile(const std::string& id) {
    const Project* project = project_by_id(store_, id);
    if (!project) return disappeared();
    auto found = store_.runs.find(id);
    // 1 and 2: a retried plan task or planned task reopens the run.
    if (found != store_.runs.end()) {
      // Kept for the comparison below, so that the journal is written only when one of the
      // reopening rules changed the run.
      Run before = found->second;
      Run& run = found->second;
      const ProjectTask* plan = task_by_id(*project, run.plan_task_id);
      // Only a finished run goes back to planning. Its phase is then no longer finished, so the
      // next rule leaves it alone even if a planned task is queued as well.
      if (is_finished(run) && plan && plan->status == TaskStatus::queued) {
        run.phase = RunPhase::planning;
        run.failure.reset();
      }
      bool planned_queued = false;
      for (const auto& planned : run.workers)
        if (const ProjectTask* task = task_by_id(*project, planned.task_id); task && task->status == TaskStatus::queued)
          planned_queued = true;
      std::optional<std::string> superseded;
      // A queued planned task means the synthesis would rest on outdated results. The run returns
      // to working and lets go of its synthesis task, so a new one is requested once the workers
      // have ended again.
      if ((run.phase == RunPhase::synthesizing || is_finished(run)) && planned_queued) {
        run.phase = RunPhase::working;
        run.failure.reset();
        if (run.synthesis_task_id) {
          superseded = *run.synthesis_task_id;
          run.superseded_synthesis_task_ids.push_back(*run.synthesis_task_id);
          run.synthesis_task_id.reset();
        }
      }
      // Saved before the cancellation, so that the superseded id is already on record, and
      // skipped() holds the task back, even if cancelling it fails.
      if (!(run == before)) HALVO_TRY_STATUS(save());
      // A superseded synthesis task that never ran must not run later as a plain lead task.
      if (superseded) HALVO_TRY_STATUS(cancel_if_queued(id, *superseded));
    }
    // Looked up again because the cancellation above may have replaced the snapshot.
    project = project_by_id(store_, id);
    if (!project) return disappeared();
    found = store_.runs.find(id);
    // 3: a new run.
    if (has_enabled_bot(*project) && (found == store_.runs.end() || is_finished(found->second))) {
      const ProjectTask* goal_task = nullptr;
      for (const auto& task : project->tasks) {
        // Only a queued task without a bot can become the goal of a new run.
        if (task.bot_id || task.status != TaskStatus::queued) continue;
        if (found != store_.runs.end()) {
          const Run& old = found->second;
          // The old run's own plan and synthesis tasks also have no bot; without this test a
          // leftover one would be taken for a new goal.
          if (old.plan_task_id == task.id || old.synthesis_task_id == task.id ||
              contains(old.superseded_synthesis_task_ids, task.id))
            continue;
        }
        goal_task = &task;
        break;
      }
      // A project without a run gets one even when no goal task is queued, and then works from the
      // project's own goal. A finished run is replaced only when a new goal task exists.
      if (goal_task || found == store_.runs.end()) {
        Run run;
        run.id = HALVO_TRY(Uuid::random_v4()).to_string();
        run.binding = project->binding;
        run.goal = goal_task ? goal_task->instruction : project->goal;
        // The goal task doubles as the plan task, so no separate one is created. Without it the id
        // stays empty and the planning phase requests a task.
        if (goal_task) run.plan_task_id = goal_task->id;
        store_.runs[id] = std::move(run);
        HALVO_TRY_STATUS(save());
      }
    }
    found = store_.runs.find(id);
    if (found == store_.runs.end()) return {};
    return phase_step(id);
  }

  // Takes the run one step further, and run() calls it again until nothing changes. It works on a
  // copy because the store is written along the way; if a step fails, the copy is dropped and
  // ensure_task finds the tasks already created on the next try.
  Status phase_step(const std::string& id) {
    Run run = store_.runs.at(id);
    const Project* project = project_by_id(store_, id);
    if (!project) return disappeared();
    switch (run.phase) {
      case RunPhase::planning:
        if (!run.plan_task_id) {
          run.plan_task_id = HALVO_TRY(ensure_task(store_, id, std::nullopt, plan_prompt(*project, run)));
        } else if (const ProjectTask* plan = task_by_id(*project, run.plan_task_id)) {
          if (plan->status == TaskStatus::failed || plan->status == TaskStatus::cancelled) {
            run.phase = RunPhase::failed;
            run.failure = plan->error ? *plan->error : std::string("Yolm planning was cancelled.");
          } else if (plan->status == TaskStatus::completed) {
            // A missing result and a reply that does not parse both become an empty error, so a
            // single accepted flag decides the phase; the failure text is told apart below.
            auto parsed = plan->result ? parse_plan_reply(*plan->result) : std::unexpected(Error());
            auto accepted = parsed ? accept_plan(*project, *parsed) : std::unexpected(Error());
            run.phase = accepted ? RunPhase::working : RunPhase::failed;
            if (!plan->result)
              run.failure = "The saved plan has no result.";
            else if (accepted)
              run.workers = std::move(*accepted);
            else
              run.failure = std::string(kInvalidPlan);
          }
        }
        break;
      case RunPhase::working: {
        for (std::size_t i = 0; i < run.workers.size(); ++i) {
          PlannedTask& planned = run.workers[i];
          // Workers that already have a task keep it, so a reopened run does not request their
          // work twice.
          if (planned.task_id) continue;
          planned.task_id = HALVO_TRY(
              ensure_task(store_, id, planned.bot_id, worker_task_instruction(run, i, planned.instruction)));
        }
        // ensure_task may have enqueued tasks and replaced the snapshot, so the project is fetched
        // again before the statuses are read.
        project = project_by_id(store_, id);
        if (!project) return disappeared();
        bool all_ended = true;
        for (const auto& planned : run.workers) {
          const ProjectTask* task = task_by_id(*project, planned.task_id);
          // A task that cannot be found counts as not ended and holds the run in this phase. With
          // no workers at all the flag stays true and synthesis follows at once.
          all_ended = all_ended && task && is_terminal(task->status);
        }
        if (all_ended) run.phase = RunPhase::synthesizing;
        break;
      }
      case RunPhase::synthesizing:
        if (!run.synthesis_task_id) {
          run.synthesis_task_id = HALVO_TRY(ensure_task(store_, id, std::nullopt, synthesis_prompt(*project, run)));
        } else if (const ProjectTask* synthesis = task_by_id(*project, run.synthesis_task_id)) {
          if (synthesis->status == TaskStatus::completed || synthesis->status == TaskStatus::failed ||
              synthesis->status == TaskStatus::cancelled) {
            run.phase = synthesis->status == TaskStatus::completed ? RunPhase::completed : RunPhase::failed;
            // Copied on success too, so the run's failure mirrors whatever error the synthesis
            // task carries.
            run.failure = synthesis->error;
          }
        }
        break;
      case RunPhase::completed:
      case RunPhase::failed: break;
    }
    // An unchanged run is not saved. run() repeats its round while the journal's write count
    // moves, so needless saves here could keep it from settling.
    if (!(run == store_.runs.at(id))) {
      store_.runs[id] = std::move(run);
      HALVO_TRY_STATUS(save());
    }
    return {};
  }

  Status cancel_if_queued(const std::string& project_id, const std::string& task_id) {
    const Project* project = project_by_id(store_, project_id);
    if (!project) return disappeared();
    const ProjectTask* task = task_by_id(*project, task_id);
    // A task that has already started or ended is left as it is, and its absence is no error.
    if (!task || task->status != TaskStatus::queued) return {};
    return update_task(store_, project_id, task_id, task->attempt_id, TaskStatus::cancelled, std::nullopt,
                       std::nullopt);
  }

  // Cancels queued planned tasks whose dependency failed or was cancelled; true when any was.
  Result<bool> cascade() {
    bool cancelled = false;
    for (const auto& [project_id, run] : store_.runs) {
      for (const auto& planned : run.workers) {
        // Fetched for each planned task because the update below can replace the snapshot. It also
        // shows cancellations made earlier in this sweep: if worker 0 failed, worker 1 needs 0 and
        // worker 2 needs 1, both are cancelled in one go.
        const Project* project = project_by_id(store_, project_id);
        if (!project) break;
        const ProjectTask* task = task_by_id(*project, planned.task_id);
        if (!task || task->status != TaskStatus::queued) continue;
        bool blocked = false;
        for (std::uint64_t index : planned.depends_on) {
          if (index >= run.workers.size()) continue;
          const ProjectTask* dependency = task_by_id(*project, run.workers[index].task_id);
          blocked = blocked || (dependency && (dependency->status == TaskStatus::failed ||
                                               dependency->status == TaskStatus::cancelled));
        }
        if (!blocked) continue;
        HALVO_TRY_STATUS(update_task(store_, project_id, task->id, task->attempt_id, TaskStatus::cancelled,
                                     std::nullopt, std::nullopt));
        // Makes run() go round again, which catches dependents listed ahead of the task just
        // cancelled and lets the phases react to it.
        cancelled = true;
      }
    }
    return cancelled;
  }

  bool takes_part(const Project& project, const Binding& session) const {
    return !project.is_paused && project.binding == session;
  }

  std::string prompt_for(const Project& project, const ProjectTask& task) const {
    auto found = store_.runs.find(project.id);
    const Run* run = found == store_.runs.end() ? nullptr : &found->second;
    // The plan task may be the user's own goal task, whose instruction is just the goal, so the
    // planning prompt is built here instead of read from the task.
    if (run && run->plan_task_id == task.id) return plan_prompt(project, *run);
    if (task.bot_id) {
      const Bot* bot = find_bot(project, *task.bot_id);
      bool planned = false;
      if (run)
        for (const auto& entry : run->workers) planned = planned || entry.task_id == task.id;
      // Dereferencing bot relies on dispatch having asked skipped() first, which holds back tasks
      // whose bot is missing. A task outside the run's plan gets the project's goal and no run.
      return worker_prompt(project, planned ? run : nullptr, *bot, task, planned ? run->goal : project.goal);
    }
    return task.instruction;
  }

  bool skipped(const Project& project, const ProjectTask& task) const {
    auto found = store_.runs.find(project.id);
    if (found != store_.runs.end()) {
      const Run& run = found->second;
      if (contains(run.superseded_synthesis_task_ids, task.id)) return true;
      for (const auto& planned : run.workers) {
        if (planned.task_id != task.id) continue;
        for (std::uint64_t index : planned.depends_on) {
          const ProjectTask* dependency =
              index < run.workers.size() ? task_by_id(project, run.workers[index].task_id) : nullptr;
          // Each dependency must have completed; an unknown task or an index beyond the worker
          // list also holds the task back.
          if (!dependency || dependency->status != TaskStatus::completed) return true;
        }
      }
    }
    // A project runs one attempt per bot at a time. Tasks without a bot share one such lane,
    // because their empty bot ids compare equal.
    for (const auto& [attempt, entry] : *c_.active)
      if (entry.project_id == project.id && entry.bot_id == task.bot_id) return true;
    // An interrupted task blocks its whole lane until its status changes, so later tasks of the
    // same bot do not overtake it.
    for (const auto& other : project.tasks)
      if (other.bot_id == task.bot_id && other.status == TaskStatus::interrupted) return true;
    if (task.bot_id) {
      const Bot* bot = find_bot(project, *task.bot_id);
      if (!bot || !bot->enabled) return true;
    }
    return false;
  }

  Status fail_task(const std::string& project_id, const ProjectTask& task, std::string error) {
    // The task passes through running on its way to failed, under the same attempt id. If the
    // first update fails, the second is not tried.
    HALVO_TRY_STATUS(update_task(store_, project_id, task.id, task.attempt_id, TaskStatus::running, {}, {}));
    return update_task(store_, project_id, task.id, task.attempt_id, TaskStatus::failed, {}, std::move(error));
  }

  // Starts one attempt; none when the task failed before dispatch or the pass must end quietly.
  enum class Start { started, failed, quiet_end };
  Result<Start> start(const Project& project_ref, const ProjectTask& task_ref) {
    // Copied because the arguments point into the snapshot, which the task updates below can
    // replace while these values are still needed.
    Project project = project_ref;
    ProjectTask task = task_ref;
    ActiveAttempt attempt;
    attempt.project_id = project.id;
    attempt.task_id = task.id;
    attempt.attempt_id = task.attempt_id;
    attempt.bot_id = task.bot_id;
    attempt.expected_word = c_.connection_word->load();
    const Bot* bot = task.bot_id ? find_bot(project, *task.bot_id) : nullptr;
    attempt.scope = {project.workspace_path, bot ? bot->relative_paths : std::vector<std::string>{},
                     bot ? bot->allowed_tool_ids : std::vector<std::string>{}};
    std::string prompt = prompt_for(project, task);
    ExecutionReceipt& receipt = attempt.receipt;
    receipt.binding = project.binding;
    receipt.project_id = project.id;
    receipt.task_id = task.id;
    receipt.bot_id = task.bot_id;
    receipt.attempt_id = task.attempt_id;
    receipt.conversation_id = bot ? bot->conversation_id : project.lead_conversation_id;
    receipt.workspace_path = project.workspace_path;
    receipt.allowed_paths = attempt.scope.allowed_paths;
    receipt.tools = attempt.scope.tools;
    receipt.instruction = prompt;
    receipt.created_at = task.updated_at;
    auto admitted = scope::admit(attempt.scope);
    if (!admitted) {
      HALVO_TRY_STATUS(fail_task(project.id, task, std::string(kScopeRefused) + admitted.error().message));
      return Start::failed;
    }
    attempt.admission = std::make_shared<scope::Admitted>(std::move(*admitted));
    receipts::ConversationRequest request{project.id, task.bot_id, receipt.conversation_id, project.binding,
                                          c_.connection_word->load()};
    auto conversation = receipts::read_worker_conversation(store_, request, *c_.connection_word, c_.check_account);
    // Asked before the result is looked at: if the connection changed during the read, the error
    // says nothing about the task, which stays queued instead of being failed.
    if (!current()) return Start::quiet_end;
    if (!conversation) {
      // One refused conversation fails its task; the other projects' work goes on.
      HALVO_TRY_STATUS(fail_task(project.id, task, conversation.error().message));
      return Start::failed;
    }
    json::Value::Array messages;
    for (const auto& saved : conversation->receipts) {
      // Earlier receipts become question and answer pairs, and this attempt's own is left out
      // because its prompt is added last. One earlier receipt thus gives three messages.
      if (saved.attempt_id == task.attempt_id) continue;
      messages.push_back(json::Value::object({{"role", "user"}, {"content", saved.instruction}}));
      messages.push_back(json::Value::object({{"role", "assistant"}, {"content", saved.text}}));
    }
    messages.push_back(json::Value::object({{"role", "user"}, {"content", prompt}}));
    // The receipt is written before the task is marked running, so a running task started here has
    // its receipt on record.
    HALVO_TRY_STATUS(receipts::write_execution_receipt(*store_.receipts, receipt));
    HALVO_TRY_STATUS(update_task(store_, project.id, task.id, task.attempt_id, TaskStatus::running, {}, {}));
    // Registered before the start because start_admission works on the stored entry; if it
    // refuses, the entry is erased again so that it does not occupy the lane or count toward the
    // limit.
    auto [slot, inserted] = c_.active->insert_or_assign(task.attempt_id, std::move(attempt));
    if (auto started = c_.start_admission(slot->second, json::Value(std::move(messages))); !started) {
      c_.active->erase(slot);
      HALVO_TRY_STATUS(update_task(store_, project.id, task.id, task.attempt_id, TaskStatus::failed, {},
                                   std::string(kAdmissionNotStarted)));
      return Start::failed;
    }
    return Start::started;
  }

  Result<bool> dispatch(const Binding& session) {
    std::size_t count = store_.snapshot.projects.size();
    if (count == 0) return false;
    // The starting project rotates from call to call, so one busy project cannot hold back the
    // rest. With 3 projects and cursor 2 the order is 2, 0, 1, and the next call begins at 0.
    std::size_t start_index = c_.cursor % count;
    c_.cursor = start_index + 1 == count ? 0 : start_index + 1;
    for (std::size_t step = 0; step < count; ++step) {
      if (c_.active->size() >= kMaxActiveAttempts) return false;
      std::size_t index = (start_index + step) % count;
      // The count was taken before any start, and the snapshot may have been replaced since, so
      // the index is checked against the present size.
      if (index >= store_.snapshot.projects.size()) continue;
      std::string project_id = store_.snapshot.projects[index].id;
      // Tasks are revisited after a failed start: the snapshot was replaced by it.
      for (bool again = true; again;) {
        again = false;
        const Project* project = project_by_id(store_, project_id);
        if (!project || !takes_part(*project, session)) break;
        for (const auto& task : project->tasks) {
          if (c_.active->size() >= kMaxActiveAttempts) return false;
          if (!current()) return false;
          if (task.status != TaskStatus::queued || skipped(*project, task)) continue;
          Start outcome = HALVO_TRY(start(*project, task));
          if (outcome == Start::started) return true;
          if (outcome == Start::quiet_end) return false;
          // Leaves the task loop, whose iterators belong to the old snapshot, and scans the
          // project afresh. This ends because the failed task is no longer queued.
          again = true;
          break;
        }
      }
    }
    return false;
  }

  Result<bool> run() {
    if (!current()) return false;
    std::optional<Binding> session = c_.session_binding();
    if (!session) return false;
    for (bool again = true; again;) {
      std::uint64_t writes = store_.journal.write_count;
      // Ids are collected first, since reconcile can replace the project list that is being
      // walked.
      std::vector<std::string> ids;
      for (const auto& project : store_.snapshot.projects)
        if (takes_part(project, *session)) ids.push_back(project.id);
      for (const auto& id : ids) HALVO_TRY_STATUS(reconcile(id));
      bool cancelled = HALVO_TRY(cascade());
      // A round that neither cancels nor writes means that the runs and tasks agree, and only then
      // is a task chosen for dispatch.
      again = cancelled || store_.journal.write_count != writes;
    }
    return dispatch(*session);
  }

 private:
  Coordinator& c_;
  ProjectStore& store_;
};

}  // namespace

// Returns the first task with the same bot and the same text, whatever its status, and enqueues
// one only if there is none. This makes a repeated call harmless, but the wording is the key: a
// changed prompt yields a new task.
Result<std::string> ensure_task(ProjectStore& store, const std::string& project_id,
                                const std::optional<std::string>& bot_id, const std::string& instruction) {
  const Project* project = project_by_id(store, project_id);
  if (!project) return disappeared();
  for (const auto& task : project->tasks)
    if (task.bot_id == bot_id && task.instruction == instruction) return task.id;
  return enqueue_task(store, project_id, bot_id, instruction);
}

// True means that this call started an attempt; false covers a lost connection, no session, a full
// set of attempts and nothing ready to run.
Result<bool> advance(Coordinator& coordinator) { return Pass(coordinator).run(); }

}  // namespace halvo::projects::coordinator
