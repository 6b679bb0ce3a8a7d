#pragma once
// Endpoints left behind by interfaces that ended without stopping theirs (killed, crashed): the
// identity file of every process of this user that no longer lives, and the socket it recorded.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace halvo::launcher_control {

inline constexpr std::size_t kMaxSweptEntries = 65'536;

// Removes, in the runtime directory, "gui-<pid>.identity" of each dead process other than
// `own_pid`, with its "gui-<pid>.sock" when that is still the socket the file recorded. Files of
// live processes, foreign files and anything that is not a regular file of this user stay.
// Answers how many identity files went.
std::size_t remove_stale_endpoints(const std::string& directory, pid_t own_pid);

}  // namespace halvo::launcher_control
