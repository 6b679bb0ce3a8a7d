#pragma once
// The terminal's helpers (`tolv-daemon` and `jux-supervisor`) outlive the program that started
// them, as they must for a shell to be re-attached after a restart. A test that ran the program
// in a folder of its own ends the helpers whose sockets lie there, so none is left behind once
// the folder is gone.

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace halvo::testing {

// The helpers of this user whose `--socket` lies under `folder`, the supervisors first.
std::vector<pid_t> terminal_helpers_under(const std::filesystem::path& folder);

// Ends those helpers with SIGTERM (SIGKILL after 10 s) and waits until they are gone; a helper
// ends its sessions with it.
void stop_terminal_helpers_under(const std::filesystem::path& folder);

}  // namespace halvo::testing
