/*
 * Runs saved commands one at a time on a detached thread and lets callers edit, start and cancel
 * them meanwhile. Callers change the document under state_mutex through run_command, which writes
 * it to the store and wakes the runner; run_scheduler then claims a task, and run_task checks it,
 * saves a running receipt, launches it and records the result. Sign-in state sits under
 * authority_mutex with a generation number that makes older snapshots void. Where both locks are
 * held, state_mutex is taken first, then authority_mutex. A failed write sets persist_error, which
 * stops new claims and most commands until a save succeeds.
 */
#include "platform/scheduled_tasks/scheduler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <system_error>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/uuid/uuid.h"
#include "platform/scheduled_tasks/process.h"

namespace halvo::scheduled_tasks {
namespace fs = std::filesystem;
namespace {

// Revisions and generations stop at this value instead of wrapping: a wrapped number could match a
// stale copy and let an outdated edit or run through.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A clock set before 1970 gives 0, because the negative count would otherwise turn into a huge
// unsigned time and make each task that has run look overdue.
std::uint64_t system_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A refused task is not due until its refusal is lifted by an edit, a toggle, an acknowledgement,
// a manual run or a new generation. Without this the runner would retry it on each pass.
bool is_due(const SchedulerState& state, const ScheduledTask& task, std::uint64_t now) {
  if (state.refusals.contains(task.id)) return false;
  const auto due = next_due(task);
  return due && *due <= now;
}

// Call this only after the other checks of a command have passed, and before the fields change.
// The new number voids each copy or claim that names the old revision.
Status advance_revision(ScheduledTask& task) {
  if (task.revision == kMax) return fail("Task revision exhausted");
  ++task.revision;
  return {};
}

Result<std::string> new_uuid() {
  auto id = HALVO_TRY(Uuid::random_v4());
  return id.to_string();
}

}  // namespace

// An empty result means the task does not run by itself: it is disabled or awaits acknowledgement.
// A task that has never run is due at 0, so it runs as soon as it is enabled.
std::optional<std::uint64_t> next_due(const ScheduledTask& task) {
  if (!task.enabled || task.review_required) return std::nullopt;
  if (!task.last_run) return 0;
  const std::uint64_t period = cadence_period(task.cadence);
  // The sum saturates instead of wrapping into the past. With a last run at 1000 and a period of
  // 3600 the task is due at 4600; a last run within one period of the maximum gives the maximum.
  return *task.last_run > std::numeric_limits<std::uint64_t>::max() - period ? std::numeric_limits<std::uint64_t>::max() : *task.last_run + period;
}


// ---------------------------------------------------------------------------------------------
// Shared state.

void SchedulerShared::wake() {
  // The counter moves on each call, even when the channel is full and the send below does nothing.
  changes.bump();
  (void)wake_sender.try_send(std::monostate{});  // a waiting wake already covers this one
}

std::uint64_t SchedulerShared::unix_now() const { return options.now ? options.now() : system_unix_now(); }

NativeScheduler::NativeScheduler(SharedHandle shared) : shared_(std::move(shared)) {}
// Stops without waiting for the runner. The detached thread holds its own handle to the shared
// state, so that state outlives this object; stop_for_quit is the call that waits.
NativeScheduler::~NativeScheduler() {
  if (shared_) stop(*shared_);
}

// ---------------------------------------------------------------------------------------------
// Authority.

Status acquire(SchedulerShared& shared, AccountSession account) {
  if (shared.stopping.load()) return fail(std::string(kStopping));
  CancelTokenHandle cancelled;
  {
    auto guard = shared.authority_mutex.lock();
    if (guard.poisoned()) return fail(std::string(kAuthorityUnavailable));
    SchedulerAuthority& authority = shared.authority;
    if (authority.generation == kMax) return fail(std::string(kGenerationExhausted));
    // A new generation voids what was authorized earlier: a run prepared under generation 4 fails
    // its check once this makes it 5, even if the same account signs in again.
    ++authority.generation;
    authority.active = true;
    authority.account = std::move(account);
    // The token is taken out under the lock, so just one caller gets it, and cancelled after the
    // lock is released.
    cancelled = std::exchange(authority.current_token, nullptr);
  }
  if (cancelled) cancelled->cancel();
  shared.wake();
  return {};
}

Status revoke(SchedulerShared& shared) {
  CancelTokenHandle cancelled;
  {
    auto guard = shared.authority_mutex.lock();
    if (guard.poisoned()) return fail(std::string(kAuthorityUnavailable));
    SchedulerAuthority& authority = shared.authority;
    // Cleared before the exhaustion check, so even a failing revoke leaves the authority inactive
    // and no new run can be committed.
    authority.active = false;
    if (authority.generation == kMax) return fail(std::string(kGenerationExhausted));
    ++authority.generation;
    cancelled = std::exchange(authority.current_token, nullptr);
  }
  if (cancelled) cancelled->cancel();
  shared.wake();
  return {};
}

void stop(SchedulerShared& shared) {
  // Set before the authority lock is taken. run_task tests this flag under that same lock before
  // it publishes its token, so either the run sees the stop, or the token is already there to be
  // cancelled below.
  shared.stopping.store(true);
  CancelTokenHandle cancelled;
  {
    auto guard = shared.authority_mutex.lock();
    if (!guard.poisoned()) {
      shared.authority.active = false;
      cancelled = std::exchange(shared.authority.current_token, nullptr);
    }
  }
  if (cancelled) cancelled->cancel();
  shared.wake();
}

// The copy can be out of date as soon as the lock is released, so whoever acts on it later must
// confirm its generation with is_current.
Result<AuthoritySnapshot> snapshot(SchedulerShared& shared) {
  auto guard = shared.authority_mutex.lock();
  if (guard.poisoned()) return fail(std::string(kAuthorityUnavailable));
  return AuthoritySnapshot{shared.authority.account, shared.authority.generation, shared.authority.active};
}

bool is_current(SchedulerShared& shared, std::uint64_t generation) {
  if (shared.stopping.load()) return false;
  auto guard = shared.authority_mutex.lock();
  return !guard.poisoned() && shared.authority.active && shared.authority.generation == generation;
}

// Confirms that the signed-in session is the one the task is bound to and returns the generation
// this held for. The session lookup runs without authority_mutex, though callers here may hold
// state_mutex, so the generation is compared again afterwards to catch an account change during
// the lookup.
Result<std::uint64_t> authorize_binding(SchedulerShared& shared, const Binding& binding) {
  const AuthoritySnapshot current = HALVO_TRY(snapshot(shared));
  if (!current.active || !current.account) return fail(std::string(kSuspended));
  auto session = current.account();
  if (!session) return std::unexpected(std::move(session).error());
  // Two levels of result: an error means the lookup itself failed, while an empty session means
  // nobody is signed in.
  if (!*session || **session != binding) return fail(std::string(kSignInBound));
  if (!is_current(shared, current.generation)) return fail(std::string(kAccountChangedCommand));
  return current.generation;
}

// Both id and revision must match, so a caller holding revision 3 of a task that is now at 4 is
// refused instead of overwriting the newer edit. The index holds only while state_mutex is kept.
Result<std::size_t> find_task_revision(const std::vector<ScheduledTask>& tasks, std::string_view id,
                                       std::uint64_t revision) {
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].id == id && tasks[i].revision == revision) return i;
  return fail(std::string(kScheduleChanged));
}

