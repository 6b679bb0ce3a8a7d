#include "platform/projects/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "domain/projects/text_rules.h"
#include "domain/validators/unicode_text.h"
#include "domain/validators/validators.h"
#include "foundation/private_file.h"
#include "foundation/uuid/uuid.h"
#include "platform/projects/pretty_json.h"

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
constexpr std::string_view kBindingChanged = "A saved project's account binding cannot be changed.";
constexpr std::string_view kStoreTooLarge = "The project store exceeds its storage limit.";
constexpr std::string_view kStorageFailed = "Private project storage failed: ";
constexpr std::string_view kNoProject = "Choose an existing project.";
constexpr std::string_view kNoTask = "Choose an existing task in this project.";
constexpr std::string_view kNoWorker = "Choose an existing, enabled worker in this project.";
constexpr std::string_view kClockBefore = "The system clock precedes the UNIX epoch.";
constexpr std::string_view kClockBeyond = "The system clock exceeds the project timestamp range.";
constexpr std::string_view kJournalEncode = "The project run journal could not be encoded.";
constexpr std::string_view kJournalLocked = "The project run journal is locked.";
constexpr std::string_view kJournalLockUnreadable = "The project journal lock is unreadable.";
constexpr std::string_view kJournalLockChanged = "The project journal lock changed.";
constexpr std::string_view kJournalLockReopen = "The project journal lock changed; reopen before submitting work.";
constexpr std::string_view kJournalNotReleased = "The project journal lock could not be released.";
constexpr std::string_view kReceiptInvalid = "The saved native execution receipt is invalid.";
constexpr std::string_view kReceiptForeign =
    "The saved native execution receipt belongs to another owner or exceeds its bounds.";

bool is_valid_text(std::string_view text, std::size_t limit) { return bounded_text::is_valid(text, limit); }

bool is_tool_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxToolIdBytes) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_snapshot_relative_path(std::string_view path) { return path == "." || is_safe_relative_path(path); }

bool is_workspace_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxWorkspaceBytes) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

template <class Rule>
bool list_is_valid(const std::vector<std::string>& list, Rule rule) {
  if (list.size() > kMaxListEntries) return false;
  std::set<std::string_view> seen;
  for (const auto& entry : list)
    if (!rule(entry) || !seen.insert(entry).second) return false;
  return true;
}

std::unexpected<Error> storage_failed(std::string_view detail) {
  return fail(std::string(kStorageFailed) + std::string(detail));
}
std::unexpected<Error> refuse(std::string_view message) { return fail(std::string(message)); }
std::unexpected<Error> refuse(const ServiceError& error) { return fail(error.message); }

std::string system_error(int error) { return std::strerror(error); }

int flock_retrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

const Bot* find_bot(const Project& project, std::string_view id) {
  for (const auto& bot : project.bots)
    if (bot.id == id) return &bot;
  return nullptr;
}

std::string occupant(const Project& project, const ProjectTask& task) {
  return task.bot_id ? *task.bot_id : project.lead_conversation_id;
}

// Stored bytes as a text (the private store reads into a wiped buffer).
Result<std::optional<std::string>> read_entry_text(const private_storage::PrivateStore& store, std::string_view key) {
  auto read = private_store::read_private_data(store, key);
  if (!read) return refuse(read.error());
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::string((*read)->view()));
}

}  // namespace

Result<std::uint64_t> now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (millis < 0) return refuse(kClockBefore);
  if (static_cast<unsigned long long>(millis) > std::numeric_limits<std::uint64_t>::max()) return refuse(kClockBeyond);
  return static_cast<std::uint64_t>(millis);
}

