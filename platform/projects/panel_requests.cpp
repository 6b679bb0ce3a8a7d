/*
 * Turns one panel request into a change of the project store and answers with an id, with nothing,
 * or with the refusal's text. handle first compares the request's generation with the connection
 * word, then lets a standing error turn requests away, and then dispatches by the request's type.
 * The handlers that create a project, add a worker or select edit a copy of the snapshot and
 * publish it last, so an earlier refusal leaves the store's snapshot as it was.
 */
#include "platform/projects/panel_requests.h"

#include <algorithm>

#include "foundation/uuid/uuid.h"
#include "platform/projects/scope.h"

namespace halvo::projects::panel {
namespace {

using Reply = Result<std::optional<std::string>>;

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

bool active_word(const Context& c, std::uint64_t generation) {
  // The word holds the generation above its lowest bit, and that bit set means active: for
  // generation 3, 7 is active and 6 is not.
  return c.owner.connection_word->load() == generation * 2 + 1;
}

Result<std::string> new_id() { return HALVO_TRY(Uuid::random_v4()).to_string(); }

Reply create_project(Context& c, const CreateProject& request) {
  ProjectStore& store = *c.owner.store;
  Binding binding = HALVO_TRY(c.signed_in());
  HALVO_TRY_STATUS(c.check_account(binding));
  std::uint64_t now = HALVO_TRY(store.clock());
  // Kept in its own variable because project is moved into the snapshot before the id is used for
  // the selection and the reply.
  std::string project_id = HALVO_TRY(new_id());
  std::string task_id = HALVO_TRY(new_id());
  std::string attempt_id = HALVO_TRY(new_id());
  std::string conversation_id = HALVO_TRY(new_id());
  Project project;
  project.id = project_id;
  project.name = request.name;
  project.goal = request.goal;
  project.workspace_path = request.workspace_path;
  project.lead_conversation_id = conversation_id;
  project.binding = binding;
  project.is_paused = true;  // a new project waits until it is resumed
  project.created_at = project.updated_at = now;
  ProjectTask lead;
  lead.id = task_id;
  // The goal doubles as the first task's instruction, so a project starts out with one task.
  lead.instruction = request.goal;
  lead.attempt_id = attempt_id;
  lead.created_at = lead.updated_at = now;
  project.tasks.push_back(std::move(lead));
  Snapshot next = store.snapshot;
  next.projects.push_back(std::move(project));
  next.selected_project_id = project_id;
  HALVO_TRY_STATUS(publish_snapshot(store, std::move(next)));
  return std::optional<std::string>(project_id);
}

Reply add_worker(Context& c, const AddWorker& request) {
  ProjectStore& store = *c.owner.store;
  Project project = HALVO_TRY(receipts::project_for_request(store.snapshot, request.project_id, std::nullopt, c.check_account));
  // The first bad path refuses the whole request, before an id is drawn.
  for (const auto& path : request.relative_paths) HALVO_TRY(scope::check_relative_path(path));
  Bot bot;
  bot.id = HALVO_TRY(new_id());
  bot.name = request.name;
  bot.role = request.role;
  bot.instructions = request.instructions;
  bot.allowed_tool_ids = request.tool_ids;
  bot.relative_paths = request.relative_paths;
  bot.conversation_id = HALVO_TRY(new_id());
  bot.enabled = true;
  std::uint64_t now = HALVO_TRY(store.clock());
  Snapshot next = store.snapshot;
  // Looked up in the copy, since the change must land there; saved refers into next and must not
  // be used once next is moved.
  std::size_t index = HALVO_TRY(find_project(next, project.id));
  Project& saved = next.projects[index];
  saved.bots.push_back(bot);
  // Keeps the time from running backwards: with a saved 100 and a clock at 90, it stays 100.
  saved.updated_at = std::max(now, saved.updated_at);
  HALVO_TRY_STATUS(publish_snapshot(store, std::move(next)));
  return std::optional<std::string>(bot.id);
}

Result<std::string> queue_task(Context& c, const QueueTask& request) {
  ProjectStore& store = *c.owner.store;
  // The project found is dropped; the call is made for its refusals.
  HALVO_TRY(receipts::project_for_request(store.snapshot, request.project_id, std::nullopt, c.check_account));
  return enqueue_task(store, request.project_id, request.bot_id, request.instruction);
}

Reply resume(Context& c, const std::string& project_id) {
  ProjectStore& store = *c.owner.store;
  HALVO_TRY(receipts::project_for_request(store.snapshot, project_id, std::nullopt, c.check_account));
  // Checked before the pause is lifted, so a failed check leaves the project paused.
  HALVO_TRY_STATUS(c.verify_worker());
  HALVO_TRY_STATUS(set_paused(store, project_id, false));
  return std::optional<std::string>();
}

Reply select(Context& c, const Select& request) {
  ProjectStore& store = *c.owner.store;
  Snapshot next = store.snapshot;
  // An absent id clears the selection.
  next.selected_project_id = request.project_id;
  HALVO_TRY_STATUS(publish_snapshot(store, std::move(next)));
  return std::optional<std::string>();
}

}  // namespace

Reply handle(Context& c, std::uint64_t generation, const Operation& operation) {
  // Lifting a pause is not covered here: SetPaused with paused false needs the active connection,
  // as Resume does.
  bool any_connection = std::holds_alternative<Cancel>(operation) ||
                        (std::holds_alternative<SetPaused>(operation) && std::get<SetPaused>(operation).paused);
  bool selection = std::holds_alternative<Select>(operation);
  if (selection) {
    // The shift drops the active bit, so words 6 and 7 both match generation 3.
    if ((c.owner.connection_word->load() >> 1) != generation) return refuse(kRetiredCommand);
  } else if (!any_connection && !active_word(c, generation)) {
    return refuse(kRetiredCommand);
  }
  // A pause passes the connection check from anywhere but is still refused here while an error
  // stands.
  if (*c.owner.standing_error && !selection && !std::holds_alternative<Cancel>(operation))
    return fail(**c.owner.standing_error);

  return std::visit(
      [&](const auto& request) -> Reply {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, CreateProject>) {
          return create_project(c, request);
        } else if constexpr (std::is_same_v<T, AddWorker>) {
          return add_worker(c, request);
        } else if constexpr (std::is_same_v<T, QueueTask>) {
          return std::optional<std::string>(HALVO_TRY(queue_task(c, request)));
        } else if constexpr (std::is_same_v<T, SetPaused>) {
          if (!request.paused) return resume(c, request.project_id);
          HALVO_TRY_STATUS(set_paused(*c.owner.store, request.project_id, true));
          return std::optional<std::string>();
        } else if constexpr (std::is_same_v<T, Resume>) {
          return resume(c, request.project_id);
        } else if constexpr (std::is_same_v<T, Select>) {
          return select(c, request);
        } else if constexpr (std::is_same_v<T, Cancel>) {
          HALVO_TRY_STATUS(attempts::cancel_task(c.owner, request.project_id, request.task_id, request.attempt_id));
          return std::optional<std::string>();
        } else {
          // Takes Retry, the one type left over; a type added to the variant would fall in here as
          // well unless it gets its own branch.
          HALVO_TRY_STATUS(attempts::retry_task(c.owner, request.project_id, request.task_id, request.attempt_id,
                                                request.acknowledged, c.check_account));
          return std::optional<std::string>();
        }
      },
      operation);
}

Result<std::string> handle_task_request(Context& c, std::uint64_t generation, const QueueTask& task) {
  // The same check as in handle, answered with the task's own refusal text.
  if (!active_word(c, generation)) return refuse(kRetiredTask);
  return queue_task(c, task);
}

}  // namespace halvo::projects::panel
