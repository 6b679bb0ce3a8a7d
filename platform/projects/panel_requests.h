#pragma once
// The Projects panel's requests as the owner thread handles them: the connection check (a
// cancellation or a pause is taken from any connection, a selection from the current
// generation whether active or not, everything else only from the active connection), the
// standing store error that turns away all but selection and cancellation, and the eight
// operations themselves.
//
//   panel::Context context{owner, check_account, signed_in, verify_worker};
//   auto reply = panel::handle(context, generation, panel::SetPaused{project_id, true});

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/projects/attempts.h"
#include "platform/projects/receipts.h"

namespace halvo::projects::panel {

inline constexpr std::string_view kRetiredCommand = "This Projects command belongs to a retired connection.";
inline constexpr std::string_view kRetiredTask = "This task belongs to a retired Projects connection.";

struct CreateProject {
  std::string name;
  std::string goal;
  std::string workspace_path;
};
struct AddWorker {
  std::string project_id;
  std::string name;
  std::string role;
  std::string instructions;
  std::vector<std::string> tool_ids;
  std::vector<std::string> relative_paths;
};
struct QueueTask {
  std::string project_id;
  std::optional<std::string> bot_id;
  std::string instruction;
};
struct SetPaused {
  std::string project_id;
  bool paused = true;
};
struct Resume {
  std::string project_id;
};
struct Select {
  std::optional<std::string> project_id;
};
struct Cancel {
  std::string project_id;
  std::string task_id;
  std::string attempt_id;
};
struct Retry {
  std::string project_id;
  std::string task_id;
  std::string attempt_id;
  bool acknowledged = false;
};
using Operation = std::variant<CreateProject, AddWorker, QueueTask, SetPaused, Resume, Select, Cancel, Retry>;

struct Context {
  attempts::Attempts owner;             // the store, the active attempts, the standing error, the word
  receipts::AccountCheck check_account;  // the signed-in account against a project's binding
  std::function<Result<Binding>()> signed_in;  // the signed-in native account's binding
  std::function<Status()> verify_worker;       // the packaged worker located and verified
};

// The new project's, worker's or task's id, or nothing; a refusal is the error's text.
Result<std::optional<std::string>> handle(Context& context, std::uint64_t generation, const Operation& operation);

// The task request of a panel (its own message kind): the queued task's id.
Result<std::string> handle_task_request(Context& context, std::uint64_t generation, const QueueTask& task);

}  // namespace halvo::projects::panel