// Identifies a folder by device and inode, not by name, so another folder put at the same path is
// noticed. Links are followed, and the path must lead to a directory.
Result<WorkspaceIdentity> workspace_identity(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(std::string(std::strerror(errno)));
  if (!S_ISDIR(status.st_mode)) return fail(std::string(kChooseFolder));
  return WorkspaceIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Call with state_mutex held. The failure is remembered in persist_error as well as returned,
// because the runner and run_command read it later to hold back new work; the next successful
// write clears it.
Status persist_document(SchedulerShared& shared, SchedulerState& state) {
  auto written = write_document(shared.store, state.document);
  if (!written) {
    state.persist_error = written.error().message;
    return written;
  }
  state.persist_error.reset();
  return {};
}

Status suspend_for_shutdown(SchedulerShared& shared) {
  // Under the state lock a Running receipt is either written or its write failed: a quit is
  // refused while a receipt or change is still only in memory, so it can be saved first rather
  // than found as an interrupted run on the next start.
  auto guard = shared.state_mutex.lock();
  if (guard.poisoned()) return fail(std::string(kStateUnavailable));
  if (shared.state.persist_error) return fail(std::string(kPendingReceipt));
  // Revoked while state_mutex is still held, so no run can be committed between the persist_error
  // check and the loss of authority.
  return revoke(shared);
}

Status stop_for_quit(SchedulerShared& shared) {
  stop(shared);
  {
    // No deadline of its own: the stop cancels the current run, whose command is killed with its
    // process group and whose pipes close within their grace, so the wait ends with the run; the
    // tasks it changed are saved after it rather than lost to a timer.
    std::unique_lock lock(shared.exit_mutex);
    // Must not be called from the runner thread or with state_mutex held: the runner needs that
    // lock to record its last receipt before it can set the flag awaited here.
    shared.exit_condition.wait(lock, [&] { return shared.exited; });
  }
  auto guard = shared.state_mutex.lock();
  if (guard.poisoned()) return fail(std::string(kCompletionUnavailable));
  return persist_document(shared, shared.state);
}

// ---------------------------------------------------------------------------------------------
// Commands.

namespace {

using Refusal = std::optional<std::string>;

// An empty Refusal means the command was accepted; text is the sentence shown to the caller.
Refusal refuse(std::string_view sentence) { return std::string(sentence); }
Refusal refuse(const Error& error) { return error.message; }

// Checks everything before it touches the task list. A command that policy would refuse can still
// be saved; refusal_at_run reports that separately, and RunNow and prepare enforce it.
Refusal apply_save(SchedulerShared& shared, SchedulerState& state, const Save& save) {
  if (auto authorized = authorize_binding(shared, save.binding); !authorized) return refuse(authorized.error());
  const std::string name(trim_white(save.name));
  const std::string command(trim_white(save.command));
  if (name.empty() || name.size() > kMaxNameBytes || command.empty() || command.size() > kMaxCommandBytes)
    return refuse("Enter a name (up to 256 bytes) and command (up to 8192 bytes)");
  // Home is also the base, so a relative workspace such as "Halvo/reports" is taken from the home
  // folder, not from the process's current directory.
  auto resolved = policy::resolve_scoped_path(trim_white(save.workspace), shared.home, shared.home);
  if (!resolved) return refuse(resolved.error());
  // Narrower than the command policy: a workspace must lie in ~/Halvo, and a folder in ~/Backups
  // is refused here.
  if (auto inside = policy::check_within_root(*resolved, shared.home / "Halvo"); !inside) return refuse(inside.error());
  std::error_code error;
  // The real path is stored, so later runs do not depend on links in the text that was typed. This
  // also requires the folder to exist already.
  const fs::path folder = fs::canonical(*resolved, error);
  if (error) return error.message();
  auto identity = workspace_identity(folder);
  if (!identity) return refuse(identity.error());
  std::vector<ScheduledTask>& tasks = state.document.tasks;
  if (!save.task_id) {
    if (tasks.size() >= kMaxTasks) return refuse("The scheduler supports at most 256 saved tasks");
    auto id = new_uuid();
    if (!id) return refuse(id.error());
    // A new task starts at revision 1, disabled and without a last run, so nothing happens until
    // it is enabled or run by hand.
    tasks.push_back(ScheduledTask{*id, 1, save.binding, name, command, save.cadence, false, folder, *identity,
                                  std::nullopt, false});
    return std::nullopt;
  }
  if (!save.original_revision) return refuse("An edit needs its original revision");
  auto index = find_task_revision(tasks, *save.task_id, *save.original_revision);
  if (!index) return refuse(index.error());
  ScheduledTask& task = tasks[*index];
  // An edit during the run would change the task while its outcome is still unknown.
  if (state.active && state.active->task_id == task.id)
    return refuse("Cancel and await the active receipt before editing this task");
  // The check at the top only proves that the caller is signed in as save.binding; this one proves
  // that the task belongs to that same binding.
  if (task.binding != save.binding) return refuse("This schedule belongs to another account");
  if (auto advanced = advance_revision(task); !advanced) return refuse(advanced.error());
  // The enabled flag, last run and review mark stay as they were, so editing a task does not clear
  // a pending acknowledgement.
  task.name = name;
  task.command = command;
  task.workspace = folder;
  task.workspace_identity = *identity;
  task.cadence = save.cadence;
  state.refusals.erase(task.id);
  return std::nullopt;
}

// Applies one command; `changed` tells whether the document must be written.
Refusal apply(SchedulerShared& shared, SchedulerState& state, const Command& command, bool& changed) {
  std::vector<ScheduledTask>& tasks = state.document.tasks;
  const auto find = [&](const std::string& id, std::uint64_t revision) { return find_task_revision(tasks, id, revision); };
  changed = true;
  if (const auto* save = std::get_if<Save>(&command)) return apply_save(shared, state, *save);
  if (const auto* toggle = std::get_if<SetEnabled>(&command)) {
    auto index = find(toggle->task_id, toggle->revision);
    if (!index) return refuse(index.error());
    ScheduledTask& task = tasks[*index];
    // Only enabling needs the matching account and an acknowledged receipt; a task can be switched
    // off while signed out or under another account.
    if (toggle->enabled) {
      if (auto authorized = authorize_binding(shared, task.binding); !authorized) return refuse(authorized.error());
      if (task.review_required) return refuse("Review and acknowledge the uncertain receipt before enabling");
    }
    if (auto advanced = advance_revision(task); !advanced) return refuse(advanced.error());
    task.enabled = toggle->enabled;
    state.refusals.erase(task.id);
    return std::nullopt;
  }
  if (const auto* removal = std::get_if<Delete>(&command)) {
    auto index = find(removal->task_id, removal->revision);
    if (!index) return refuse(index.error());
    if (state.active && state.active->task_id == removal->task_id)
      return refuse("Cancel and await the final receipt before deleting this task");
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(*index));
    state.refusals.erase(removal->task_id);
    // Otherwise the claim would point at a task that no longer exists.
    if (state.claimed && state.claimed->task_id == removal->task_id) state.claimed.reset();
    return std::nullopt;
  }
  if (const auto* run = std::get_if<RunNow>(&command)) {
    // Only the in-memory claim changes, so there is nothing to write; the runner picks the claim
    // up after the wake. The task need not be enabled.
    changed = false;
    auto index = find(run->task_id, run->revision);
    if (!index) return refuse(index.error());
    const ScheduledTask& task = tasks[*index];
    auto generation = authorize_binding(shared, task.binding);
    if (!generation) return refuse(generation.error());
    if (task.review_required) return refuse("Review and acknowledge the previous attempt before another run");
    if (state.active || state.claimed) return refuse("Another scheduled attempt is active or waiting");
    // Evaluated here only so that the caller gets the refusal at once; prepare evaluates the
    // command again before it runs.
    if (auto plan = policy::evaluate_command(task.command, shared.home, task.workspace); !plan) return refuse(plan.error());
    // The claim must carry the current generation. If the runner had not yet seen a new sign-in,
    // it would find the older number on its next pass and drop this claim along with the old
    // refusals.
    if (state.generation != *generation) {
      state.refusals.clear();
      state.generation = *generation;
    }
    state.refusals.erase(task.id);
    state.claimed = ClaimedAttempt{task.id, task.revision};
    return std::nullopt;
  }
  if (const auto* pending = std::get_if<CancelPending>(&command)) {
    auto index = find(pending->task_id, pending->revision);
    if (!index) return refuse(index.error());
    if (state.claimed != ClaimedAttempt{pending->task_id, pending->revision})
      return refuse("This pending attempt changed or has already launched");
    ScheduledTask& task = tasks[*index];
    if (auto advanced = advance_revision(task); !advanced) return refuse(advanced.error());
    // Disabled as well as unclaimed, since a task that is still due would be claimed again on the
    // next pass.
    task.enabled = false;
    state.claimed.reset();
    return std::nullopt;
  }
  if (const auto* acknowledge = std::get_if<Acknowledge>(&command)) {
    auto index = find(acknowledge->task_id, acknowledge->revision);
    if (!index) return refuse(index.error());
    ScheduledTask& task = tasks[*index];
    if (auto authorized = authorize_binding(shared, task.binding); !authorized) return refuse(authorized.error());
    if (state.active && state.active->task_id == task.id) return refuse("Wait for the active attempt's final receipt");
    if (auto advanced = advance_revision(task); !advanced) return refuse(advanced.error());
    // Acknowledging clears the mark but leaves the task off; enabling it again takes a separate
    // command.
    task.enabled = false;
    task.review_required = false;
    state.refusals.erase(task.id);
    return std::nullopt;
  }
  // CancelActive and RetrySave are handled in run_command and do not get this far.
  changed = false;
  return refuse("This scheduler command is not recognised");
}

}  // namespace

