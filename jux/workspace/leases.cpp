/*
 * Checks who holds a workspace lease and whether its processes still run, and records process and
 * session changes in the registry. Request arguments are first validated into plain values;
 * check_lease then compares them with the stored lease. The operations taking a LeaseIdentity go
 * through update_lease, whose callback must call check_lease before it touches the lease. A
 * callback that succeeds is followed by a save of the registry; one that fails leaves the saved
 * copy as it was. Liveness is asked of the kernel at the moment of the call.
 */
#include "jux/workspace/leases.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace jux::workspace {
namespace {

constexpr std::string_view kStaleLease = "stale or unauthorized workspace lease";
constexpr std::string_view kStaleToken = "unauthorized or stale fencing token";

// Signal 0 delivers nothing and only tests whether the target exists. A failure such as EPERM
// still means something is there, so ESRCH alone counts as gone.
bool delivered(pid_t target) { return ::kill(target, 0) == 0 || errno != ESRCH; }

// One registry operation on one lease: load, change, save, unlock.
template <class Change>
RegistryOutcome<void> update_lease(const RegistryHandle& handle, const std::string& workspace_id, Change&& change) {
  auto loaded = load_registry(handle);
  if (!loaded) return std::unexpected(loaded.error());
  auto found = loaded->state.workspaces.find(workspace_id);
  if (found == loaded->state.workspaces.end()) return std::unexpected(ProtocolError::not_found("workspace not found"));
  // Returning before the save drops whatever the callback had already altered, since it worked on
  // the loaded copy only.
  if (auto changed = change(found->second); !changed) return changed;
  return save_registry(handle, loaded->state);
}

}  // namespace

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time and make leases look expired.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The range test comes before the cast: kill reads zero and negative targets as process groups,
// and a larger value would not fit the 32-bit pid.
bool pid_alive(std::int64_t pid) { return pid > 0 && pid <= INT32_MAX && delivered(static_cast<pid_t>(pid)); }
bool group_alive(std::int64_t group) {
  // Negating the id makes kill address the whole group, so it counts as alive while a member
  // remains, even after its leader has exited.
  return group > 0 && group <= INT32_MAX && delivered(-static_cast<pid_t>(group));
}

bool lease_has_live_processes(const Lease& lease) {
  // A session still being created may have no process to probe yet, so a pending entry alone keeps
  // the lease live. A pid of 0 counts as not alive.
  if (!lease.pending_session_creations.empty() || pid_alive(lease.pid)) return true;
  if (std::any_of(lease.processes.begin(), lease.processes.end(), [](std::uint32_t p) { return pid_alive(p); }))
    return true;
  return std::any_of(lease.process_groups.begin(), lease.process_groups.end(),
                     [](std::uint32_t g) { return group_alive(g); });
}

bool build_alive(const Build& build) { return pid_alive(build.pid) || group_alive(build.process_group); }

RegistryOutcome<std::string> required_str_arg(const halvo::json::Value& args, std::string_view key) {
  const halvo::json::Value* value = args.find(key);
  // An embedded NUL is refused because C calls taking the string would stop at it and see a
  // shorter value than the one checked.
  if (!value || !value->is_string() || value->as_string().empty() || value->as_string().size() > kMaxArgumentBytes ||
      value->as_string().find('\0') != std::string::npos)
    return std::unexpected(ProtocolError::bad_request(std::string(key) + " required"));
  return value->as_string();
}

RegistryOutcome<std::uint64_t> require_u64(const halvo::json::Value& args, std::string_view key) {
  const halvo::json::Value* value = args.find(key);
  if (!value || value->type() != halvo::json::Value::Type::unsigned_integer)
    return std::unexpected(ProtocolError::bad_request(std::string(key) + " must be an unsigned integer"));
  return value->as_unsigned();
}

