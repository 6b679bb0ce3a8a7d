#pragma once
// The durable documents of a project store: the snapshot ("projects.json"), the run journal
// ("runtime/runs.json") and the attempt receipts ("receipts/attempt-<id>.json"). The records of
// one project (Project, Bot, ProjectTask, Binding, PlannedTask) are shared with the Projects view.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "platform/records/project_records.h"

namespace halvo::projects {

using records::projects::Binding;
using records::projects::Bot;
using records::projects::PlannedTask;
using records::projects::Project;
using records::projects::ProjectTask;
using records::projects::RunPhase;
using records::projects::TaskStatus;

struct Snapshot {
  std::uint32_t schema_version = 1;
  std::vector<Project> projects;
  std::optional<std::string> selected_project_id;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
constexpr auto json_table(std::type_identity<Snapshot>) {
  using namespace json;
  return record<Snapshot>("Snapshot", strict, required("schemaVersion", &Snapshot::schema_version),
                          required("projects", &Snapshot::projects),
                          optional("selectedProjectId", &Snapshot::selected_project_id));
}

// The coordinator's record of one project's plan run.
struct Run {
  std::string id;
  Binding binding;
  std::string goal;
  RunPhase phase = RunPhase::planning;
  std::optional<std::string> plan_task_id;
  std::vector<PlannedTask> workers;
  std::optional<std::string> synthesis_task_id;
  std::vector<std::string> superseded_synthesis_task_ids;
  std::optional<std::string> failure;
  friend bool operator==(const Run&, const Run&) = default;
};
constexpr auto json_table(std::type_identity<Run>) {
  using namespace json;
  return record<Run>("Run", strict, required("id", &Run::id), required("binding", &Run::binding),
                     required("goal", &Run::goal), required("phase", &Run::phase),
                     optional("planTaskId", &Run::plan_task_id), required("workers", &Run::workers),
                     optional("synthesisTaskId", &Run::synthesis_task_id),
                     required("supersededSynthesisTaskIds", &Run::superseded_synthesis_task_ids),
                     optional("failure", &Run::failure));
}

// Project id to its run.
using RunMap = std::map<std::string, Run>;

// One attempt's durable record: who it belongs to, what the worker was given, what it reported.
struct ExecutionReceipt {
  Binding binding;
  std::string project_id;
  std::string task_id;
  std::optional<std::string> bot_id;
  std::string attempt_id;
  std::string conversation_id;
  std::string workspace_path;
  std::vector<std::string> allowed_paths;
  std::vector<std::string> tools;
  std::string instruction;
  std::vector<json::Value> events;
  std::string text;
  std::optional<json::Value> terminal;
  std::uint64_t created_at = 0;
  friend bool operator==(const ExecutionReceipt&, const ExecutionReceipt&) = default;
};
constexpr auto json_table(std::type_identity<ExecutionReceipt>) {
  using namespace json;
  using R = ExecutionReceipt;
  return record<R>("ExecutionReceipt", strict, required("binding", &R::binding), required("projectId", &R::project_id),
                   required("taskId", &R::task_id), optional("botId", &R::bot_id),
                   required("attemptId", &R::attempt_id), required("conversationId", &R::conversation_id),
                   required("workspacePath", &R::workspace_path), required("allowedPaths", &R::allowed_paths),
                   required("tools", &R::tools), required("instruction", &R::instruction),
                   required("events", &R::events), required("text", &R::text), optional("terminal", &R::terminal),
                   required("createdAt", &R::created_at));
}

// Whose attempt a result of the attempt's threads says it is. The owner compares it with the
// live entry before the result touches anything: attempt ids come from the saved snapshot, so a
// result posted for an earlier owner, project or account under the same id is refused, never
// recorded in another attempt's receipt.
struct AttemptIdentity {
  Binding binding;
  std::string project_id;
  std::string task_id;
  std::string attempt_id;
  std::string conversation_id;
  friend bool operator==(const AttemptIdentity&, const AttemptIdentity&) = default;
};
inline AttemptIdentity identity_of(const ExecutionReceipt& receipt) {
  return {receipt.binding, receipt.project_id, receipt.task_id, receipt.attempt_id, receipt.conversation_id};
}

}  // namespace halvo::projects
