#pragma once
// The execution supervisor ("the Foundation") of a JUX frontend: its private state directory,
// the runtime document runtime.json with tasks, supervised processes and session executions,
// and the operations that read and change them. Terminal sessions themselves live in the
// shared backend daemon.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv_records/protocol.h"
#include "jux/workspace/leases.h"
#include "jux/workspace/operations.h"
#include "jux/workspace/registry.h"

namespace jux::foundation_supervisor {

using supervisor_records::FoundationState;
using supervisor_records::ProcessRecord;
using supervisor_records::SessionExecution;
using tolv_records::OpResult;
using tolv_records::ProtocolError;

template <class T>
using OpOutcome = std::expected<T, ProtocolError>;

inline constexpr std::size_t kMaxTasks = 4'096;
inline constexpr std::size_t kMaxCheckpointBytes = 65'536;
// Session executions and pending creations together.
inline constexpr std::size_t kMaxSessionExecutions = 4'096;
using workspace::kMaxArgumentBytes;
inline constexpr std::size_t kOutputLimitBytes = 65'536;
inline constexpr std::size_t kMaxArgvEntries = 1'024;
inline constexpr std::size_t kMaxArgvBytes = 65'536;
inline constexpr std::size_t kMaxLiveProcesses = 64;
inline constexpr std::size_t kMaxProcessRecords = 1'024;
// The written (escaped) size of the outputs that finished process records keep together;
// past it the oldest finished records give theirs up, so runtime.json stays small and saving
// never fails for output.
inline constexpr std::size_t kFinishedOutputBudgetBytes = 4 * 1'024 * 1'024;
inline constexpr std::chrono::milliseconds kReaperInterval{10};
inline constexpr std::chrono::milliseconds kTerminateGrace{250};
inline constexpr std::size_t kDrainReads = 32;
inline constexpr std::size_t kDrainChunkBytes = 8'192;

inline constexpr std::string_view kRuntimeLockName = "runtime.lock";
inline constexpr std::string_view kRuntimeStateName = "runtime.json";
inline constexpr std::string_view kRuntimeStagingPrefix = ".runtime-";
inline constexpr std::string_view kStorageRootName = "workspaces";
inline constexpr std::string_view kPersistenceFailed = "JUX process persistence failed: ";

// The state directory without --state-dir: JUX_STATE_DIR as it is when set, else
// ".local/state/halvo/jux" under the home directory ("." when none is known).
std::string default_state_dir();

// Absolute, no ".." component, and no symbolic link among the parts of the path that exist.
halvo::Status validate_state_path(const std::string& path);
// A regular, private, singly linked file of this user, opened without following links.
halvo::Result<halvo::UniqueFd> open_state_file(const std::string& path, bool writable);
// Rewrites runtime.json whole: a fresh private staging file, fsync, rename, directory fsync.
// A failed write removes its staging file.
halvo::Status persist_state(const std::string& state_dir, const FoundationState& state);

using workspace::is_workspace_op;
using workspace::required_str_arg;

// The supervisor's own operations (device, process, task, resource and workspace ones).
bool is_foundation_op(std::string_view op);

// Output capture: a read of at most 32 chunks that keeps the first 65,536 bytes of a stream.
// True when the record must change.
bool drain_pipe(int fd, std::string& buffer, bool& truncated);
// The bytes as UTF-8 (each invalid byte becomes U+FFFD), cut to 65,536 bytes at a character boundary.
std::string capture_text(std::string_view bytes);
// "MemAvailable:" of /proc/meminfo, in bytes.
halvo::Result<std::uint64_t> mem_available_bytes(std::string_view meminfo);

// A child this supervisor started and still watches.
struct LiveProcess {
  halvo::Child child;  // its pid is also its process group
  std::string stdout_buffer;
  std::string stderr_buffer;
  std::optional<std::chrono::steady_clock::time_point> kill_deadline;
};

class Foundation {
 public:
  // Opens (creating it when missing) and locks the state directory, reads runtime.json and
  // marks the work of an earlier run interrupted, durably, before anything is served.
  static halvo::Result<std::unique_ptr<Foundation>> open_state_dir(const std::string& state_dir);
  ~Foundation();
  Foundation(const Foundation&) = delete;
  Foundation& operator=(const Foundation&) = delete;

  const std::string& state_dir() const { return state_dir_; }
  const std::optional<std::string>& session_socket() const { return session_socket_; }
  FoundationState state() const;

  // Any op that `is_foundation_op` accepts. "device.capabilities" lists what this supervisor
  // serves itself; the frontend adds the backend's operations.
  OpResult dispatch_foundation_op(std::string_view op, const halvo::json::Value& args);

  // Kills every live process group, records how each ended, and writes the state.
  halvo::Status shutdown_processes();

  // The "execution" of a "session.create": none for a plain session, else the checked
  // execution stamped with this device's id. Nothing is stored.
  OpOutcome<std::optional<SessionExecution>> admit_session_execution(const halvo::json::Value& args);
  // Durably reserves the execution of a creation in progress under its creation id.
  OpOutcome<void> reserve_pending_session(const std::string& creation_id, const SessionExecution& execution);
  OpOutcome<void> release_pending_session(const std::string& creation_id);
  std::vector<std::pair<std::string, SessionExecution>> list_pending_sessions() const;
  // Stores the execution of a committed creation under its session id.
  OpOutcome<void> record_session_execution(const std::string& session_id, const SessionExecution& execution,
                                           std::optional<std::uint32_t> pty_pid);
  // Sets "execution" of a session object whose "id" has one.
  OpOutcome<void> annotate_session_execution(halvo::json::Value& session) const;
  // A session that ended takes its execution with it.
  OpOutcome<void> drop_session_execution(const std::string& session_id);
  // The sessions that carry an execution now.
  std::set<std::string> session_execution_ids() const;
  // Drops the executions of the `examined` sessions that are not among the `running` ones
  // (an execution committed after the backend was asked is never examined).
  OpOutcome<void> keep_session_executions(const std::set<std::string>& running, const std::set<std::string>& examined);
  bool session_executions_full() const;

 private:
  Foundation() = default;
  OpResult task_op(std::string_view op, const halvo::json::Value& args);
  OpResult device_capabilities(const halvo::json::Value& args) const;
  OpResult device_health() const;
  OpResult resource_inspect() const;
  OpResult spawn_process(const halvo::json::Value& args);
  OpResult process_status(const halvo::json::Value& args);
  OpResult process_signal(std::string_view op, const halvo::json::Value& args);
  // One collection of output and exits; the caller holds both locks. True when the state changed.
  bool reap_pass();
  void reaper_loop();
  void wake_reaper();
  // Oldest first; what the caps and the output budget give up first.
  void forget_process(const std::string& process_id);
  void keep_finished_output_budget();
  // Gives up output, then ended process records, until the document fits its bound; the
  // caller holds the state lock.
  bool shed_output(std::size_t excess);
  // Writes the state; the caller holds the state lock.
  OpOutcome<void> persist_locked();

  std::string state_dir_;
  std::optional<std::string> session_socket_;
  std::optional<workspace::RegistryHandle> registry_;
  halvo::UniqueFd lock_fd_;

  mutable std::mutex state_lock_;  // always taken before process_lock_
  FoundationState state_;
  std::vector<std::string> process_order_;  // oldest first

  std::mutex process_lock_;
  std::map<std::string, LiveProcess> live_;

  std::atomic<bool> stop_{false};
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::thread reaper_;
};

}  // namespace jux::foundation_supervisor
