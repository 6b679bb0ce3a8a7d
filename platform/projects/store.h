#pragma once
// The project store: the snapshot with its task rules and validation, the writer lock of
// "projects.lock", the run journal of "runtime/runs.json" under "runtime/runs.lock", and the
// open sequence that repairs what a crash left behind.
//
//   auto store = HALVO_TRY(projects::open_store(root + "/YolmProjects"));
//   auto id = HALVO_TRY(projects::enqueue_task(*store, project_id, bot_id, "Summarise the notes"));
//   HALVO_TRY_STATUS(projects::update_task(*store, project_id, id, attempt, TaskStatus::running, {}, {}));
//
// Every write is compare-before-write: the store remembers the bytes it last read or wrote and
// refuses to overwrite a file another writer changed. Only one owner per process writes a store
// (see authority.h), and a lock held for the store's life keeps a second instance out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/private_storage/private_storage.h"
#include "platform/projects/records.h"

namespace halvo::projects {

inline constexpr std::uint64_t kStoreEntryLimit = 16'777'216;
inline constexpr std::size_t kMaxProjects = 256;
inline constexpr std::size_t kMaxBots = 128;
inline constexpr std::size_t kMaxTasks = 4096;
inline constexpr std::size_t kMaxListEntries = 256;
inline constexpr std::size_t kMaxNameBytes = 80;
inline constexpr std::size_t kMaxGoalBytes = 32'768;
inline constexpr std::size_t kMaxRoleBytes = 1024;
inline constexpr std::size_t kMaxInstructionsBytes = 32'768;
inline constexpr std::size_t kMaxWorkspaceBytes = 4096;
inline constexpr std::size_t kMaxTaskInstructionBytes = 65'536;
inline constexpr std::size_t kMaxResultBytes = 1'048'576;
inline constexpr std::size_t kMaxErrorBytes = 65'536;
inline constexpr std::size_t kMaxRuns = 256;
inline constexpr std::size_t kMaxRunGoalBytes = 65'536;
inline constexpr std::size_t kMaxPlannedTasks = 8;
inline constexpr std::size_t kMaxPlannedInstructionBytes = 4000;
inline constexpr std::size_t kMaxSupersededTasks = 4096;
inline constexpr std::size_t kMaxReceiptEvents = 512;
inline constexpr std::size_t kMaxReceiptTextBytes = 2'097'152;

inline constexpr std::string_view kStoreDirectoryName = "YolmProjects";
inline constexpr std::string_view kSnapshotEntry = "projects.json";
inline constexpr std::string_view kWriterLockEntry = "projects.lock";
inline constexpr std::string_view kOwnerLockEntry = "projects-owner.lock";
inline constexpr std::string_view kRuntimeDirectory = "runtime";
inline constexpr std::string_view kRunsEntry = "runs.json";
inline constexpr std::string_view kRunsLockEntry = "runs.lock";
inline constexpr std::string_view kReceiptsDirectory = "receipts";

inline constexpr std::string_view kRestartInterrupted =
    "Halvo restarted before this attempt's outcome was recorded. Review its effects before explicitly retrying.";
inline constexpr std::string_view kInvalidTransition = "This task transition or its result is invalid.";
inline constexpr std::string_view kEarlierAttempt = "This task update belongs to an earlier attempt.";
inline constexpr std::string_view kWorkerBusy =
    "This project is paused, its worker is disabled, or this worker already has active work.";
inline constexpr std::string_view kSnapshotChanged =
    "Project data changed in another writer. Reopen the project store before making changes.";
inline constexpr std::string_view kRunsChanged =
    "Project coordination changed in another writer. Reopen before submitting work.";
inline constexpr std::string_view kWriterLockRemoved = "The project writer lock was removed.";
inline constexpr std::string_view kWriterLockReplaced = "The project writer lock was replaced. Reopen the project store.";
inline constexpr std::string_view kJournalLockNotPrivate = "The project journal lock is not private.";
inline constexpr std::string_view kOwnerElsewhere =
    "The project store is already open in another running instance of Halvo.";
inline constexpr std::string_view kInvalidPlanEntry = "A saved project plan contains an invalid worker or dependency.";

// Unix milliseconds, or one of the two clock sentences.
using Clock = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> now_millis();

// ---- pure rules

// Trimmed of Unicode white space, canonically decomposed, combining marks dropped.
std::string name_key(std::string_view name);
Status validate_snapshot(const Snapshot& snapshot);
bool is_terminal(TaskStatus status);
const Bot* find_bot(const Project& project, std::string_view id);
// The worker a running task occupies: its bot, or the project's lead.
std::string task_occupant(const Project& project, const ProjectTask& task);
bool is_active(TaskStatus status);
// The open-time checks of one run against the snapshot (member name `project_id`).
Status validate_run(const Snapshot& snapshot, const std::string& project_id, const Run& run);
// The exact stored forms.
Result<std::string> encode_snapshot(const Snapshot& snapshot);  // pretty, member order
Result<std::string> encode_runs(const RunMap& runs);            // compact

// ---- the open store

struct RunJournal {
  std::optional<private_storage::PrivateStore> directory;
  UniqueFd lock;
  std::optional<std::string> last_bytes;  // none: the file did not exist
  std::uint64_t write_count = 0;
};

struct ProjectStore {
  std::string directory;  // canonical
  std::optional<private_storage::PrivateStore> root;
  std::optional<private_storage::PrivateStore> receipts;
  UniqueFd writer_lock;
  UniqueFd owner_lock;  // held for the store's life
  Snapshot snapshot;
  std::optional<std::string> last_bytes;  // projects.json as last read or written
  RunJournal journal;
  RunMap runs;
  Clock clock = now_millis;

  ProjectStore() = default;
  ProjectStore(ProjectStore&&) = default;
  ProjectStore& operator=(ProjectStore&&) = default;
};

// Opens (creating when needed) the store directory, checks every durable file and repairs a
// crash: running tasks become interrupted, and completions that reached a receipt are applied.
Result<ProjectStore> open_store(std::string_view path, Clock clock = now_millis);

// The store "YolmProjects" under the private data directory. The data directory itself must be
// a private directory of this user too (it may sit in the shared temporary folder, where
// another user could have made it first).
// Kept for callers that hold only the data directory; the workspace opens the store in its
// private state directory by its full path (open_store).
Result<ProjectStore> open_store_under(std::string_view private_data_directory, Clock clock = now_millis);

// Takes the exclusive lock on "projects.lock" and checks the path still names that file.
Status lock_writer(const ProjectStore& store);
void unlock_writer(const ProjectStore& store);
Status verify_writer_lock(const ProjectStore& store);

// Validates, checks the bindings, encodes, then writes under the writer lock when the file on
// disk is still the one this process last read or wrote.
Status publish_snapshot(ProjectStore& store, Snapshot next);

Result<std::size_t> find_project(const Snapshot& snapshot, std::string_view project_id);
Result<std::size_t> find_task(const Project& project, std::string_view task_id);
Result<std::string> enqueue_task(ProjectStore& store, std::string_view project_id,
                                 const std::optional<std::string>& bot_id, std::string instruction);
Status set_paused(ProjectStore& store, std::string_view project_id, bool paused);
Status update_task(ProjectStore& store, std::string_view project_id, std::string_view task_id,
                   std::string_view attempt_id, TaskStatus status, std::optional<std::string> result,
                   std::optional<std::string> error);

// Writes the whole run map when it differs from the file; refuses another writer's change.
Status save_runs(RunJournal& journal, const RunMap& runs);

}  // namespace halvo::projects
