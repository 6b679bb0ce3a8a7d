#pragma once
// The native scheduler: the document, the account on whose behalf tasks run, and the runner
// thread "halvo-scheduled-tasks" that claims a due task, writes its Running receipt, runs the
// command and writes the final receipt. The Scheduled Tasks panel changes the same shared state
// through `run_command` on a background task and awaits its change signal.
//
//   auto scheduler = HALVO_TRY(scheduled_tasks::open_native_scheduler(std::move(job)));
//   HALVO_TRY_STATUS(scheduled_tasks::acquire(*scheduler, account));   // runs may start now
//   auto refused = scheduled_tasks::run_command(*scheduler, Command{RunNow{id, revision}});

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "foundation/bounded_channel.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/scheduled_tasks/cancel_token.h"
#include "foundation/change_signal.h"
#include "platform/scheduled_tasks/policy.h"
#include "platform/scheduled_tasks/store.h"

namespace halvo::scheduled_tasks {

inline constexpr std::string_view kStateUnavailable = "Scheduled task state is unavailable";
inline constexpr std::string_view kAuthorityUnavailable = "Scheduler authority is unavailable";
inline constexpr std::string_view kStopping = "The scheduler is stopping";
inline constexpr std::string_view kGenerationExhausted = "Scheduler authority generation exhausted";
inline constexpr std::string_view kSuspended = "Scheduled execution is suspended until the selected profile is bound";
inline constexpr std::string_view kSignInBound = "Sign in to this schedule's bound account and gateway";
inline constexpr std::string_view kAccountChangedCommand = "The selected account changed during this command";
inline constexpr std::string_view kScheduleChanged = "This schedule changed; use the current saved revision";
inline constexpr std::string_view kChooseFolder = "Choose an existing approved workspace folder";
inline constexpr std::string_view kPendingReceipt = "Save the pending durable receipt before changing or running tasks";
inline constexpr std::string_view kCompletionUnavailable = "Scheduler completion is unavailable";

// The signed-in account as the scheduler reads it at each check: the binding of the stored
// session, none when signed out, or the account service's error text.
using AccountSession = std::function<Result<std::optional<Binding>>()>;

struct ActiveAttempt {
  std::string receipt_id;
  std::string task_id;
  CancelTokenHandle token;
};

struct ClaimedAttempt {
  std::string task_id;
  std::uint64_t revision = 0;
  friend bool operator==(const ClaimedAttempt&, const ClaimedAttempt&) = default;
};

struct SchedulerState {
  Document document;
  std::optional<ActiveAttempt> active;
  std::optional<ClaimedAttempt> claimed;
  std::optional<std::string> persist_error;
  std::map<std::string, std::string> refusals;  // task id -> sentence of its last refused attempt
  std::uint64_t generation = 0;
};

struct SchedulerAuthority {
  AccountSession account;
  std::uint64_t generation = 0;
  CancelTokenHandle current_token;
  bool active = false;
};

// Tunables a test may shorten; the product uses the defaults.
struct RunnerOptions {
  std::chrono::milliseconds time_limit{60'000};
  // The wall clock in Unix seconds.
  std::function<std::uint64_t()> now;
  // Folders searched for `fx` after the home's .local/bin; none: the built-in list and PATH.
  std::optional<std::vector<std::filesystem::path>> fx_folders;
};

struct SchedulerShared {
  channel::Sender<std::monostate> wake_sender;
  // Advanced by every wake; the panel awaits its changes.
  ChangeSignal changes;
  private_storage::PrivateStore store;
  std::filesystem::path home;  // canonical
  RunnerOptions options;

  PoisonableMutex state_mutex;
  SchedulerState state;  // under state_mutex
  PoisonableMutex authority_mutex;
  SchedulerAuthority authority;  // under authority_mutex

  // Raised by the runner as its last act.
  std::mutex exit_mutex;
  std::condition_variable exit_condition;
  bool exited = false;  // under exit_mutex

  UniqueFd owner_lock;
  std::atomic<bool> stopping{false};

  SchedulerShared(channel::Sender<std::monostate> sender, private_storage::PrivateStore opened)
      : wake_sender(std::move(sender)), store(std::move(opened)) {}

