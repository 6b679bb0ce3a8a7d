#pragma once
// Workspace leases as the supervisor's process and session operations use them: the liveness
// rules, the lease check, and the four registry updates each made as one registry operation.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "foundation/json/value.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/workspace/registry.h"

namespace jux::workspace {

using supervisor_records::Lease;

using supervisor_records::Build;

inline constexpr std::size_t kMaxPendingSessionsPerLease = 4'096;
inline constexpr std::size_t kMaxArgumentBytes = 4'096;
inline constexpr std::uint64_t kDefaultLeaseMs = 60'000;
inline constexpr std::uint64_t kMaxLeaseMs = 86'400'000;

std::uint64_t now_ms();
// Alive when signal 0 can be delivered or fails with anything but ESRCH; ids below 1 never are.
bool pid_alive(std::int64_t pid);
bool group_alive(std::int64_t group);
bool lease_has_live_processes(const Lease& lease);
bool build_alive(const Build& build);

// The string argument `key`: 1 to 4,096 bytes without NUL, used exactly as given.
RegistryOutcome<std::string> required_str_arg(const halvo::json::Value& args, std::string_view key);
// A JSON integer in 0..=2^64-1, else "<key> must be an unsigned integer".
RegistryOutcome<std::uint64_t> require_u64(const halvo::json::Value& args, std::string_view key);
// "ttl_seconds" (seconds) or "lease_ms", 60,000 by default, within 1..=86,400,000 ms.
RegistryOutcome<std::uint64_t> lease_duration_ms(const halvo::json::Value& args);
// Absolute, no "." or ".." component, no symbolic link among the parts that exist.
halvo::Status validate_absolute_path(const std::string& path);

RegistryOutcome<void> check_lease(const Lease& lease, const std::string& owner, const std::string& task_id,
                                  std::uint64_t fencing_token, bool require_live);

// Owner, task and token read from the arguments, then `check_lease`.
RegistryOutcome<void> lease_from_args(const Lease& lease, const halvo::json::Value& args, bool require_live);
// Identity only: a holder may still ask about a released or expired lease.
RegistryOutcome<void> check_fencing_token(const Lease& lease, const halvo::json::Value& args);

struct LeaseIdentity {
  std::string workspace_id;
  std::string owner;
  std::string task_id;
  std::uint64_t fencing_token = 0;
};

// The lease, checked live, as a JSON record.
RegistryOutcome<halvo::json::Value> validate_execution_workspace(const RegistryHandle& handle,
                                                                 const LeaseIdentity& identity);
// Ties a started process (and its group) to the lease.
RegistryOutcome<void> associate_execution_group(const RegistryHandle& handle, const LeaseIdentity& identity,
                                                pid_t pid);
RegistryOutcome<void> begin_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                            const std::string& creation_id);
RegistryOutcome<void> end_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                          const std::string& creation_id);

}  // namespace jux::workspace
