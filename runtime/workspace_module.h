#pragma once
// The runtime core's side of the workspace module (everything but the cheap answers): found
// beside the core, proven to be the module this build made, loaded through the descriptor that
// was hashed, once per process and only when a role really runs.

#include <cstdint>

#include "foundation/result.h"

namespace halvo::runtime {

// Beside the runtime library, in the build tree as in the install tree.
inline constexpr const char* kWorkspaceModuleFile = "libhalvo_workspace.so";
inline constexpr const char* kWorkspaceModuleEntry = "halvo_module_entry";
inline constexpr std::uint64_t kMaxWorkspaceModuleBytes = 64ull * 1024 * 1024;
// A module that is missing, changed or refused by the loader ends the start as a launcher does.
inline constexpr std::int32_t kModuleFailureStatus = 111;

// One exported symbol of the module, opening it first; or one sentence saying why not.
Result<void*> workspace_module_symbol(const char* name);

// Runs the role in the module; a module that cannot be used prints one line and gives 111.
std::int32_t run_in_workspace_module(std::uint32_t role);

}  // namespace halvo::runtime