// Tells in advance whether policy would refuse the command in this workspace. An unusable
// workspace gives no answer here, because apply_save reports that itself. Takes no lock and
// changes nothing.
std::optional<std::string> refusal_at_run(const SchedulerShared& shared, const Save& save) {
  auto resolved = policy::resolve_scoped_path(trim_white(save.workspace), shared.home, shared.home);
  if (!resolved) return std::nullopt;
  std::error_code error;
  const fs::path folder = fs::canonical(*resolved, error);
  if (error) return std::nullopt;
  auto plan = policy::evaluate_command(trim_white(save.command), shared.home, folder);
  if (plan) return std::nullopt;
  return plan.error().message;
}

// Holds state_mutex from the checks to the write, so commands are applied one after another. An
// empty result means success.
std::optional<std::string> run_command(SchedulerShared& shared, const Command& command) {
  auto guard = shared.state_mutex.lock();
  if (guard.poisoned()) return std::string(kStateUnavailable);
  SchedulerState& state = shared.state;
  if (shared.stopping.load()) return std::string(kStopping);
  // Handled before the persist_error test, so a running command can still be cancelled while a
  // save is pending.
  if (const auto* cancel = std::get_if<CancelActive>(&command)) {
    if (!state.active || state.active->receipt_id != cancel->receipt_id) return std::string("This attempt is no longer active");
    // This only signals the run. The attempt stays active until run_task has recorded its final
    // receipt.
    state.active->token->cancel();
    shared.wake();
    return std::nullopt;
  }
  if (std::holds_alternative<RetrySave>(command)) {
    if (auto saved = persist_document(shared, state); !saved) return saved.error().message;
    shared.wake();
    return std::nullopt;
  }
  // New changes wait until RetrySave succeeds, so they do not pile up on a document that exists
  // only in memory.
  if (state.persist_error) return std::string(kPendingReceipt);
  // Kept so that a refused command or a failed write leaves the document in memory as it was.
  const Document before = state.document;
  bool changed = false;
  if (auto refused = apply(shared, state, command, changed)) {
    state.document = before;
    return refused;
  }
  if (changed) {
    if (auto saved = persist_document(shared, state); !saved) {
      state.document = before;
      return saved.error().message;
    }
  }
  shared.wake();
  return std::nullopt;
}

