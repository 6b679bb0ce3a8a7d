#pragma once
// The storage root of the workspace registry: a private directory reached only through its
// descriptor, and registry.json loaded under an exclusive lock and saved atomically.

#include <string>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv_records/protocol.h"

namespace jux::workspace {

using supervisor_records::WorkspaceState;
using tolv_records::ProtocolError;

template <class T>
using RegistryOutcome = std::expected<T, ProtocolError>;

inline constexpr std::string_view kRegistryName = "registry.json";
inline constexpr std::string_view kRegistryLockName = "registry.lock";
inline constexpr std::string_view kRegistryStagingPrefix = ".state-";
inline constexpr std::string_view kInitializedMark = "initialized";

struct RegistryHandle {
  std::string path;
  halvo::UniqueFd root;
};

// Opens (creating what is missing, mode 0700) the root and its areas without following links.
halvo::Result<RegistryHandle> open_storage_root(const std::string& path);
// A path below `directory`, every component a plain name, no link followed at any step.
halvo::Result<halvo::UniqueFd> open_beneath(int directory, const std::string& relative, int flags, mode_t mode);
// A regular file with one link, no group or other bits, owned by this user.
halvo::Status check_private_file(int fd);
halvo::Status ensure_private_dir(int root, const std::string& name);

// A system-level failure as a registry failure of kind io carrying its text.
ProtocolError io_failure(const halvo::Error& error);
// The same for the failure errno holds now.
ProtocolError errno_io();

struct LoadedRegistry {
  halvo::UniqueFd lock;  // held (flock) until the caller closes it after saving
  WorkspaceState state;
};
// Waits for the registry lock as long as its holder keeps it.
RegistryOutcome<LoadedRegistry> load_registry(const RegistryHandle& handle);
RegistryOutcome<void> save_registry(const RegistryHandle& handle, const WorkspaceState& state);

}  // namespace jux::workspace
