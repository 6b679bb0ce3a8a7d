#pragma once
// Storage accounting of the registry's root and the proofs that let a temporary workspace be
// deleted: bounded listings and tree walks, per-file digests taken before and after reading,
// custody of the workspace directory, and the no-replace moves and removals of cleanup.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "jux/workspace/leases.h"
#include "jux/workspace/registry.h"

namespace jux::workspace {

inline constexpr std::size_t kMaxListedEntries = 16'384;
inline constexpr std::size_t kMaxTreeDepth = 16;
inline constexpr std::uint64_t kMaxTreeEntries = 1'024;
inline constexpr std::size_t kMaxProvenFiles = 1'024;
inline constexpr std::uint64_t kMaxProvenBytes = 67'108'864;
inline constexpr std::uint64_t kMaxStorageBytes = 67'108'864;
inline constexpr std::uint64_t kMaxArtifactBytes = 4'194'304;
inline constexpr std::uint64_t kMemoryBudgetBytes = 536'870'912;
inline constexpr std::uint64_t kDiskBudgetCeiling = 1'073'741'824;

struct AccountingTotals {
  std::uint64_t bytes = 0;
  std::uint64_t allocated_bytes = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t build_bytes = 0;
};

struct ResourceBudget {
  std::uint64_t cpu = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_bytes = 0;
};

struct FileProof {
  std::string path;  // relative to the workspace
  std::string sha256;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
};

// Processors this process may use: its affinity, lowered to the cgroup quota.
halvo::Result<std::uint64_t> available_cpus();
std::string sha256_hex(std::string_view bytes);

// Names in the directory ("." and ".." left out), at most 16,384, invalid UTF-8 made lenient.
RegistryOutcome<std::vector<std::string>> list_entries(int directory);
RegistryOutcome<std::uint64_t> account_blobs(int blobs);
RegistryOutcome<void> account_tree(int directory, const std::string& path, std::size_t depth,
                                   std::uint64_t& remaining, AccountingTotals& totals);
RegistryOutcome<ResourceBudget> resource_budget(int root);
// The storage report; reads only (the caller advances the scan cursor).
RegistryOutcome<halvo::json::Value> inspect_storage(const RegistryHandle& handle, const WorkspaceState& state);

struct Custody {
  halvo::UniqueFd directory;
  bool quarantined = false;
};
RegistryOutcome<Custody> open_workspace_custody(const RegistryHandle& handle, const Lease& lease);
RegistryOutcome<halvo::UniqueFd> open_disposable_workspace(const RegistryHandle& handle, const Lease& lease);
RegistryOutcome<void> scan_workspace(int directory, const std::string& path, std::size_t depth,
                                     std::uint64_t& remaining, std::vector<FileProof>& proofs);
struct Proven {
  std::uint64_t size = 0;
  std::string sha256;
};
RegistryOutcome<Proven> prove_file(int fd);
// The proofs of every file when the workspace may be deleted, else the refusal.
RegistryOutcome<std::vector<FileProof>> cleanup_eligibility(const RegistryHandle& handle, const WorkspaceState& state,
                                                            const Lease& lease);
RegistryOutcome<void> rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to);
RegistryOutcome<void> unlink_entry(int directory, const std::string& name, bool is_directory);
// Removes the (file-less) directories below `directory`.
RegistryOutcome<void> remove_directory_tree(int directory, std::size_t depth);

}  // namespace jux::workspace