// All fields are copied under one lock and so belong to the same moment. Of the active attempt
// only the receipt id leaves, not its cancel token.
Result<StateCopy> copy_state(SchedulerShared& shared) {
  auto guard = shared.state_mutex.lock();
  if (guard.poisoned()) return fail(std::string(kStateUnavailable));
  const SchedulerState& state = shared.state;
  return StateCopy{state.document.tasks, state.document.receipts, state.refusals, state.claimed,
                   state.active ? std::optional(state.active->receipt_id) : std::nullopt, state.persist_error};
}

// ---------------------------------------------------------------------------------------------
// The runner.

namespace {

// What the checks before a run established: the arguments to launch with, and the folder identity
// that launch compares with the folder it opens.
struct Prepared {
  policy::CommandPlan plan;
  WorkspaceIdentity identity;
};

// Step 8: everything checked outside the lock before a run is committed.
Result<Prepared> prepare(SchedulerShared& shared, const ScheduledTask& task, const AuthoritySnapshot& current) {
  (void)HALVO_TRY(policy::evaluate_command(task.command, shared.home, task.workspace));
  // Compared with the identity stored at the last save: a folder deleted and created again under
  // the same name counts as replaced, and the task must be saved again.
  const WorkspaceIdentity identity = HALVO_TRY(workspace_identity(task.workspace));
  if (identity != task.workspace_identity) return fail("The approved workspace was replaced. Review and save its scope again");
  if (!current.account) return fail("Sign in before running a scheduled task");
  auto session = HALVO_TRY(current.account());
  if (!session) return fail("Sign in before running a scheduled task");
  if (*session != task.binding) return fail("This schedule belongs to a different account or gateway");
  if (!is_current(shared, current.generation)) return fail("The selected account changed during authorization");
  // Read again because the session lookup above may take time, during which the folder could have
  // been swapped.
  const WorkspaceIdentity again = HALVO_TRY(workspace_identity(task.workspace));
  if (again != identity) return fail("The approved workspace changed during authorization");
  // The plan that runs is this second one, so its path arguments are resolved after the lookup and
  // not before it.
  auto plan = HALVO_TRY(policy::evaluate_command(task.command, shared.home, task.workspace));
  return Prepared{std::move(plan), identity};
}

// Earlier folders win. Folders given in the options replace both the built-in list and PATH, while
// ~/.local/bin stays first in either case.
std::vector<fs::path> fx_search_list(const SchedulerShared& shared) {
  std::vector<fs::path> folders = {shared.home / ".local/bin"};
  if (shared.options.fx_folders) {
    folders.insert(folders.end(), shared.options.fx_folders->begin(), shared.options.fx_folders->end());
    return folders;
  }
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) folders.emplace_back(folder);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // An empty entry is kept as an empty path: "/a::/b" gives "/a", "" and "/b". find_program
      // skips the empty one because it is not absolute.
      folders.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return folders;
}

