#pragma once
// The version-control status probe of adopted workspaces. A checkout's configuration is untrusted,
// in the top repository and in every submodule: the probe runs none of its commands.

#include <string>

#include "jux/workspace/registry.h"

namespace jux::workspace {

// Submodules deeper or more numerous than this make the status unprovable rather than unchecked.
inline constexpr std::size_t kGitProbeSubmoduleDepth = 8;
inline constexpr std::size_t kGitProbeSubmodules = 256;
// The index listing that finds submodules names every tracked file, so it gets a larger cap.
inline constexpr std::size_t kGitProbeIndexBytes = 16 << 20;

// True when `git status` prints anything for the checkout (tracked changes, untracked or ignored
// files, submodule changes); "cannot prove Git workspace status" when git fails or overruns.
RegistryOutcome<bool> git_reports_changes(const std::string& repo);

}  // namespace jux::workspace
