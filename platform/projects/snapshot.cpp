/*
 * Holds the rules a project snapshot and its saved runs must meet, and the encoding and lookup
 * helpers that go with them. validate_snapshot walks projects, then their workers, then their
 * tasks, and stops at the first failure with one message per level. validate_run checks a run
 * against a snapshot, so that snapshot has to be loaded and valid first. The functions keep no
 * state between calls; the sets that detect duplicates live for one validation.
 */
#include "platform/projects/store.h"

#include <set>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "domain/projects/text_rules.h"
#include "domain/state/identifiers.h"
#include "domain/validators/unicode_text.h"
#include "domain/validators/validators.h"
#include "foundation/json/pretty.h"

namespace halvo::projects {
namespace {

constexpr std::string_view kSchemaInvalid =
    "The project snapshot has an unsupported schema, too many projects, or an invalid selection.";
constexpr std::string_view kProjectInvalid =
    "A project has an invalid or duplicate identity/name, workspace, timestamp, or record count.";
constexpr std::string_view kWorkerInvalid =
    "A worker has an invalid or duplicate identity/name, instructions, or explicit scope.";
constexpr std::string_view kTaskInvalid =
    "A task has an invalid identity, worker, timestamp, payload, or concurrent worker assignment.";
constexpr std::string_view kNoProject = "Choose an existing project.";
constexpr std::string_view kNoTask = "Choose an existing task in this project.";
constexpr std::string_view kJournalEncode = "The project run journal could not be encoded.";

bool is_valid_text(std::string_view text, std::size_t limit) { return bounded_text::is_valid(text, limit); }

bool is_snapshot_relative_path(std::string_view path) { return path == "." || is_safe_relative_path(path); }

// Checks the text only and does not look at the disk. "/a/../b" is refused, while "/" and the
// empty parts in "/a//b" pass.
bool is_workspace_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxWorkspaceBytes) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 1;
  // The bound includes path.size() so that a path ending in a slash gets its last, empty part
  // examined; the loop then ends because start moves past the size.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// An empty list is valid. The set holds views into the list's own strings, which stay in place
// during the check, and a repeated entry fails the whole list.
template <class Rule>
bool list_is_valid(const std::vector<std::string>& list, Rule rule) {
  if (list.size() > kMaxListEntries) return false;
  std::set<std::string_view> seen;
  for (const auto& entry : list)
    if (!rule(entry) || !seen.insert(entry).second) return false;
  return true;
}

}  // namespace

const Bot* find_bot(const Project& project, std::string_view id) {
  for (const auto& bot : project.bots)
    if (bot.id == id) return &bot;
  return nullptr;
}

// Names who is kept busy by a task: its worker, or the project's lead when it has none. Worker ids
// and lead conversation ids come from one identity set in a valid snapshot, so the two kinds
// cannot collide.
std::string task_occupant(const Project& project, const ProjectTask& task) {
  return task.bot_id ? *task.bot_id : project.lead_conversation_id;
}