// Uses the overload with an error code, so an unreadable or missing path counts as no file instead
// of throwing.
bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Step 16: the program, opened from the file that was checked.
Result<std::pair<fs::path, UniqueFd>> find_program(const SchedulerShared& shared, const policy::CommandPlan& plan) {
  if (plan.tool == "fx") {
    // An fx named by path is used or refused as it stands, with no search for another one.
    if (plan.program) {
      auto opened = HALVO_TRY(process::open_trusted_program(*plan.program, true));
      return std::pair{*plan.program, std::move(opened)};
    }
    std::optional<Error> refusal;
    for (const fs::path& folder : fx_search_list(shared)) {
      // Relative folders are skipped, since what they name depends on the process's current
      // directory.
      if (!folder.is_absolute() || !fs::exists(folder / "fx")) continue;
      auto opened = process::open_trusted_program(folder / "fx", true);
      if (opened) return std::pair{folder / "fx", std::move(*opened)};
      // Only the first refusal is kept, and it is reported only if no later folder holds an fx
      // that passes.
      if (!refusal) refusal = opened.error();
    }
    // An fx that is present but unsafe says why rather than claiming there is none.
    if (refusal) return std::unexpected(std::move(*refusal));
    return fail("executable not found: fx (optional installed provider)");
  }
  // System tools come from /usr/bin, then /bin; PATH is not consulted. A program named by path
  // gets no fallback.
  fs::path path = plan.program ? *plan.program : fs::path("/usr/bin") / plan.tool;
  if (!plan.program && !regular_file(path)) path = fs::path("/bin") / plan.tool;
  if (!regular_file(path)) return fail("The system " + plan.tool + " producer is unavailable");
  auto opened = HALVO_TRY(process::open_trusted_program(path, false));
  return std::pair{path, std::move(opened)};
}

