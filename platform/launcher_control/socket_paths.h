#pragma once
// Where a retained interface's control socket lives, and the socket helpers that both the
// server and its clients use: connect with a deadline, and the check that a socket file is
// the one that was bound.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/unique_fd.h"
#include "platform/launcher_control/io_error.h"

namespace halvo::launcher_control {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr std::size_t kMaxUnixSocketPathBytes = 108;  // sun_path, NUL included
inline constexpr char kRuntimeDirectoryPrefix[] = "halvo-launcher-";
// How often a connect refused by a full listener backlog is tried again before the deadline.
inline constexpr auto kBusyListenerRetryInterval = std::chrono::milliseconds(50);

// The owner process, user and the bound socket's device and inode, as kept in the identity file.
struct SocketIdentity {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const SocketIdentity&, const SocketIdentity&) = default;
};

// Time left before `deadline`; "Launcher control deadline expired" (ETIMEDOUT) when none is.
IoResult<std::chrono::nanoseconds> deadline_remaining(Deadline deadline);

// The canonical "/tmp" joined with "halvo-launcher-<euid>". With `create`, a missing directory
// is created with mode 0700. It must be a real directory owned by this user with mode 0700.
// The process id is checked first ("Invalid retained GUI PID" for 0 or less).
IoResult<std::string> runtime_directory(pid_t pid, bool create);

// The same rules for "halvo-launcher-<euid>" below `base` (the canonical "/tmp" in use).
IoResult<std::string> private_directory_in(const std::string& base, bool create);

// <runtime directory>/gui-<pid>.sock
IoResult<std::string> socket_path_for_pid(pid_t pid, bool create);

// The identity file beside a socket: the same name with the extension "identity".
std::string identity_path_for(const std::string& socket_path);

// Checks a socket path as an address: non-empty, absolute, shorter than 108 bytes, no NUL.
IoResult<void> check_socket_path(const std::string& path);

// A connected, blocking, close-on-exec Unix stream socket.
IoResult<UniqueFd> connect_with_deadline(const std::string& path, Deadline deadline);

// True only when `path`, not followed through a link, is a socket with mode 0600 owned by the
// expected user, on the expected device and inode.
bool socket_identity_matches(const std::string& path, const SocketIdentity& expected);

}  // namespace halvo::launcher_control
