#pragma once
// The texts the run coordinator gives Yolm and the workers, and the one reply it reads back:
// the plan. All pure functions of a project and its run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/projects/records.h"

namespace halvo::projects::coordinator {

inline constexpr std::size_t kMaxPlanReplyBytes = 32'768;
inline constexpr std::size_t kMaxPlanTasks = 8;
inline constexpr std::size_t kMaxPlanInstructionBytes = 4000;
inline constexpr std::size_t kResultExcerptCharacters = 500;
inline constexpr std::size_t kErrorExcerptCharacters = 300;
inline constexpr std::size_t kDependencyExcerptCharacters = 2000;
inline constexpr std::string_view kInvalidPlan =
    "Yolm returned an invalid plan. Plans need one to eight tasks for existing enabled workers, earlier-task "
    "dependencies and no new permissions.";

// One planned task as the reply gives it: "dependsOn" may be absent or null.
struct ParsedTask {
  std::string bot_id;
  std::string instruction;
  std::optional<std::vector<std::uint64_t>> depends_on;
  friend bool operator==(const ParsedTask&, const ParsedTask&) = default;
};

std::string plan_prompt(const Project& project, const Run& run);
std::string worker_data(const Bot& bot);  // one compact JSON object
// Every refusal is kInvalidPlan.
Result<std::vector<ParsedTask>> parse_plan_reply(std::string_view result);
Result<std::vector<PlannedTask>> accept_plan(const Project& project, const std::vector<ParsedTask>& parsed);
std::string worker_task_instruction(const Run& run, std::size_t index, std::string_view planned_instruction);
// `goal`: the run's goal for a planned task of the run, else the project's.
std::string worker_prompt(const Project& project, const Run* run, const Bot& bot, const ProjectTask& task,
                          std::string_view goal);
std::string synthesis_prompt(const Project& project, const Run& run);
std::string dependency_excerpts(const Project& project, const Run& run, const PlannedTask& planned);
std::string receipt_excerpts(const Project& project, const Run& run);
std::string_view status_name(TaskStatus status);

}  // namespace halvo::projects::coordinator
