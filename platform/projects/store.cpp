/*
 * Keeps the project snapshot and the run journal on disk in step with memory, using file locks
 * between processes. A change copies the snapshot, edits the copy and hands it to
 * publish_snapshot, which validates it, takes the writer lock, confirms the disk still holds the
 * bytes last seen, writes, and only then replaces the copy in memory. save_runs guards the journal
 * in a similar way with its own lock. open_store must run its steps in order: owner lock,
 * snapshot, recovery of interrupted tasks, journal, then receipts.
 */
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
#include "foundation/json/pretty.h"

namespace halvo::projects {
namespace {

constexpr std::string_view kBindingChanged = "A saved project's account binding cannot be changed.";
constexpr std::string_view kStoreTooLarge = "The project store exceeds its storage limit.";
constexpr std::string_view kStorageFailed = "Private project storage failed: ";
constexpr std::string_view kNoWorker = "Choose an existing, enabled worker in this project.";
constexpr std::string_view kClockBefore = "The system clock precedes the UNIX epoch.";
constexpr std::string_view kClockBeyond = "The system clock exceeds the project timestamp range.";
constexpr std::string_view kJournalLocked = "The project run journal is locked.";
constexpr std::string_view kJournalLockUnreadable = "The project journal lock is unreadable.";
constexpr std::string_view kJournalLockChanged = "The project journal lock changed.";
constexpr std::string_view kJournalLockReopen = "The project journal lock changed; reopen before submitting work.";
constexpr std::string_view kJournalNotReleased = "The project journal lock could not be released.";
constexpr std::string_view kReceiptInvalid = "The saved native execution receipt is invalid.";
constexpr std::string_view kReceiptForeign =
    "The saved native execution receipt belongs to another owner or exceeds its bounds.";

std::unexpected<Error> storage_failed(std::string_view detail) {
  return fail(std::string(kStorageFailed) + std::string(detail));
}
std::unexpected<Error> refuse(std::string_view message) { return fail(std::string(message)); }
std::unexpected<Error> refuse(const ServiceError& error) { return fail(error.message); }

std::string system_error(int error) { return std::strerror(error); }

// A signal can interrupt a waiting flock, so EINTR means try again. Other errors are left in errno
// for the caller.
int flock_retrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Stored bytes as a text (the private store reads into a wiped buffer).
Result<std::optional<std::string>> read_entry_text(const private_storage::PrivateStore& store, std::string_view key) {
  // A missing entry becomes an empty optional, distinct from an entry with empty text. The
  // comparisons with last_bytes rely on this: a store that has not been written yet must still
  // find no entry.
  auto read = private_store::read_private_data(store, key);
  if (!read) return refuse(read.error());
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::string((*read)->view()));
}

}  // namespace

Result<std::uint64_t> now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count must be refused before the cast, which would turn -1 into the largest 64-bit
  // value and poison later stamps, since these only move forward.
  if (millis < 0) return refuse(kClockBefore);
  if (static_cast<unsigned long long>(millis) > std::numeric_limits<std::uint64_t>::max()) return refuse(kClockBeyond);
  return static_cast<std::uint64_t>(millis);
}

// ---- writer lock

