#pragma once
// One interface per state folder. Two windows over the same retained state would each save their
// own drafts over the other's, so the interface holds an exclusive lock on a file in its state
// folder for as long as its process lives; the kernel drops it when the process ends, however
// it ends, so a start after a crash is never refused.

#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::runtime {

inline constexpr std::string_view kStateLockFileName = ".halvo-interface.lock";

struct StateDirectoryLock {
  UniqueFd held;                // the lock file, kept open for the life of the process
  bool held_elsewhere = false;  // another process holds the folder: this start is refused
};

// Creates a missing state folder privately, opens its lock file and tries the lock without
// waiting. A lock another process holds is a value (held elsewhere), not an error. A folder this
// process cannot write (a read-only mount) can take no lock file and no start can save over
// another's drafts there, so it starts without one; an existing lock file there still counts.
Result<StateDirectoryLock> lock_state_directory(const std::string& directory);

// The one line a refused second start prints.
std::string already_running_line(const std::string& directory);

}  // namespace halvo::runtime