  // Counts a change, wakes the panel's watchers and the runner (a second wake is dropped).
  void wake();
  std::uint64_t unix_now() const;
};

using SharedHandle = std::shared_ptr<SchedulerShared>;

// The handle the workspace keeps; dropping the last one stops the scheduler.
class NativeScheduler {
 public:
  explicit NativeScheduler(SharedHandle shared);
  ~NativeScheduler();
  NativeScheduler(const NativeScheduler&) = delete;
  NativeScheduler& operator=(const NativeScheduler&) = delete;
  SchedulerShared& shared() const { return *shared_; }
  const SharedHandle& handle() const { return shared_; }

 private:
  SharedHandle shared_;
};
using SchedulerHandle = std::shared_ptr<NativeScheduler>;

// ---- authority ----
Status acquire(SchedulerShared& shared, AccountSession account);
Status revoke(SchedulerShared& shared);
void stop(SchedulerShared& shared);
struct AuthoritySnapshot {
  AccountSession account;
  std::uint64_t generation = 0;
  bool active = false;
};
Result<AuthoritySnapshot> snapshot(SchedulerShared& shared);
bool is_current(SchedulerShared& shared, std::uint64_t generation);
// The generation a change or run is authorized under, or the refusal.
Result<std::uint64_t> authorize_binding(SchedulerShared& shared, const Binding& binding);
Result<std::size_t> find_task_revision(const std::vector<ScheduledTask>& tasks, std::string_view id,
                                       std::uint64_t revision);
Result<WorkspaceIdentity> workspace_identity(const std::filesystem::path& path);
// Makes the document durable and records the outcome as the state's persist error.
Status persist_document(SchedulerShared& shared, SchedulerState& state);

// Suspends runs for a quit (the attempt in flight is cancelled); refused while a write of the
// document failed and is not yet retried. `acquire` resumes after an abandoned quit.
Status suspend_for_shutdown(SchedulerShared& shared);
// The application quits: stops, waits until the runner has left its current run, then writes the
// document one last time.
Status stop_for_quit(SchedulerShared& shared);

// ---- commands ----
struct Save {
  std::optional<std::string> task_id;               // none: a new task
  std::optional<std::uint64_t> original_revision;   // required for an edit
  Binding binding;
  std::string name;
  std::string command;
  std::string workspace;
  Cadence cadence = Cadence::daily;
};
struct SetEnabled {
  std::string task_id;
  std::uint64_t revision = 0;
  bool enabled = false;
};
struct Delete {
  std::string task_id;
  std::uint64_t revision = 0;
};
struct RunNow {
  std::string task_id;
  std::uint64_t revision = 0;
};
struct CancelActive {
  std::string receipt_id;
};
struct CancelPending {
  std::string task_id;
  std::uint64_t revision = 0;
};
struct Acknowledge {
  std::string task_id;
  std::uint64_t revision = 0;
};
struct RetrySave {};
using Command = std::variant<Save, SetEnabled, Delete, RunNow, CancelActive, CancelPending, Acknowledge, RetrySave>;

// Blocking: takes the state lock; none on success, else the refusal.
std::optional<std::string> run_command(SchedulerShared& shared, const Command& command);

// The sentence with which a run of the saved command would be refused (a shell, sudo, a
// deleting sync, a path outside the workspace), so a save can say so at once; none when it
// would run, or when the save itself refuses the schedule.
std::optional<std::string> refusal_at_run(const SchedulerShared& shared, const Save& save);

// When the runner next starts the task, in Unix seconds: none while it is paused or held for
// review, 0 when enabled and never run, else its last run plus one period (saturating).
std::optional<std::uint64_t> next_due(const ScheduledTask& task);

// What the panel shows: a copy taken under the state lock.
struct StateCopy {
  std::vector<ScheduledTask> tasks;
  std::vector<Receipt> receipts;
  std::map<std::string, std::string> refusals;
  std::optional<ClaimedAttempt> claimed;
  std::optional<std::string> active_receipt_id;
  std::optional<std::string> persist_error;
};
Result<StateCopy> copy_state(SchedulerShared& shared);

// ---- the service ----
struct OpenJob {
  std::filesystem::path directory;  // the "ScheduledTasks" private directory
  std::optional<std::filesystem::path> home;
  RunnerOptions options;
};
// Opens the store and starts the runner thread.
Result<SchedulerHandle> open_native_scheduler(OpenJob job);

// The runner thread's body (started by open_native_scheduler).
void run_scheduler(channel::Receiver<std::monostate> wake, SharedHandle shared);

}  // namespace halvo::scheduled_tasks
