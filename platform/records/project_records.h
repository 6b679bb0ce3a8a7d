/*
 * Declares plain structs, each with a compile-time table that fixes its JSON keys. A project holds
 * its binding, bots and tasks by value, so the saved list is read and written as one tree, while a
 * plan is a separate list whose entries refer to each other by position. The tables describe shape
 * only: ids that point from one record to another are ordinary strings, and the code using them
 * must check that they match.
 */
#pragma once
// Saved projects with their workers and queued work, the lead agent's plan, and run phases.
// Every record here is strict.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records::projects {

// The account a project belongs to (camelCase form; scheduled tasks use "account_id").
struct Binding {
  // The default equality compares both strings byte for byte, so a difference in letter case makes
  // two bindings unequal.
  std::string origin;
  std::string account_id;
  friend bool operator==(const Binding&, const Binding&) = default;
};
constexpr auto json_table(std::type_identity<Binding>) {
  using namespace json;
  return record<Binding>("Binding", strict, required("origin", &Binding::origin),
                         required("accountId", &Binding::account_id));
}

struct Bot {
  std::string id;
  std::string name;
  std::string role;
  std::string instructions;
  // An empty list still needs its key, written as []; a file without the key is refused and not
  // read as an empty list.
  std::vector<std::string> allowed_tool_ids;
  std::vector<std::string> relative_paths;
  std::string conversation_id;
  // A bot built in code starts disabled, while a decoded one takes the value from its required
  // key.
  bool enabled = false;
  friend bool operator==(const Bot&, const Bot&) = default;
};
constexpr auto json_table(std::type_identity<Bot>) {
  using namespace json;
  return record<Bot>("Bot", strict, required("id", &Bot::id), required("name", &Bot::name),
                     required("role", &Bot::role), required("instructions", &Bot::instructions),
                     required("allowedToolIds", &Bot::allowed_tool_ids),
                     required("relativePaths", &Bot::relative_paths),
                     required("conversationId", &Bot::conversation_id), required("enabled", &Bot::enabled));
}

// The strings in the table below are the stored form, so changing one makes saved files that use
// it unreadable. Reordering the enumerators does not affect files; a new one needs its own table
// entry.
enum class TaskStatus { queued, running, awaiting_approval, interrupted, completed, failed, cancelled };
constexpr auto json_table(std::type_identity<TaskStatus>) {
  using enum TaskStatus;
  return json::enumeration<TaskStatus>("TaskStatus", {{queued, "queued"},
                                                      {running, "running"},
                                                      {awaiting_approval, "awaiting_approval"},
                                                      {interrupted, "interrupted"},
                                                      {completed, "completed"},
                                                      {failed, "failed"},
                                                      {cancelled, "cancelled"}});
}

struct ProjectTask {
  std::string id;
  // A task may come without a bot. When an id is present, nothing here checks it against the ids
  // in Project::bots.
  std::optional<std::string> bot_id;
  std::string instruction;
  // The record does not link status to result and error, so code that changes the status must keep
  // those two in step itself.
  TaskStatus status = TaskStatus::queued;
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::string attempt_id;
  // Times are unsigned, so subtracting a later one from an earlier one wraps to a huge number;
  // compare them before taking a difference.
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  friend bool operator==(const ProjectTask&, const ProjectTask&) = default;
};
constexpr auto json_table(std::type_identity<ProjectTask>) {
  using namespace json;
  return record<ProjectTask>("ProjectTask", strict, required("id", &ProjectTask::id),
                             optional("botId", &ProjectTask::bot_id), required("instruction", &ProjectTask::instruction),
                             required("status", &ProjectTask::status), optional("result", &ProjectTask::result),
                             optional("error", &ProjectTask::error), required("attemptId", &ProjectTask::attempt_id),
                             required("createdAt", &ProjectTask::created_at),
                             required("updatedAt", &ProjectTask::updated_at));
}

struct Project {
  std::string id;
  std::string name;
  std::string goal;
  std::string workspace_path;
  std::string lead_conversation_id;
  Binding binding;
  // The flag stands apart from the task statuses: setting it changes no task by itself.
  bool is_paused = false;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<Bot> bots;
  // Tasks refer to bots by id only, so removing an entry from bots leaves its tasks here with an
  // id that no longer matches.
  std::vector<ProjectTask> tasks;
  // Timestamps take part in the comparison, so two projects that differ only in updated_at are
  // unequal.
  friend bool operator==(const Project&, const Project&) = default;
};
constexpr auto json_table(std::type_identity<Project>) {
  using namespace json;
  return record<Project>("Project", strict, required("id", &Project::id), required("name", &Project::name),
                         required("goal", &Project::goal), required("workspacePath", &Project::workspace_path),
                         required("leadConversationId", &Project::lead_conversation_id),
                         required("binding", &Project::binding), required("isPaused", &Project::is_paused),
                         required("createdAt", &Project::created_at), required("updatedAt", &Project::updated_at),
                         required("bots", &Project::bots), required("tasks", &Project::tasks));
}

struct PlannedTask {
  std::string bot_id;
  std::string instruction;
  // In a plan of three, [0, 1] on the last entry makes it depend on the first two. Inserting or
  // removing an entry shifts the positions after it, so the lists must be renumbered. The record
  // does not check that a position lies within the plan or that the dependencies are free of
  // cycles.
  std::vector<std::uint64_t> depends_on;  // positions in the same plan, from 0
  std::optional<std::string> task_id;
  friend bool operator==(const PlannedTask&, const PlannedTask&) = default;
};
constexpr auto json_table(std::type_identity<PlannedTask>) {
  using namespace json;
  // The key here is "botID", while ProjectTask uses "botId". Both records are strict, so the
  // spellings cannot be exchanged.
  return record<PlannedTask>("PlannedTask", strict, required("botID", &PlannedTask::bot_id),
                             required("instruction", &PlannedTask::instruction),
                             required<List<Count>>("dependsOn", &PlannedTask::depends_on),
                             optional("taskId", &PlannedTask::task_id));
}

enum class RunPhase { planning, working, synthesizing, completed, failed };
constexpr auto json_table(std::type_identity<RunPhase>) {
  using enum RunPhase;
  // The names completed and failed also occur in TaskStatus; scoped enums, opened only inside each
  // table function, keep the two sets apart.
  return json::enumeration<RunPhase>("RunPhase", {{planning, "planning"},
                                                  {working, "working"},
                                                  {synthesizing, "synthesizing"},
                                                  {completed, "completed"},
                                                  {failed, "failed"}});
}

// A plan is json::decode<std::vector<PlannedTask>>(text); the saved list
// json::decode<std::vector<Project>>(text).

}  // namespace halvo::records::projects