// Builds the outcome of a run that never started. launched stays false, so the receipt reads
// not_launched, or cancelled if the token was set, and not failed, although exit code 127 is
// filled in as a shell does for a missing command.
process::Outcome not_launched(std::string sentence, CancelToken& token) {
  process::Outcome outcome;
  outcome.output = std::move(sentence);
  outcome.cancelled = token.is_cancelled();
  outcome.exited = !outcome.cancelled;
  outcome.exit_code = 127;
  return outcome;
}

process::Outcome launch(SchedulerShared& shared, const ScheduledTask& task, const Prepared& prepared,
                        CancelToken& token) {
  // Catches a cancel or stop that arrived after the receipt was saved but before anything was
  // started.
  if (token.is_cancelled()) return not_launched("Cancelled before launch; no command was submitted", token);
  auto program = find_program(shared, prepared.plan);
  if (!program) return not_launched(program.error().message, token);
  // The folder is entered through the descriptor whose identity matches the checked one.
  UniqueFd folder(::open(task.workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0 ||
      WorkspaceIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)} !=
          prepared.identity)
    return not_launched("The approved workspace changed during authorization", token);
  process::Launch request;
  // The request only borrows these descriptors; program and folder own them and must stay alive
  // until run returns.
  request.program = program->second.get();
  request.program_name = program->first.string();
  request.arguments = prepared.plan.arguments;
  request.workspace = folder.get();
  request.environment = process::command_environment(shared.home);
  request.limit = shared.options.time_limit;
  return process::run(request, token);
}

// Whether the runner goes on to its next pass or ends its thread.
enum class Pass { again, leave };