Status verify_writer_lock(const ProjectStore& store) {
  auto present = private_store::read_private_data(*store.root, kWriterLockEntry);
  if (!present) return refuse(present.error());
  if (!*present) return refuse(kWriterLockRemoved);
  // Closing this second descriptor does not drop the writer lock, because a flock belongs to the
  // open that took it.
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
  // Verified after the lock is gained, because the file could be replaced while this call waits.
  // On failure the lock is released here, so callers unlock only after a success.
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
  // Compares only projects present in both snapshots, so adding or removing a project is not a
  // binding change.
  for (const auto& project : next.projects)
    for (const auto& saved : store.snapshot.projects)
      if (saved.id == project.id && !(saved.binding == project.binding)) return refuse(kBindingChanged);
  std::string bytes = HALVO_TRY(encode_snapshot(next));
  if (bytes.size() > kStoreEntryLimit) return refuse(kStoreTooLarge);
  HALVO_TRY_STATUS(lock_writer(store));
  // The steps run in a lambda so that an early return from HALVO_TRY leaves only the lambda and
  // the unlock below still happens.
  Status written = [&]() -> Status {
    auto current = HALVO_TRY(read_entry_text(*store.root, kSnapshotEntry));
    // Different bytes mean something else wrote the entry since this store last read or wrote it.
    // Writing now would silently discard that change.
    if (current != store.last_bytes) return refuse(kSnapshotChanged);
    if (auto saved = private_storage::write_private(*store.root, kSnapshotEntry, bytes); !saved)
      return refuse(saved.error());
    return {};
  }();
  unlock_writer(store);
  if (!written) return written;
  // Memory changes only after the write succeeded. last_bytes must move together with the
  // snapshot, or the next publish would refuse this store's own write.
  store.last_bytes = std::move(bytes);
  store.snapshot = std::move(next);
  return {};
}

// Adds a task and returns its new id once it is on disk. A paused project still accepts tasks; the
// pause is enforced when update_task starts one. The instruction's length and text are checked by
// validate_snapshot during the publish.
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
  // Stamps never go backwards, even if the clock does: with the project at 1000 and the clock at
  // 900, the stamp is 1000. Without this, the snapshot's time rules would refuse the task.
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

// Changes the flag and the project's stamp only; tasks already running keep their status.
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

// Completed, failed and cancelled are final. An interrupted task can only become completed, which
// is the step reconcile_receipts needs when a receipt proves the work had finished.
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

// Moves one task to a new status and stores its outcome. The checks run on a copy, so a refused
// change leaves the store as it was.
Status update_task(ProjectStore& store, std::string_view project_id, std::string_view task_id,
                   std::string_view attempt_id, TaskStatus status, std::optional<std::string> result,
                   std::optional<std::string> error) {
  std::size_t project_index = HALVO_TRY(find_project(store.snapshot, project_id));
  Snapshot next = store.snapshot;
  Project& project = next.projects[project_index];
  std::size_t task_index = HALVO_TRY(find_task(project, task_id));
  ProjectTask& task = project.tasks[task_index];
  // A late report from a previous attempt carries another attempt id and must not change the
  // current one.
  if (task.attempt_id != attempt_id) return refuse(kEarlierAttempt);
  if (!transition_allowed(task.status, status)) return refuse(kInvalidTransition);
  // Tests the new status with the outcome that will replace the old one; result and error are both
  // overwritten below, so leaving one out clears it.
  if (!projects::task_outcome_is_consistent(status, result, error)) return refuse(kInvalidTransition);
  // Covers the moves that need a free worker. Going from running to awaiting approval is exempt,
  // as the task already occupies its worker, but going from approval back to running is checked
  // again, so a pause or a disabled worker blocks it.
  bool starting = status == TaskStatus::running ||
                  (status == TaskStatus::awaiting_approval && task.status == TaskStatus::queued);
  if (starting) {
    bool ok = !project.is_paused;
    if (task.bot_id) {
      const Bot* bot = find_bot(project, *task.bot_id);
      ok = ok && bot && bot->enabled;
    }
    std::string mine = task_occupant(project, task);
    // The task itself is skipped; otherwise one awaiting approval would count as its own rival and
    // could not resume. A paused project, a disabled worker and a busy occupant all give the same
    // refusal.
    for (const auto& other : project.tasks)
      if (&other != &task && is_active(other.status) && task_occupant(project, other) == mine) ok = false;
    if (!ok) return refuse(kWorkerBusy);
  }
  std::uint64_t now = HALVO_TRY(store.clock());
  // The latest of the three keeps both stamps from moving back: clock 900, project 1000 and task
  // 950 give 1000.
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
    // Looks at the name without following a link and requires it to be the very file whose lock is
    // held, still private and with a single name. A replaced lock file would no longer exclude
    // other writers.
    if (::fstatat(journal.directory->handle().descriptor(), std::string(kRunsLockEntry).c_str(), &named,
                  AT_SYMLINK_NOFOLLOW) != 0)
      return refuse(kJournalLockChanged);
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1 || (named.st_mode & 07777) != kPrivateFileMode ||
        named.st_uid != ::geteuid() || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      return refuse(kJournalLockReopen);
    auto current = HALVO_TRY(read_entry_text(*journal.directory, kRunsEntry));
    // As with the snapshot, bytes that changed since the last read or write are not overwritten.
    if (current != journal.last_bytes) return refuse(kRunsChanged);
    // Identical content succeeds without a write and without raising write_count. last_bytes
    // already equals these bytes, given the check above.
    if (current && *current == bytes) return {};
    if (auto written = private_storage::write_private(*journal.directory, kRunsEntry, bytes); !written)
      return refuse(written.error());
    journal.last_bytes = bytes;
    ++journal.write_count;
    return {};
  }();
  bool released = flock_retrying(journal.lock.get(), LOCK_UN) == 0;
  // An error from the save takes precedence over a failed release. If only the release failed, the
  // new bytes are already on disk when the error is returned.
  if (!saved) return saved;
  if (!released) return refuse(kJournalNotReleased);
  return {};
}

