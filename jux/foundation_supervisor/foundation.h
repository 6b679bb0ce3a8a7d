#pragma once
// The execution supervisor ("the Foundation") of a JUX frontend: its private state directory,
// the runtime document runtime.json with tasks and session executions, and the operations
// that read and change them. Terminal sessions themselves live in the shared backend daemon.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv_records/protocol.h"

namespace jux::foundation_supervisor {

using supervisor_records::FoundationState;
using supervisor_records::SessionExecution;
using tolv_records::OpResult;
using tolv_records::ProtocolError;

template <class T>
using OpOutcome = std::expected<T, ProtocolError>;

inline constexpr std::size_t kMaxTasks = 4'096;
inline constexpr std::size_t kMaxCheckpointBytes = 65'536;
// Session executions and pending creations together.
inline constexpr std::size_t kMaxSessionExecutions = 4'096;
inline constexpr std::size_t kMaxArgumentBytes = 4'096;
inline constexpr std::size_t kOutputLimitBytes = 65'536;

inline constexpr std::string_view kRuntimeLockName = "runtime.lock";
inline constexpr std::string_view kRuntimeStateName = "runtime.json";
inline constexpr std::string_view kRuntimeStagingPrefix = ".runtime-";

// Absolute, no ".." component, and no symbolic link among the parts of the path that exist.
halvo::Status validate_state_path(const std::string& path);
// A regular, private, singly linked file of this user, opened without following links.
halvo::Result<halvo::UniqueFd> open_state_file(const std::string& path, bool writable);
// Rewrites runtime.json whole: a fresh private staging file, fsync, rename, directory fsync.
halvo::Status persist_state(const std::string& state_dir, const FoundationState& state);

// The string argument `key`: 1 to 4,096 bytes without NUL, used exactly as given.
OpOutcome<std::string> required_str_arg(const halvo::json::Value& args, std::string_view key);

// The supervisor's own operations (device, process, task, resource and workspace ones).
bool is_foundation_op(std::string_view op);

class Foundation {
 public:
  // Opens (creating it when missing) and locks the state directory, reads runtime.json and
  // marks the work of an earlier run interrupted, durably, before anything is served.
  static halvo::Result<std::unique_ptr<Foundation>> open(const std::string& state_dir);

  const std::string& state_dir() const { return state_dir_; }
  FoundationState state() const;

  // Any op that `is_foundation_op` accepts. "device.capabilities" lists what this supervisor
  // serves itself; the frontend adds the backend's operations.
  OpResult dispatch(std::string_view op, const halvo::json::Value& args);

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

 private:
  Foundation() = default;
  OpResult task_op(std::string_view op, const halvo::json::Value& args);
  OpResult device_capabilities(const halvo::json::Value& args) const;
  OpResult device_health() const;
  // Writes the state; the caller holds the state lock.
  OpOutcome<void> persist_locked();

  std::string state_dir_;
  halvo::UniqueFd lock_fd_;
  mutable std::mutex state_lock_;
  FoundationState state_;
};

}  // namespace jux::foundation_supervisor