// Steps 10 to 20 for one chosen task.
Pass run_task(SchedulerShared& shared, ScheduledTask task, const AuthoritySnapshot& current) {
  // Step 8.
  auto prepared = prepare(shared, task, current);
  if (!prepared) {
    // The refusal is stored only if this claim still stands under the same generation. After a
    // cancelled claim or a new sign-in the failure no longer matters, and storing it would block
    // the task for no reason.
    auto guard = shared.state_mutex.lock();
    if (guard.poisoned()) return Pass::again;
    SchedulerState& state = shared.state;
    if (state.generation == current.generation && state.claimed == ClaimedAttempt{task.id, task.revision}) {
      state.claimed.reset();
      state.refusals[task.id] = prepared.error().message;
      shared.wake();
    }
    return Pass::again;
  }
  // Step 9.
  auto token = std::make_shared<CancelToken>();
  auto receipt_id = new_uuid();
  std::string receipt;
  {
    // Steps 10 to 14.
    auto guard = shared.state_mutex.lock();
    if (guard.poisoned()) return Pass::leave;
    if (shared.stopping.load()) return Pass::leave;
    SchedulerState& state = shared.state;
    // The checks ran without the lock, so the claim may have been cancelled or its task deleted
    // meanwhile.
    if (state.claimed != ClaimedAttempt{task.id, task.revision}) return Pass::again;
    // From here the attempt can no longer be cancelled as pending; once committed it is cancelled
    // through its receipt id.
    state.claimed.reset();
    auto index = find_task_revision(state.document.tasks, task.id, task.revision);
    if (!index || state.document.tasks[*index].review_required) return Pass::again;
    if (!receipt_id) {
      state.refusals[task.id] = receipt_id.error().message;
      shared.wake();
      return Pass::again;
    }
    if (auto authorized = authorize_binding(shared, task.binding); !authorized) {
      state.refusals[task.id] = authorized.error().message;
      shared.wake();
      return Pass::again;
    }
    {
      // The generation check and the publishing of the token share one lock. A later acquire,
      // revoke or stop therefore finds the token and cancels it; an earlier one is seen here and
      // ends the attempt.
      auto authority = shared.authority_mutex.lock();
      if (authority.poisoned()) return Pass::leave;
      if (!shared.authority.active || shared.authority.generation != current.generation || shared.stopping.load())
        return Pass::again;
      shared.authority.current_token = token;
    }
    const Document before = state.document;
    const std::uint64_t now = shared.unix_now();
    // The last run is the start time, set before the outcome is known, so the next due time counts
    // from the start and a failing command is not repeated at once.
    state.document.tasks[*index].last_run = now;
    insert_receipt(state.document, Receipt{*receipt_id, task.id, task.revision, task.binding, task.command,
                                           task.workspace, prepared->plan.kind, now, std::nullopt,
                                           ReceiptStatus::running, std::nullopt, ""});
    // The running receipt must be on disk before the command starts, so a crash in between leaves
    // a trace of the attempt. If the write fails nothing is launched, and persist_error keeps the
    // runner from claiming again.
    if (!persist_document(shared, state)) {
      state.document = before;
      shared.wake();
      return Pass::again;
    }
    state.active = ActiveAttempt{*receipt_id, task.id, token};
    receipt = *receipt_id;
    shared.wake();
  }

  // Steps 15 to 19.
  const process::Outcome outcome = launch(shared, task, *prepared, *token);
  token->finish();

  // Step 20.
  {
    auto authority = shared.authority_mutex.lock();
    // acquire, revoke or stop may already have taken the token, so it is cleared only if it is
    // still this run's.
    if (!authority.poisoned() && shared.authority.current_token == token) shared.authority.current_token.reset();
  }
  auto guard = shared.state_mutex.lock();
  if (guard.poisoned()) return Pass::leave;
  SchedulerState& state = shared.state;
  for (Receipt& entry : state.document.receipts) {
    // Found by id, because the lock was released during the run and earlier positions cannot be
    // relied on.
    if (entry.id != receipt) continue;
    entry.finished_at = shared.unix_now();
    entry.exit_code = outcome.exited ? std::optional(outcome.exit_code) : std::nullopt;
    entry.output = outcome.output;
    // The order matters. A cancelled command that still exits with 0 is recorded as cancelled, and
    // one that never started has exited set with code 127, so launched must be tested before the
    // exit code.
    entry.status = outcome.cancelled          ? ReceiptStatus::cancelled
                   : outcome.timed_out        ? ReceiptStatus::timed_out
                   : !outcome.launched        ? ReceiptStatus::not_launched
                   : outcome.exited && outcome.exit_code == 0 ? ReceiptStatus::completed
                   : outcome.exited           ? ReceiptStatus::failed
                                              : ReceiptStatus::uncertain;
    break;
  }
  // Cases where effects may be partial or still going on. A command that exits with 0 but leaves
  // its output held open is recorded as completed and still needs acknowledgement.
  const bool doubtful =
      outcome.cancelled || outcome.timed_out || (outcome.launched && !outcome.exited) || outcome.held_open;
  if (doubtful)
    for (ScheduledTask& entry : state.document.tasks)
      if (entry.id == task.id) {
        // Matched by id alone: the task can be toggled during the run, which changes its revision,
        // and the mark must still reach it.
        entry.enabled = false;
        entry.review_required = true;
      }
  state.active.reset();
  (void)persist_document(shared, state);
  shared.wake();
  return Pass::again;
}

}  // namespace