// ---- open

namespace {

// Makes the lock file appear under its final name in one step. A uniquely named temporary file is
// written first and then hard linked, and linkat does not replace an existing name, so processes
// starting together end up sharing one file.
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
    // Saved at once because unlinkat may overwrite errno. EEXIST is no failure: another process
    // created the lock first, and its file is used.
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
  // The lock lasts as long as the returned descriptor stays open, so the store has to keep it for
  // its whole life. The file itself is not deleted.
  UniqueFd fd(::openat(root.handle().descriptor(), std::string(kOwnerLockEntry).c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
  if (!fd) return storage_failed(system_error(errno));
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return storage_failed(system_error(errno));
  if (auto checked = private_storage::check_owner_private(status, false); !checked) return refuse(checked.error());
  // Does not wait: a second instance is told at once that the store has an owner, instead of
  // hanging until the first one ends.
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

// A task still marked running at open was left by an earlier owner, since this process holds the
// owner lock and has started nothing. Such tasks become interrupted, and reconcile_receipts may
// complete them afterwards. Tasks awaiting approval are left alone.
Status recover_running(ProjectStore& store) {
  bool any = false;
  for (const auto& project : store.snapshot.projects)
    for (const auto& task : project.tasks) any = any || task.status == TaskStatus::running;
  // Avoids rewriting the snapshot on an ordinary open.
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

// Needs store.directory to be set and the snapshot to be loaded, because saved runs are checked
// against its projects. The lock is held only while reading, but its descriptor stays open for
// save_runs.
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
    // Recorded even when there is no entry, so the first save can tell a still-empty journal from
    // one written by someone else.
    journal.last_bytes = bytes;
    if (!bytes) return {};
    // Failures from here on only return an error. Nothing is written, so an unreadable journal
    // stays on disk as it was.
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

// Looks for interrupted tasks whose work had in fact finished. A task without a receipt stays
// interrupted, while a receipt that cannot be decoded or does not match its task makes the whole
// open fail.
Status reconcile_receipts(ProjectStore& store) {
  struct Completion {
    std::string project_id, task_id, attempt_id, text;
  };
  // Completions are collected first because update_task replaces store.snapshot, which would
  // invalidate the loops over it.
  std::vector<Completion> completions;
  for (const auto& project : store.snapshot.projects)
    for (const auto& task : project.tasks) {
      if (task.status != TaskStatus::interrupted) continue;
      auto bytes = HALVO_TRY(read_entry_text(*store.receipts, "attempt-" + task.attempt_id + ".json"));
      if (!bytes) continue;
      auto receipt = json::decode<ExecutionReceipt>(*bytes);
      if (!receipt) return refuse(kReceiptInvalid);
      // A task without a worker ran in the lead's conversation, so that is the one its receipt
      // must name.
      std::string conversation = project.lead_conversation_id;
      if (task.bot_id) {
        const Bot* bot = find_bot(project, *task.bot_id);
        conversation = bot ? bot->conversation_id : std::string();
      }
      // Ties the receipt to this exact attempt, account and workspace. Its creation time must fall
      // between the project's creation and the task's last stamp.
      bool matches = receipt->binding == project.binding && receipt->project_id == project.id &&
                     receipt->task_id == task.id && receipt->bot_id == task.bot_id &&
                     receipt->attempt_id == task.attempt_id && receipt->workspace_path == project.workspace_path &&
                     receipt->conversation_id == conversation && receipt->events.size() <= kMaxReceiptEvents &&
                     receipt->text.size() <= kMaxReceiptTextBytes && receipt->created_at >= project.created_at &&
                     receipt->created_at <= task.updated_at;
      if (!matches) return refuse(kReceiptForeign);
      const json::Value* kind = receipt->terminal ? receipt->terminal->find("kind") : nullptr;
      // Only a receipt that ended as completed and holds more than blank text finishes the task;
      // with any other ending it stays interrupted.
      if (kind && kind->is_string() && kind->as_string() == "completed" && !unicode_text::trim(receipt->text).empty())
        completions.push_back({project.id, task.id, task.attempt_id, receipt->text});
    }
  // Each completion is published separately, so those already written remain if a later one fails.
  // Passing no error clears the restart message.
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
  // Taken before anything is read or repaired, because recovery assumes that no other process is
  // running this store's tasks.
  store.owner_lock = HALVO_TRY(take_owner_lock(*store.root));
  HALVO_TRY_STATUS(create_writer_lock(store));
  // Opened without O_CREAT: create_writer_lock has just ensured the file exists, and if it
  // vanished since, the open must fail rather than make a new one.
  store.writer_lock = UniqueFd(::openat(store.root->handle().descriptor(), std::string(kWriterLockEntry).c_str(),
                                        O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!store.writer_lock) return storage_failed(system_error(errno));
  HALVO_TRY_STATUS(verify_writer_lock(store));
  HALVO_TRY_STATUS(lock_writer(store));
  Status loaded = [&]() -> Status {
    auto bytes = HALVO_TRY(read_entry_text(*store.root, kSnapshotEntry));
    // Kept exactly as read, since publish_snapshot compares the disk with these bytes. With no
    // entry the store starts from the default snapshot.
    store.last_bytes = bytes;
    if (!bytes) return {};
    auto decoded = json::decode<Snapshot>(*bytes);
    if (!decoded) return fail("Projects could not be decoded: " + decoded.error().message);
    HALVO_TRY_STATUS(validate_snapshot(*decoded));
    store.snapshot = std::move(*decoded);
    return {};
  }();
  // Released before recovery, which publishes through the same descriptor. flock does not nest, so
  // the inner unlock would end an outer hold.
  unlock_writer(store);
  HALVO_TRY_STATUS(loaded);
  HALVO_TRY_STATUS(recover_running(store));
  // The resolved path is kept so that the journal and receipt directories do not depend on a
  // relative path or a link in the one given.
  char* canonical = ::realpath(std::string(path).c_str(), nullptr);
  if (!canonical) return refuse("The project storage location could not be verified.");
  store.directory = canonical;
  std::free(canonical);
  HALVO_TRY_STATUS(open_journal(store));
  store.receipts = HALVO_TRY(open_private(store.directory + "/" + std::string(kReceiptsDirectory)));
  HALVO_TRY_STATUS(reconcile_receipts(store));
  return store;
}

Result<ProjectStore> open_store_under(std::string_view private_data_directory, Clock clock) {
  std::string base(private_data_directory);
  // Opened first so that a data directory refused by the private storage ends the call before the
  // store inside it is touched. The handle is not needed after that.
  private_storage::PrivateStore data = HALVO_TRY(open_private(base));
  (void)data;
  return open_store(base + "/" + std::string(kStoreDirectoryName), std::move(clock));
}

}  // namespace halvo::projects
