#pragma once
// The sixteen registry operations: workspace leases, status and cleanup, build leases,
// resource reservations, preserved artifacts and the storage policy. Each request is one
// registry transaction: load under the lock, change the loaded state, save, unlock.

#include <chrono>
#include <string_view>

#include "foundation/json/value.h"
#include "jux/workspace/registry.h"

namespace jux::workspace {

inline constexpr std::uint64_t kMaxPid = 2'147'483'647;
inline constexpr std::uint64_t kMaxRetentionMs = 2'592'000'000;
inline constexpr std::uint64_t kMaxPressureBytes = 67'108'864;
inline constexpr std::uint64_t kMaxScanLimit = 128;
inline constexpr std::uint64_t kScanCursorModulus = 32'768;
inline constexpr std::uint64_t kBlobAreaBytes = 67'108'864;
inline constexpr std::uint64_t kArtifactRetentionMs = 2'592'000'000;
// The version-control probe of adopted workspaces is killed past this and its output capped.
inline constexpr std::chrono::milliseconds kGitProbeDeadline{10'000};
inline constexpr std::size_t kGitProbeOutputBytes = 1 << 20;

inline constexpr std::string_view kWorkspaceOperations[] = {
    "workspace.acquire", "workspace.release", "workspace.status",  "workspace.inspect", "workspace.cleanup",
    "workspace.touch",   "storage.inspect",   "storage.configure", "artifact.register", "artifact.verify",
    "artifact.retrieve", "build.acquire",     "build.release",     "build.status",      "resource.reserve",
    "resource.release",
};

bool is_workspace_op(std::string_view op);

// Changes `state` in place; never saves, except the intermediate save of "workspace.cleanup".
RegistryOutcome<halvo::json::Value> dispatch_workspace_op(std::string_view op, const RegistryHandle& handle,
                                                          const halvo::json::Value& args, WorkspaceState& state);

// Load, dispatch, save on success, unlock.
RegistryOutcome<halvo::json::Value> forward_workspace_op(std::string_view op, const RegistryHandle& handle,
                                                         const halvo::json::Value& args);

}  // namespace jux::workspace