// The runner's loop: each pass takes a snapshot of the authority, picks at most one task under
// state_mutex, and then runs it or sleeps until the next due time or a wake. Every break leads to
// the exit flag at the end, which stop_for_quit waits for.
void run_scheduler(channel::Receiver<std::monostate> wake, SharedHandle shared) {
  set_current_thread_name("halvo-scheduled-tasks");
  for (;;) {
    if (shared->stopping.load()) break;
    auto current = snapshot(*shared);
    if (!current) break;
    std::optional<ScheduledTask> chosen;
    std::optional<std::chrono::steady_clock::time_point> wait_until;
    {
      auto guard = shared->state_mutex.lock();
      if (guard.poisoned()) break;
      SchedulerState& state = shared->state;
      // A RunNow has recorded a newer generation since the snapshot was taken, so a fresh snapshot
      // is needed.
      if (state.generation > current->generation) continue;
      // Claims and refusals belong to the sign-in they were made under and are dropped when it
      // changes.
      if (state.generation < current->generation) {
        state.generation = current->generation;
        state.refusals.clear();
        state.claimed.reset();
        shared->wake();
      }
      const std::uint64_t now = shared->unix_now();
      if (current->active && !state.persist_error) {
        // An existing claim goes before due tasks, which is how RunNow gets its turn. The enabled
        // flag is not tested here.
        if (state.claimed) {
          for (const ScheduledTask& task : state.document.tasks)
            if (task.id == state.claimed->task_id && task.revision == state.claimed->revision && !task.review_required)
              chosen = task;
          // The claimed revision is gone or awaits acknowledgement, so the claim is dropped and
          // the due tasks are considered instead.
          if (!chosen) {
            state.claimed.reset();
            shared->wake();
          }
        }
        if (!chosen) {
          std::optional<std::uint64_t> best;
          for (const ScheduledTask& task : state.document.tasks) {
            if (!is_due(state, task, now)) continue;
            const std::uint64_t due = *next_due(task);
            // The earliest due time wins, and a tie goes to the task listed first. At time 600,
            // tasks due at 0 and 500 run in that order, so tasks that have never run come first.
            if (!best || due < *best) {
              best = due;
              chosen = task;
            }
          }
        }
      }
      if (chosen) {
        // A due task is claimed just like a manual one, so CancelPending can still withdraw it
        // while prepare is checking it.
        state.claimed = ClaimedAttempt{chosen->id, chosen->revision};
        shared->wake();
      } else if (current->active && !state.persist_error) {
        std::optional<std::uint64_t> soonest;
        for (const ScheduledTask& task : state.document.tasks) {
          // A refused task that is already due would otherwise cut the wait to one second, again
          // and again.
          if (state.refusals.contains(task.id)) continue;
          if (auto due = next_due(task); due && (!soonest || *due < *soonest)) soonest = due;
        }
        if (soonest) {
          // At least one second, so the loop cannot spin. With the next task due at 4600 and the
          // time at 1000 it waits 3600 seconds.
          const std::uint64_t seconds = std::max<std::uint64_t>(1, *soonest > now ? *soonest - now : 0);
          // Capped at 365 days, as a saturated due time would overflow the steady clock's
          // arithmetic. Waking early does no harm: the loop works out the wait again.
          const std::uint64_t bounded = std::min<std::uint64_t>(seconds, 86'400ull * 365);
          wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(bounded);
        }
      }
    }
    // Reached after state_mutex has been released, which run_task needs because it takes that lock
    // itself.
    if (chosen) {
      if (run_task(*shared, std::move(*chosen), *current) == Pass::leave) break;
      continue;
    }
    bool ended = false;
    // Without a deadline, as when signed out, with a save pending or with nothing scheduled, only
    // a wake ends the wait.
    if (wait_until)
      (void)wake.recv_until(*wait_until, &ended);
    else
      ended = !wake.recv().has_value();
    if (ended) break;
  }
  {
    // Set under the mutex, so a waiter in stop_for_quit cannot miss the change between testing the
    // flag and going to sleep.
    std::lock_guard lock(shared->exit_mutex);
    shared->exited = true;
  }
  shared->exit_condition.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The service.

Result<SchedulerHandle> open_native_scheduler(OpenJob job) {
  if (!job.home) return fail("The native home directory is unavailable.");
  std::error_code error;
  // Resolved once, so later path checks start from the real home folder even when the given one is
  // reached through a link.
  const fs::path home = fs::canonical(*job.home, error);
  if (error) return fail(error.message());
  const std::uint64_t now = job.options.now ? job.options.now() : system_unix_now();
  OpenedStore opened = HALVO_TRY(open_store(job.directory.string(), now));
  // One slot is enough: a wake carries no data, and the runner reads the whole state again after
  // it.
  auto [sender, receiver] = channel::make_channel<std::monostate>(1);
  auto shared = std::make_shared<SchedulerShared>(std::move(sender), std::move(opened.store));
  shared->home = home;
  shared->options = std::move(job.options);
  shared->state.document = std::move(opened.document);
  // Kept with the shared state, which the runner also holds, so the store's lock is not given up
  // while a run may still write to it.
  shared->owner_lock = std::move(opened.owner_lock);
  try {
    // Started last, because the fields above are filled in without a lock and must be complete
    // before the runner reads them.
    std::thread(run_scheduler, std::move(receiver), shared).detach();
  } catch (const std::system_error& failure) {
    return fail(std::string(failure.what()));
  }
  return std::make_shared<NativeScheduler>(std::move(shared));
}

}  // namespace halvo::scheduled_tasks