bool is_identity(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string name_key(std::string_view name) {
  std::string_view trimmed = unicode_text::trim(name);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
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
  bool selection_ok = !snapshot.selected_project_id;
  for (const auto& project : snapshot.projects)
    if (snapshot.selected_project_id && project.id == *snapshot.selected_project_id) selection_ok = true;
  if (snapshot.schema_version != 1 || snapshot.projects.size() > kMaxProjects || !selection_ok)
    return refuse(kSchemaInvalid);
  std::set<std::string> identities;
  std::set<std::string> project_names;
  auto take_identity = [&](const std::string& id) { return is_identity(id) && identities.insert(id).second; };
  for (const auto& project : snapshot.projects) {
    HALVO_TRY_STATUS(gateway::check_account_binding({project.binding.origin, project.binding.account_id}));
    bool ok = take_identity(project.id) && take_identity(project.lead_conversation_id) &&
              is_valid_text(project.name, kMaxNameBytes) && is_valid_text(project.goal, kMaxGoalBytes) &&
              is_workspace_path(project.workspace_path) && project.updated_at >= project.created_at &&
              project_names.insert(name_key(project.name)).second && project.bots.size() <= kMaxBots &&
              project.tasks.size() <= kMaxTasks;
    if (!ok) return refuse(kProjectInvalid);
    std::set<std::string> worker_names;
    for (const auto& bot : project.bots) {
      bool bot_ok = take_identity(bot.id) && take_identity(bot.conversation_id) &&
                    is_valid_text(bot.name, kMaxNameBytes) && is_valid_text(bot.role, kMaxRoleBytes) &&
                    is_valid_text(bot.instructions, kMaxInstructionsBytes) &&
                    worker_names.insert(name_key(bot.name)).second &&
                    list_is_valid(bot.allowed_tool_ids, is_tool_id) &&
                    list_is_valid(bot.relative_paths, is_snapshot_relative_path);
      if (!bot_ok) return refuse(kWorkerInvalid);
    }
    std::set<std::string> occupied;
    for (const auto& task : project.tasks) {
      bool task_ok = take_identity(task.id) && take_identity(task.attempt_id) &&
                     is_valid_text(task.instruction, kMaxTaskInstructionBytes) &&
                     (!task.bot_id || find_bot(project, *task.bot_id)) && task.created_at <= task.updated_at &&
                     task.created_at >= project.created_at && task.updated_at <= project.updated_at &&
                     projects::task_outcome_is_consistent(task.status, task.result, task.error);
      if (task_ok && is_active(task.status)) task_ok = occupied.insert(occupant(project, task)).second;
      if (!task_ok) return refuse(kTaskInvalid);
    }
  }
  return {};
}

Status validate_run(const Snapshot& snapshot, const std::string& project_id, const Run& run) {
  const Project* project = nullptr;
  for (const auto& candidate : snapshot.projects)
    if (candidate.id == project_id) project = &candidate;
  if (!project || !(project->binding == run.binding)) return refuse("The project run journal has a foreign owner.");
  bool ok = is_identity(run.id) && is_valid_text(run.goal, kMaxRunGoalBytes) && run.workers.size() <= kMaxPlannedTasks &&
            run.superseded_synthesis_task_ids.size() <= kMaxSupersededTasks &&
            (!run.failure || is_valid_text(*run.failure, kMaxRunGoalBytes));
  if (!ok) return refuse("The project run journal contains an invalid run.");
  auto names_task = [&](const std::string& id) { return find_task(*project, id).has_value(); };
  bool tasks_ok = (!run.plan_task_id || names_task(*run.plan_task_id)) &&
                  (!run.synthesis_task_id || names_task(*run.synthesis_task_id));
  for (const auto& id : run.superseded_synthesis_task_ids) tasks_ok = tasks_ok && names_task(id);
  if (!tasks_ok) return refuse("A saved project run refers to a missing task.");
  for (std::size_t i = 0; i < run.workers.size(); ++i) {
    const PlannedTask& entry = run.workers[i];
    std::set<std::uint64_t> seen;
    bool entry_ok = find_bot(*project, entry.bot_id) && is_valid_text(entry.instruction, kMaxPlannedInstructionBytes) &&
                    (!entry.task_id || names_task(*entry.task_id));
    for (std::uint64_t dependency : entry.depends_on) entry_ok = entry_ok && dependency < i && seen.insert(dependency).second;
    if (!entry_ok) return refuse(kInvalidPlanEntry);
  }
  return {};
}

Result<std::string> encode_snapshot(const Snapshot& snapshot) {
  auto compact = json::encode(snapshot);
  if (!compact) return fail("Projects could not be encoded: " + compact.error().message);
  return pretty_json(*compact);
}

Result<std::string> encode_runs(const RunMap& runs) {
  auto encoded = json::encode(runs);
  if (!encoded) return refuse(kJournalEncode);
  return std::move(*encoded);
}

// ---- writer lock

Status verify_writer_lock(const ProjectStore& store) {
  auto present = private_store::read_private_data(*store.root, kWriterLockEntry);
  if (!present) return refuse(present.error());
  if (!*present) return refuse(kWriterLockRemoved);
  UniqueFd again(::openat(store.root->handle().descriptor(), std::string(kWriterLockEntry).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!again) return refuse(errno == ENOENT ? kWriterLockRemoved : kWriterLockReplaced);
  struct stat held{};
  struct stat named{};
  if (::fstat(store.writer_lock.get(), &held) != 0 || ::fstat(again.get(), &named) != 0 || !S_ISREG(named.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return refuse(kWriterLockReplaced);
  return {};
}

Status lock_writer(const ProjectStore& store) {
  if (flock_retrying(store.writer_lock.get(), LOCK_EX) != 0) return storage_failed(system_error(errno));
  if (auto verified = verify_writer_lock(store); !verified) {
    unlock_writer(store);
    return verified;
  }
  return {};
}

void unlock_writer(const ProjectStore& store) { flock_retrying(store.writer_lock.get(), LOCK_UN); }

// ---- publish and the task operations

Status publish_snapshot(ProjectStore& store, Snapshot next) {
  HALVO_TRY_STATUS(validate_snapshot(next));
  for (const auto& project : next.projects)
    for (const auto& saved : store.snapshot.projects)
      if (saved.id == project.id && !(saved.binding == project.binding)) return refuse(kBindingChanged);
  std::string bytes = HALVO_TRY(encode_snapshot(next));
  if (bytes.size() > kStoreEntryLimit) return refuse(kStoreTooLarge);
  HALVO_TRY_STATUS(lock_writer(store));
  Status written = [&]() -> Status {
    auto current = HALVO_TRY(read_entry_text(*store.root, kSnapshotEntry));
    if (current != store.last_bytes) return refuse(kSnapshotChanged);
    if (auto saved = private_storage::write_private(*store.root, kSnapshotEntry, bytes); !saved)
      return refuse(saved.error());
    return {};
  }();
  unlock_writer(store);
  if (!written) return written;
  store.last_bytes = std::move(bytes);
  store.snapshot = std::move(next);
  return {};
}

Result<std::size_t> find_project(const Snapshot& snapshot, std::string_view project_id) {
  for (std::size_t i = 0; i < snapshot.projects.size(); ++i)
    if (snapshot.projects[i].id == project_id) return i;
  return refuse(kNoProject);
}

Result<std::size_t> find_task(const Project& project, std::string_view task_id) {
  for (std::size_t i = 0; i < project.tasks.size(); ++i)
    if (project.tasks[i].id == task_id) return i;
  return refuse(kNoTask);
}

Result<std::string> enqueue_task(ProjectStore& store, std::string_view project_id,
                                 const std::optional<std::string>& bot_id, std::string instruction) {
  std::size_t index = HALVO_TRY(find_project(store.snapshot, project_id));
  Snapshot next = store.snapshot;
  Project& project = next.projects[index];
  if (bot_id) {
    const Bot* bot = find_bot(project, *bot_id);
    if (!bot || !bot->enabled) return refuse(kNoWorker);
  }
  std::uint64_t now = HALVO_TRY(store.clock());
  std::uint64_t stamp = std::max(now, project.updated_at);
  auto id = HALVO_TRY(Uuid::random_v4());
  auto attempt = HALVO_TRY(Uuid::random_v4());
  ProjectTask task;
  task.id = id.to_string();
  task.bot_id = bot_id;
  task.instruction = std::move(instruction);
  task.attempt_id = attempt.to_string();
  task.created_at = task.updated_at = stamp;
  project.tasks.push_back(task);
  project.updated_at = stamp;
  HALVO_TRY_STATUS(publish_snapshot(store, std::move(next)));
  return task.id;
}

Status set_paused(ProjectStore& store, std::string_view project_id, bool paused) {
  std::size_t index = HALVO_TRY(find_project(store.snapshot, project_id));
  Snapshot next = store.snapshot;
  Project& project = next.projects[index];
  std::uint64_t now = HALVO_TRY(store.clock());
  project.is_paused = paused;
  project.updated_at = std::max(now, project.updated_at);
  return publish_snapshot(store, std::move(next));
}

namespace {

bool transition_allowed(TaskStatus from, TaskStatus to) {
  using enum TaskStatus;
  switch (from) {
    case queued: return to == queued || to == running || to == awaiting_approval || to == cancelled;
    case running:
      return to == awaiting_approval || to == interrupted || to == completed || to == failed || to == cancelled;
    case awaiting_approval: return to != awaiting_approval;
    case interrupted: return to == completed;
    case completed:
    case failed:
    case cancelled: return false;
  }
  return false;
}

}  // namespace

Status update_task(ProjectStore& store, std::string_view project_id, std::string_view task_id,
                   std::string_view attempt_id, TaskStatus status, std::optional<std::string> result,
                   std::optional<std::string> error) {
  std::size_t project_index = HALVO_TRY(find_project(store.snapshot, project_id));
  Snapshot next = store.snapshot;
  Project& project = next.projects[project_index];
  std::size_t task_index = HALVO_TRY(find_task(project, task_id));
  ProjectTask& task = project.tasks[task_index];
  if (task.attempt_id != attempt_id) return refuse(kEarlierAttempt);
  if (!transition_allowed(task.status, status)) return refuse(kInvalidTransition);
  if (!projects::task_outcome_is_consistent(status, result, error)) return refuse(kInvalidTransition);
  bool starting = status == TaskStatus::running ||
                  (status == TaskStatus::awaiting_approval && task.status == TaskStatus::queued);
  if (starting) {
    bool ok = !project.is_paused;
    if (task.bot_id) {
      const Bot* bot = find_bot(project, *task.bot_id);
      ok = ok && bot && bot->enabled;
    }
    std::string mine = occupant(project, task);
    for (const auto& other : project.tasks)
      if (&other != &task && is_active(other.status) && occupant(project, other) == mine) ok = false;
    if (!ok) return refuse(kWorkerBusy);
  }
  std::uint64_t now = HALVO_TRY(store.clock());
  std::uint64_t stamp = std::max({now, project.updated_at, task.updated_at});
  task.status = status;
  task.result = std::move(result);
  task.error = std::move(error);
  task.updated_at = stamp;
  project.updated_at = stamp;
  return publish_snapshot(store, std::move(next));
}

// ---- run journal

Status save_runs(RunJournal& journal, const RunMap& runs) {
  std::string bytes = HALVO_TRY(encode_runs(runs));
  if (flock_retrying(journal.lock.get(), LOCK_EX) != 0) return refuse(kJournalLocked);
  Status saved = [&]() -> Status {
    struct stat held{};
    if (::fstat(journal.lock.get(), &held) != 0) return refuse(kJournalLockUnreadable);
    struct stat named{};
    if (::fstatat(journal.directory->handle().descriptor(), std::string(kRunsLockEntry).c_str(), &named,
                  AT_SYMLINK_NOFOLLOW) != 0)
      return refuse(kJournalLockChanged);
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1 || (named.st_mode & 07777) != kPrivateFileMode ||
        named.st_uid != ::geteuid() || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      return refuse(kJournalLockReopen);
    auto current = HALVO_TRY(read_entry_text(*journal.directory, kRunsEntry));
    if (current != journal.last_bytes) return refuse(kRunsChanged);
    if (current && *current == bytes) return {};
    if (auto written = private_storage::write_private(*journal.directory, kRunsEntry, bytes); !written)
      return refuse(written.error());
    journal.last_bytes = bytes;
    ++journal.write_count;
    return {};
  }();
  bool released = flock_retrying(journal.lock.get(), LOCK_UN) == 0;
  if (!saved) return saved;
  if (!released) return refuse(kJournalNotReleased);
  return {};
}

// ---- open

namespace {

Status create_writer_lock(const ProjectStore& store) {
  auto present = private_store::read_private_data(*store.root, kWriterLockEntry);
  if (!present) return refuse(present.error());
  if (!*present) {
    auto nonce = HALVO_TRY(Uuid::random_v4());
    std::string temporary = "project-lock-" + nonce.to_string() + ".tmp";
    auto written = private_storage::write_private(*store.root, temporary, "");
    if (!written) return storage_failed(written.error().message);
    int dir = store.root->handle().descriptor();
    int linked = ::linkat(dir, temporary.c_str(), dir, std::string(kWriterLockEntry).c_str(), 0);
    int link_error = errno;
    ::unlinkat(dir, temporary.c_str(), 0);
    if (linked != 0 && link_error != EEXIST) return storage_failed(system_error(link_error));
  }
  auto again = private_store::read_private_data(*store.root, kWriterLockEntry);
  if (!again) return refuse(again.error());
  if (!*again) return refuse("The project writer lock disappeared.");
  return {};
}

// The mend for a second running instance: one owner per store across processes.
Result<UniqueFd> take_owner_lock(const private_storage::PrivateStore& root) {
  UniqueFd fd(::openat(root.handle().descriptor(), std::string(kOwnerLockEntry).c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
  if (!fd) return storage_failed(system_error(errno));
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return storage_failed(system_error(errno));
  if (auto checked = private_storage::check_owner_private(status, false); !checked) return refuse(checked.error());
  if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return refuse(kOwnerElsewhere);
    return storage_failed(system_error(errno));
  }
  return fd;
}

Result<private_storage::PrivateStore> open_private(const std::string& path) {
  auto store = private_storage::PrivateStore::open(path, kStoreEntryLimit);
  if (!store) return storage_failed(store.error().message);
  return std::move(*store);
}

Status recover_running(ProjectStore& store) {
  bool any = false;
  for (const auto& project : store.snapshot.projects)
    for (const auto& task : project.tasks) any = any || task.status == TaskStatus::running;
  if (!any) return {};
  std::uint64_t now = HALVO_TRY(store.clock());
  Snapshot next = store.snapshot;
  for (auto& project : next.projects)
    for (auto& task : project.tasks) {
      if (task.status != TaskStatus::running) continue;
      std::uint64_t stamp = std::max({task.updated_at, now, project.updated_at});
      task.status = TaskStatus::interrupted;
      task.error = std::string(kRestartInterrupted);
      task.updated_at = stamp;
      project.updated_at = stamp;
    }
  return publish_snapshot(store, std::move(next));
}

Status open_journal(ProjectStore& store) {
  RunJournal& journal = store.journal;
  journal.directory = HALVO_TRY(open_private(store.directory + "/" + std::string(kRuntimeDirectory)));
  journal.lock = UniqueFd(::openat(journal.directory->handle().descriptor(), std::string(kRunsLockEntry).c_str(),
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
  if (!journal.lock) return refuse("The project run journal lock is unavailable.");
  struct stat status{};
  if (::fstat(journal.lock.get(), &status) != 0) return refuse("The project run journal lock is unreadable.");
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || (status.st_mode & 07777) != kPrivateFileMode ||
      status.st_uid != ::geteuid())
    return refuse(kJournalLockNotPrivate);
  if (flock_retrying(journal.lock.get(), LOCK_EX) != 0) return refuse("The project journal is locked.");
  Status read = [&]() -> Status {
    auto bytes = HALVO_TRY(read_entry_text(*journal.directory, kRunsEntry));
    journal.last_bytes = bytes;
    if (!bytes) return {};
    auto runs = json::decode<RunMap>(*bytes);
    if (!runs) return refuse("The project run journal is invalid; its bytes were preserved.");
    if (runs->size() > kMaxRuns) return refuse("The project run journal exceeds its limit.");
    for (const auto& [project_id, run] : *runs) HALVO_TRY_STATUS(validate_run(store.snapshot, project_id, run));
    store.runs = std::move(*runs);
    return {};
  }();
  bool released = flock_retrying(journal.lock.get(), LOCK_UN) == 0;
  if (!read) return read;
  if (!released) return refuse(kJournalNotReleased);
  return {};
}

Status reconcile_receipts(ProjectStore& store) {
  struct Completion {
    std::string project_id, task_id, attempt_id, text;
  };
  std::vector<Completion> completions;
  for (const auto& project : store.snapshot.projects)
    for (const auto& task : project.tasks) {
      if (task.status != TaskStatus::interrupted) continue;
      auto bytes = HALVO_TRY(read_entry_text(*store.receipts, "attempt-" + task.attempt_id + ".json"));
      if (!bytes) continue;
      auto receipt = json::decode<ExecutionReceipt>(*bytes);
      if (!receipt) return refuse(kReceiptInvalid);
      std::string conversation = project.lead_conversation_id;
      if (task.bot_id) {
        const Bot* bot = find_bot(project, *task.bot_id);
        conversation = bot ? bot->conversation_id : std::string();
      }
      bool matches = receipt->binding == project.binding && receipt->project_id == project.id &&
                     receipt->task_id == task.id && receipt->bot_id == task.bot_id &&
                     receipt->attempt_id == task.attempt_id && receipt->workspace_path == project.workspace_path &&
                     receipt->conversation_id == conversation && receipt->events.size() <= kMaxReceiptEvents &&
                     receipt->text.size() <= kMaxReceiptTextBytes && receipt->created_at >= project.created_at &&
                     receipt->created_at <= task.updated_at;
      if (!matches) return refuse(kReceiptForeign);
      const json::Value* kind = receipt->terminal ? receipt->terminal->find("kind") : nullptr;
      if (kind && kind->is_string() && kind->as_string() == "completed" && !unicode_text::trim(receipt->text).empty())
        completions.push_back({project.id, task.id, task.attempt_id, receipt->text});
    }
  for (auto& done : completions)
    HALVO_TRY_STATUS(update_task(store, done.project_id, done.task_id, done.attempt_id, TaskStatus::completed,
                                 std::move(done.text), std::nullopt));
  return {};
}

}  // namespace

Result<ProjectStore> open_store(std::string_view path, Clock clock) {
  ProjectStore store;
  store.clock = std::move(clock);
  store.root = HALVO_TRY(open_private(std::string(path)));
  store.owner_lock = HALVO_TRY(take_owner_lock(*store.root));
  HALVO_TRY_STATUS(create_writer_lock(store));
  store.writer_lock = UniqueFd(::openat(store.root->handle().descriptor(), std::string(kWriterLockEntry).c_str(),
                                        O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!store.writer_lock) return storage_failed(system_error(errno));
  HALVO_TRY_STATUS(verify_writer_lock(store));
  HALVO_TRY_STATUS(lock_writer(store));
  Status loaded = [&]() -> Status {
    auto bytes = HALVO_TRY(read_entry_text(*store.root, kSnapshotEntry));
    store.last_bytes = bytes;
    if (!bytes) return {};
    auto decoded = json::decode<Snapshot>(*bytes);
    if (!decoded) return fail("Projects could not be decoded: " + decoded.error().message);
    HALVO_TRY_STATUS(validate_snapshot(*decoded));
    store.snapshot = std::move(*decoded);
    return {};
  }();
  unlock_writer(store);
  HALVO_TRY_STATUS(loaded);
  HALVO_TRY_STATUS(recover_running(store));
  char* canonical = ::realpath(std::string(path).c_str(), nullptr);
  if (!canonical) return refuse("The project storage location could not be verified.");
  store.directory = canonical;
  std::free(canonical);
  HALVO_TRY_STATUS(open_journal(store));
  store.receipts = HALVO_TRY(open_private(store.directory + "/" + std::string(kReceiptsDirectory)));
  HALVO_TRY_STATUS(reconcile_receipts(store));
  return store;
}

}  // namespace halvo::projects
