#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "jux/foundation_supervisor/foundation.h"
#include "jux/foundation_supervisor/spawn_configuration.h"
#include "jux/supervisor_records/execution_record.h"
#include "jux/workspace/leases.h"

namespace jux::foundation_supervisor {
namespace {

using halvo::json::Value;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

bool holds_workspace(const SessionExecution& execution) {
  return execution.workspace_id.has_value() && execution.fencing_token.has_value();
}

bool at_limit(const FoundationState& state) {
  // Each map holds far fewer than SIZE_MAX entries, so the sum cannot overflow.
  return state.session_executions.size() + state.pending_session_creations.size() >= kMaxSessionExecutions;
}

constexpr std::string_view kExecutionLimit = "session execution limit reached";

workspace::LeaseIdentity lease_of(const SessionExecution& execution) {
  return {*execution.workspace_id, execution.owner, execution.task_id, *execution.fencing_token};
}

// The working directory of a managed session: absolute, link-free and a directory; its
// canonical form.
OpOutcome<std::filesystem::path> check_session_cwd(const Value& args) {
  std::string cwd = HALVO_TRY(required_str_arg(args, "cwd"));
  if (!cwd.starts_with("/")) return std::unexpected(ProtocolError::bad_request("cwd must be absolute"));
  auto valid = validate_state_path(cwd);
  if (!valid) return std::unexpected(ProtocolError::io(valid.error().message));
  std::error_code error;
  auto canonical = std::filesystem::canonical(cwd, error);
  if (error) return std::unexpected(ProtocolError::io(error.message()));
  auto directory = open_cwd_nofollow(canonical.string());
  if (!directory) return std::unexpected(ProtocolError::io(directory.error().message));
  struct stat info{};
  if (::fstat(directory->get(), &info) != 0) return std::unexpected(ProtocolError::io(std::strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(ProtocolError::bad_request("cwd must be a directory"));
  return canonical;
}

}  // namespace

OpOutcome<std::optional<SessionExecution>> Foundation::admit_session_execution(const Value& args) {
  const Value* member = args.find("execution");
  if (!member || member->is_null()) return std::optional<SessionExecution>();
  auto decoded = supervisor_records::decode_session_execution(*member);
  if (!decoded) return std::unexpected(ProtocolError::bad_request("execution requires agent, owner and task_id"));
  SessionExecution execution = std::move(*decoded);
  for (auto key : {"agent", "owner", "task_id"}) {
    std::string text = HALVO_TRY(required_str_arg(*member, key));
    if (blank(text)) return std::unexpected(ProtocolError::bad_request("execution identity cannot be blank"));
  }

  std::lock_guard lock(state_lock_);
  auto task = state_.tasks.find(execution.task_id);
  if (task == state_.tasks.end()) return std::unexpected(ProtocolError::not_found("task not found"));
  if (task->second.owner != execution.owner || task->second.state != "running")
    return std::unexpected(ProtocolError::conflict("task ownership or running state mismatch"));
  std::filesystem::path cwd = HALVO_TRY(check_session_cwd(args));
  if (holds_workspace(execution)) {
    Value lease = HALVO_TRY(workspace::validate_execution_workspace(*registry_, lease_of(execution)));
    const Value* repo = lease.find("repo");
    if (!repo || !repo->is_string()) return std::unexpected(ProtocolError::internal("workspace missing repo"));
    if (!path_within(cwd, repo->as_string())) return std::unexpected(ProtocolError::conflict("cwd outside leased workspace"));
  } else if (execution.workspace_id.has_value() != execution.fencing_token.has_value()) {
    return std::unexpected(ProtocolError::bad_request("workspace_id and fencing_token must be supplied together"));
  }
  if (at_limit(state_)) return std::unexpected(ProtocolError::conflict(std::string(kExecutionLimit)));
  execution.device_id = state_.device_id;
  return std::optional<SessionExecution>(std::move(execution));
}

OpOutcome<void> Foundation::reserve_pending_session(const std::string& creation_id, const SessionExecution& execution) {
  std::lock_guard lock(state_lock_);
  if (at_limit(state_)) return std::unexpected(ProtocolError::conflict(std::string(kExecutionLimit)));
  std::optional<SessionExecution> previous;
  if (auto found = state_.pending_session_creations.find(creation_id); found != state_.pending_session_creations.end())
    previous = found->second;
  state_.pending_session_creations[creation_id] = execution;
  auto written = persist_locked();
  if (!written) {
    if (previous)
      state_.pending_session_creations[creation_id] = *previous;
    else
      state_.pending_session_creations.erase(creation_id);
    return written;
  }
  if (holds_workspace(execution))
    HALVO_TRY_STATUS(workspace::begin_pending_session(*registry_, lease_of(execution), creation_id));
  return {};
}

OpOutcome<void> Foundation::release_pending_session(const std::string& creation_id) {
  std::optional<SessionExecution> pending;
  {
    std::lock_guard lock(state_lock_);
    if (auto found = state_.pending_session_creations.find(creation_id); found != state_.pending_session_creations.end())
      pending = found->second;
  }
  // The lease forgets the creation before the reservation goes.
  if (pending && holds_workspace(*pending))
    HALVO_TRY_STATUS(workspace::end_pending_session(*registry_, lease_of(*pending), creation_id));
  std::lock_guard lock(state_lock_);
  auto found = state_.pending_session_creations.find(creation_id);
  if (found == state_.pending_session_creations.end()) return {};
  SessionExecution removed = found->second;
  state_.pending_session_creations.erase(found);
  auto written = persist_locked();
  if (!written) state_.pending_session_creations.emplace(creation_id, std::move(removed));
  return written;
}

std::vector<std::pair<std::string, SessionExecution>> Foundation::list_pending_sessions() const {
  std::lock_guard lock(state_lock_);
  return {state_.pending_session_creations.begin(), state_.pending_session_creations.end()};
}

OpOutcome<void> Foundation::record_session_execution(const std::string& session_id, const SessionExecution& execution,
                                                     std::optional<std::uint32_t> pty_pid) {
  auto associate = [this](const SessionExecution& bound, std::uint32_t pid) {
    return workspace::associate_execution_group(*registry_, lease_of(bound), static_cast<pid_t>(pid));
  };
  auto persist = [this](const FoundationState& state) { return persist_state(state_dir_, state); };
  return supervisor_records::record_session_execution(state_, state_lock_, session_id, execution, pty_pid, associate,
                                                      persist);
}

OpOutcome<void> Foundation::annotate_session_execution(Value& session) const {
  const Value* id = session.find("id");
  if (!session.is_object() || !id || !id->is_string()) return {};
  std::lock_guard lock(state_lock_);
  auto found = state_.session_executions.find(id->as_string());
  if (found == state_.session_executions.end()) return {};
  auto value = supervisor_records::record_to_json_value(found->second);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  session.set("execution", std::move(*value));
  return {};
}

OpOutcome<void> Foundation::drop_session_execution(const std::string& session_id) {
  std::lock_guard lock(state_lock_);
  auto found = state_.session_executions.find(session_id);
  if (found == state_.session_executions.end()) return {};
  SessionExecution removed = found->second;
  state_.session_executions.erase(found);
  auto written = persist_locked();
  if (!written) state_.session_executions.emplace(session_id, std::move(removed));
  return written;
}

std::set<std::string> Foundation::session_execution_ids() const {
  std::lock_guard lock(state_lock_);
  std::set<std::string> ids;
  for (const auto& [id, execution] : state_.session_executions) ids.insert(id);
  return ids;
}

OpOutcome<void> Foundation::keep_session_executions(const std::set<std::string>& running,
                                                    const std::set<std::string>& examined) {
  std::lock_guard lock(state_lock_);
  std::map<std::string, SessionExecution> removed;
  for (auto it = state_.session_executions.begin(); it != state_.session_executions.end();) {
    if (running.contains(it->first) || !examined.contains(it->first)) {
      ++it;
      continue;
    }
    removed.insert(*it);
    it = state_.session_executions.erase(it);
  }
  if (removed.empty()) return {};
  auto written = persist_locked();
  if (!written) state_.session_executions.merge(removed);
  return written;
}

bool Foundation::session_executions_full() const {
  std::lock_guard lock(state_lock_);
  return at_limit(state_);
}

}  // namespace jux::foundation_supervisor