RegistryOutcome<std::uint64_t> lease_duration_ms(const halvo::json::Value& args) {
  using Type = halvo::json::Value::Type;
  std::uint64_t duration = kDefaultLeaseMs;
  if (const auto* ttl = args.find("ttl_seconds")) {
    // The bound is tested before multiplying so that the product cannot wrap round into a small,
    // acceptable duration. When ttl_seconds is present, lease_ms is not consulted: ttl_seconds 90
    // gives 90000 ms.
    if (ttl->type() != Type::unsigned_integer || ttl->as_unsigned() > UINT64_MAX / 1'000)
      return std::unexpected(ProtocolError::bad_request("invalid ttl_seconds"));
    duration = ttl->as_unsigned() * 1'000;
  } else if (const auto* ms = args.find("lease_ms"); ms && ms->type() == Type::unsigned_integer) {
    duration = ms->as_unsigned();
  }
  // Applies to the default as well as to both arguments; a ttl_seconds of 0 passes the overflow
  // test and is refused here.
  if (duration < 1 || duration > kMaxLeaseMs)
    return std::unexpected(ProtocolError::bad_request("lease duration out of range"));
  return duration;
}

// Rebuilds the path one component at a time and inspects each prefix: "/a//b/" is checked as "/a"
// and then "/a/b", empty parts being skipped.
halvo::Status validate_absolute_path(const std::string& path) {
  if (!path.starts_with("/")) return halvo::fail("absolute path required");
  std::string prefix;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return halvo::fail("path traversal rejected");
    prefix += "/" + part;
    struct stat info{};
    // lstat reports on a link itself, where stat would follow it and hide it.
    if (::lstat(prefix.c_str(), &info) != 0) {
      // A missing prefix is acceptable, but the walk goes on so that a later ".." is still
      // rejected, as in "/missing/../b".
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return halvo::fail(std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) return halvo::fail("symlink component rejected");
  }
  return {};
}

RegistryOutcome<void> lease_from_args(const Lease& lease, const halvo::json::Value& args, bool require_live) {
  std::string owner = HALVO_TRY(required_str_arg(args, "owner"));
  std::string task_id = HALVO_TRY(required_str_arg(args, "task_id"));
  const auto* token = args.find("fencing_token");
  if (!token || token->type() != halvo::json::Value::Type::unsigned_integer)
    return std::unexpected(ProtocolError::bad_request("fencing_token required"));
  return check_lease(lease, owner, task_id, token->as_unsigned(), require_live);
}

// Compares identity only; state, expiry and repository are not looked at. A missing or mistyped
// token gives the same conflict as a wrong one, while a missing owner or task_id is a bad request.
RegistryOutcome<void> check_fencing_token(const Lease& lease, const halvo::json::Value& args) {
  auto stale = [] { return std::unexpected(ProtocolError::conflict(std::string(kStaleToken))); };
  if (HALVO_TRY(required_str_arg(args, "owner")) != lease.owner) return stale();
  if (HALVO_TRY(required_str_arg(args, "task_id")) != lease.task_id) return stale();
  const auto* token = args.find("fencing_token");
  if (!token || token->type() != halvo::json::Value::Type::unsigned_integer ||
      token->as_unsigned() != lease.fencing_token)
    return stale();
  return {};
}

RegistryOutcome<void> check_lease(const Lease& lease, const std::string& owner, const std::string& task_id,
                                  std::uint64_t fencing_token, bool require_live) {
  if (lease.state != "active" || lease.owner != owner || lease.task_id != task_id ||
      lease.fencing_token != fencing_token)
    return std::unexpected(ProtocolError::conflict(std::string(kStaleLease)));
  // The lease is already expired at the exact millisecond of expires_at_ms. A pid of 0 means there
  // is no holder process to test.
  if (require_live && (now_ms() >= lease.expires_at_ms || (lease.pid != 0 && !pid_alive(lease.pid))))
    return std::unexpected(ProtocolError::conflict(std::string(kStaleLease)));
  struct stat info{};
  if (::stat(lease.repo.c_str(), &info) != 0) return std::unexpected(ProtocolError::io(std::strerror(errno)));
  // Device and inode together identify the directory, so another one put at the same path is
  // detected although the path still matches.
  if (info.st_dev != lease.repo_device || info.st_ino != lease.repo_inode)
    return std::unexpected(ProtocolError::conflict("repository identity changed"));
  return {};
}

RegistryOutcome<halvo::json::Value> validate_execution_workspace(const RegistryHandle& handle,
                                                                 const LeaseIdentity& identity) {
  halvo::json::Value record;
  auto checked = update_lease(handle, identity.workspace_id, [&](Lease& lease) -> RegistryOutcome<void> {
    HALVO_TRY_STATUS(check_lease(lease, identity.owner, identity.task_id, identity.fencing_token, true));
    auto value = supervisor_records::record_to_json_value(lease);
    if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
    // The record is filled through the captured reference, and is returned only once update_lease
    // has also saved the registry.
    record = std::move(*value);
    return {};
  });
  if (!checked) return std::unexpected(checked.error());
  return record;
}

RegistryOutcome<void> associate_execution_group(const RegistryHandle& handle, const LeaseIdentity& identity,
                                                pid_t pid) {
  return update_lease(handle, identity.workspace_id, [&](Lease& lease) -> RegistryOutcome<void> {
    HALVO_TRY_STATUS(check_lease(lease, identity.owner, identity.task_id, identity.fencing_token, true));
    if (pid < 1 || !pid_alive(pid)) return std::unexpected(ProtocolError::bad_request("execution process is not live"));
    // The process can exit after the liveness test above; getpgid then returns -1, which the next
    // test turns into a conflict.
    pid_t group = ::getpgid(pid);
    if (group < 1) return std::unexpected(ProtocolError::conflict("cannot associate execution group"));
    auto g = static_cast<std::uint32_t>(group);
    if (std::find(lease.process_groups.begin(), lease.process_groups.end(), g) == lease.process_groups.end())
      lease.process_groups.push_back(g);
    lease.last_activity_at_ms = now_ms();
    // Dead pids are pruned on each association, which keeps the list from growing with finished
    // processes.
    std::erase_if(lease.processes, [](std::uint32_t p) { return !pid_alive(p); });
    auto p = static_cast<std::uint32_t>(pid);
    if (std::find(lease.processes.begin(), lease.processes.end(), p) == lease.processes.end())
      lease.processes.push_back(p);
    return {};
  });
}

RegistryOutcome<void> begin_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                            const std::string& creation_id) {
  return update_lease(handle, identity.workspace_id, [&](Lease& lease) -> RegistryOutcome<void> {
    HALVO_TRY_STATUS(check_lease(lease, identity.owner, identity.task_id, identity.fencing_token, true));
    auto& pending = lease.pending_session_creations;
    // The limit is tested before the duplicate search; below it, repeating a creation_id succeeds
    // without adding a second entry.
    if (pending.size() >= kMaxPendingSessionsPerLease)
      return std::unexpected(ProtocolError::conflict("pending session limit reached"));
    if (std::find(pending.begin(), pending.end(), creation_id) == pending.end()) pending.push_back(creation_id);
    return {};
  });
}

RegistryOutcome<void> end_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                          const std::string& creation_id) {
  return update_lease(handle, identity.workspace_id, [&](Lease& lease) -> RegistryOutcome<void> {
    // Liveness is not required, so a pending entry can still be removed after the lease expires or
    // its holder exits; otherwise it would keep lease_has_live_processes true. Removing an unknown
    // id succeeds.
    HALVO_TRY_STATUS(check_lease(lease, identity.owner, identity.task_id, identity.fencing_token, false));
    std::erase(lease.pending_session_creations, creation_id);
    return {};
  });
}

}  // namespace jux::workspace
