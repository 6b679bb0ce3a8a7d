#pragma once
// Replacing the running application by a new instance: a small detached shell script waits for
// this process to exit and then runs the executable. The script is fixed text; the process id
// and the executable path reach it as positional parameters, so no path is ever read as shell
// code, whatever characters it holds.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/result.h"

namespace glaze::desktop {

// Waits while "$1" is alive, then runs "$2" with no arguments.
inline constexpr const char* kRestartScript =
    "\n            while kill -0 \"$1\" 2>/dev/null; do\n                sleep 0.1\n            done\n\n"
    "            \"$2\"\n            ";

// The path of the running executable.
halvo::Result<std::filesystem::path> running_executable();

// Starts the waiting script for `pid` in a process group of its own; its standard streams are
// ours. Answers the script's process id.
halvo::Result<pid_t> start_restart_script(pid_t pid, const std::filesystem::path& executable);

// The restart operation: starts the script for this process and, once it started, quits
// through `quit`. A missing executable path or a script that did not start changes nothing.
void restart(const std::optional<std::filesystem::path>& executable, const std::function<void()>& quit);

}  // namespace glaze::desktop
