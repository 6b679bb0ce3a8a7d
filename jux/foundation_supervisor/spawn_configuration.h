#pragma once
// How the supervisor starts a process in a validated working directory: the directory is
// held open as a descriptor from the check to the start, and the child changes into that
// descriptor, so a path swapped in between cannot redirect it.

#include <filesystem>
#include <string>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace jux::foundation_supervisor {

struct SpawnConfiguration {
  halvo::ChildSpec command;
  halvo::UniqueFd working_directory;  // closed (in the parent) with the configuration
};

// The child runs fchdir on `directory` after the fork and before the program starts; a
// failure there fails the start with the system's error. The configuration keeps the descriptor.
void attach_working_directory(SpawnConfiguration& configuration, halvo::UniqueFd directory);

halvo::Result<halvo::Child> spawn_configured(const SpawnConfiguration& configuration);

// True when `inner` is `outer` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Opens an absolute directory one plain component at a time from "/", never following a link.
halvo::Result<halvo::UniqueFd> open_cwd_nofollow(const std::string& path);

}  // namespace jux::foundation_supervisor
