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

inline constexpr std::size_t kMaxPendingSessionsPerLease = 4'096;

std::uint64_t now_ms();
// Alive when signal 0 can be delivered or fails with anything but ESRCH; ids below 1 never are.
bool pid_alive(std::int64_t pid);
bool group_alive(std::int64_t group);
bool lease_has_live_processes(const Lease& lease);

RegistryOutcome<void> check_lease(const Lease& lease, const std::string& owner, const std::string& task_id,
                                  std::uint64_t fencing_token, bool require_live);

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
RegistryOutcome<void> associate_execution(const RegistryHandle& handle, const LeaseIdentity& identity, pid_t pid);
RegistryOutcome<void> begin_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                            const std::string& creation_id);
RegistryOutcome<void> end_pending_session(const RegistryHandle& handle, const LeaseIdentity& identity,
                                          const std::string& creation_id);

}  // namespace jux::workspace