// Builds the key by which names count as duplicates: trimmed, decomposed and stripped of combining
// marks. "Café" becomes "Cafe" plus U+0301, the mark is dropped, and the key equals that of
// "Cafe". Case is kept, so "cafe" has a different key. If a conversion to UTF-16 or the
// decomposition fails, the trimmed name itself is the key.
std::string name_key(std::string_view name) {
  std::string_view trimmed = unicode_text::trim(name);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  // The first call only measures. ICU reports a buffer overflow for it, which is expected, so the
  // status is cleared before the real call; ICU functions return at once when handed a failed
  // status. The same pattern repeats below.
  u_strFromUTF8WithSub(nullptr, 0, &length, trimmed.data(), static_cast<std::int32_t>(trimmed.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  u_strFromUTF8WithSub(wide.data(), length, nullptr, trimmed.data(), static_cast<std::int32_t>(trimmed.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(trimmed);
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return std::string(trimmed);
  std::int32_t needed = unorm2_normalize(nfd, wide.data(), length, nullptr, 0, &status);
  status = U_ZERO_ERROR;
  std::u16string decomposed(static_cast<std::size_t>(needed), u'\0');
  unorm2_normalize(nfd, wide.data(), length, decomposed.data(), needed, &status);
  if (U_FAILURE(status)) return std::string(trimmed);
  std::u16string kept;
  kept.reserve(decomposed.size());
  for (std::int32_t i = 0; i < needed;) {
    UChar32 c;
    std::int32_t begin = i;
    // U16_NEXT advances i past one whole code point, so a surrogate pair is tested and copied as a
    // unit from begin to i.
    U16_NEXT(decomposed.data(), i, needed, c);
    auto type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
    kept.append(decomposed, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
  }
  std::string out;
  std::int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, kept.data(), static_cast<std::int32_t>(kept.size()), &status);
  status = U_ZERO_ERROR;
  out.resize(static_cast<std::size_t>(bytes));
  u_strToUTF8(out.data(), bytes, nullptr, kept.data(), static_cast<std::int32_t>(kept.size()), &status);
  return out;
}

bool is_terminal(TaskStatus status) {
  return status == TaskStatus::completed || status == TaskStatus::failed || status == TaskStatus::cancelled;
}
bool is_active(TaskStatus status) { return status == TaskStatus::running || status == TaskStatus::awaiting_approval; }

Status validate_snapshot(const Snapshot& snapshot) {
  // Having no selection is valid; a selection must name a project in this snapshot.
  bool selection_ok = !snapshot.selected_project_id;
  for (const auto& project : snapshot.projects)
    if (snapshot.selected_project_id && project.id == *snapshot.selected_project_id) selection_ok = true;
  if (snapshot.schema_version != 1 || snapshot.projects.size() > kMaxProjects || !selection_ok)
    return fail(std::string(kSchemaInvalid));
  std::set<std::string> identities;
  std::set<std::string> project_names;
  // One set covers project, conversation, worker, task and attempt ids across the whole snapshot,
  // so an id used as a task id in one project cannot be a worker id in another.
  auto take_identity = [&](const std::string& id) { return state::is_identifier_text(id) && identities.insert(id).second; };
  for (const auto& project : snapshot.projects) {
    HALVO_TRY_STATUS(halvo::gateway::check_account_binding({project.binding.origin, project.binding.account_id}));
    // Project names must differ by name_key across the snapshot; worker names further down only
    // within their project.
    bool ok = take_identity(project.id) && take_identity(project.lead_conversation_id) &&
              is_valid_text(project.name, kMaxNameBytes) && is_valid_text(project.goal, kMaxGoalBytes) &&
              is_workspace_path(project.workspace_path) && project.updated_at >= project.created_at &&
              project_names.insert(name_key(project.name)).second && project.bots.size() <= kMaxBots &&
              project.tasks.size() <= kMaxTasks;
    if (!ok) return fail(std::string(kProjectInvalid));
    std::set<std::string> worker_names;
    for (const auto& bot : project.bots) {
      bool bot_ok = take_identity(bot.id) && take_identity(bot.conversation_id) &&
                    is_valid_text(bot.name, kMaxNameBytes) && is_valid_text(bot.role, kMaxRoleBytes) &&
                    is_valid_text(bot.instructions, kMaxInstructionsBytes) &&
                    worker_names.insert(name_key(bot.name)).second &&
                    list_is_valid(bot.allowed_tool_ids, state::is_plain_identifier) &&
                    list_is_valid(bot.relative_paths, is_snapshot_relative_path);
      if (!bot_ok) return fail(std::string(kWorkerInvalid));
    }
    std::set<std::string> occupied;
    for (const auto& task : project.tasks) {
      // Task times must lie inside the project's own span. With a project created at 100 and
      // updated at 200, a task updated at 201 is refused, so code that stamps a task must raise
      // the project's stamp as well.
      bool task_ok = take_identity(task.id) && take_identity(task.attempt_id) &&
                     is_valid_text(task.instruction, kMaxTaskInstructionBytes) &&
                     (!task.bot_id || find_bot(project, *task.bot_id)) && task.created_at <= task.updated_at &&
                     task.created_at >= project.created_at && task.updated_at <= project.updated_at &&
                     projects::task_outcome_is_consistent(task.status, task.result, task.error);
      // An occupant may have one running or approval-waiting task at a time. Two active tasks
      // without a worker both map to the lead, so the second insert fails.
      if (task_ok && is_active(task.status)) task_ok = occupied.insert(task_occupant(project, task)).second;
      if (!task_ok) return fail(std::string(kTaskInvalid));
    }
  }
  return {};
}

// Checks a saved run against the project it is filed under. The account binding must match too, so
// a run saved for another account is not taken over by a project with the same id.
Status validate_run(const Snapshot& snapshot, const std::string& project_id, const Run& run) {
  const Project* project = nullptr;
  for (const auto& candidate : snapshot.projects)
    if (candidate.id == project_id) project = &candidate;
  if (!project || !(project->binding == run.binding)) return fail(std::string("The project run journal has a foreign owner."));
  bool ok = state::is_identifier_text(run.id) && is_valid_text(run.goal, kMaxRunGoalBytes) && run.workers.size() <= kMaxPlannedTasks &&
            run.superseded_synthesis_task_ids.size() <= kMaxSupersededTasks &&
            (!run.failure || is_valid_text(*run.failure, kMaxRunGoalBytes));
  if (!ok) return fail(std::string("The project run journal contains an invalid run."));
  auto names_task = [&](const std::string& id) { return find_task(*project, id).has_value(); };
  bool tasks_ok = (!run.plan_task_id || names_task(*run.plan_task_id)) &&
                  (!run.synthesis_task_id || names_task(*run.synthesis_task_id));
  for (const auto& id : run.superseded_synthesis_task_ids) tasks_ok = tasks_ok && names_task(id);
  if (!tasks_ok) return fail(std::string("A saved project run refers to a missing task."));
  for (std::size_t i = 0; i < run.workers.size(); ++i) {
    const PlannedTask& entry = run.workers[i];
    std::set<std::uint64_t> seen;
    bool entry_ok = find_bot(*project, entry.bot_id) && is_valid_text(entry.instruction, kMaxPlannedInstructionBytes) &&
                    (!entry.task_id || names_task(*entry.task_id));
    // An entry may depend only on entries before it, which rules out cycles: entry 2 may list 0
    // and 1, but not 2 or 3, nor the same number twice.
    for (std::uint64_t dependency : entry.depends_on) entry_ok = entry_ok && dependency < i && seen.insert(dependency).second;
    if (!entry_ok) return fail(std::string(kInvalidPlanEntry));
  }
  return {};
}

// The text is what gets stored, and the store compares stored bytes exactly to notice outside
// changes.
Result<std::string> encode_snapshot(const Snapshot& snapshot) {
  auto compact = json::encode(snapshot);
  if (!compact) return fail("Projects could not be encoded: " + compact.error().message);
  return json::pretty_json(*compact);
}

Result<std::string> encode_runs(const RunMap& runs) {
  auto encoded = json::encode(runs);
  if (!encoded) return fail(std::string(kJournalEncode));
  return std::move(*encoded);
}

// Returns a position rather than a pointer, so a caller can look it up in the current snapshot and
// use it on a fresh copy, where the order is the same.
Result<std::size_t> find_project(const Snapshot& snapshot, std::string_view project_id) {
  for (std::size_t i = 0; i < snapshot.projects.size(); ++i)
    if (snapshot.projects[i].id == project_id) return i;
  return fail(std::string(kNoProject));
}

Result<std::size_t> find_task(const Project& project, std::string_view task_id) {
  for (std::size_t i = 0; i < project.tasks.size(); ++i)
    if (project.tasks[i].id == task_id) return i;
  return fail(std::string(kNoTask));
}

}  // namespace halvo::projects
