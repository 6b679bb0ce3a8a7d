/*
 * Works out where a process's control socket lives and connects to such a socket within a
 * deadline. socket_path_for_pid goes through runtime_directory, which resolves /tmp, to
 * private_directory_in, which insists on a directory private to this user. connect_with_deadline
 * checks the path first and then works on a non-blocking socket, so that its waits are bounded by
 * deadline_remaining. Failures come back as values carrying an errno code, and no state is kept
 * between calls.
 */
#include "platform/launcher_control/socket_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace halvo::launcher_control {

std::unexpected<IoError> io_fail_errno(int code) {
  return io_fail(code, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

IoResult<std::chrono::nanoseconds> deadline_remaining(Deadline deadline) {
  auto left = deadline - Clock::now();
  // Exactly zero left counts as expired, so a caller that gets a value can rely on it being
  // positive.
  if (left <= std::chrono::nanoseconds::zero()) return io_fail(ETIMEDOUT, "Launcher control deadline expired");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

IoResult<std::string> runtime_directory(pid_t pid, bool create) {
  if (pid <= 0) return io_fail(EINVAL, "Invalid retained GUI PID");
  char resolved[PATH_MAX];
  if (!::realpath("/tmp", resolved)) return io_fail_errno(errno);
  return private_directory_in(resolved, create);
}

IoResult<std::string> private_directory_in(const std::string& base, bool create) {
  uid_t euid = ::geteuid();
  std::string directory = fmt::format("{}/{}{}", base, kRuntimeDirectoryPrefix, euid);
  // An existing entry is no error here; whatever it is, the checks below judge it.
  if (create && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return io_fail_errno(errno);
  struct stat status;
  // lstat reports a symbolic link as itself, so a link to a suitable directory still fails
  // S_ISDIR.
  if (::lstat(directory.c_str(), &status) != 0) return io_fail_errno(errno);
  // The mask covers setuid, setgid and sticky too: 01700 is refused just like 0755.
  if (!S_ISDIR(status.st_mode) || status.st_uid != euid || (status.st_mode & 07777) != 0700)
    return io_fail(EACCES, "Launcher runtime directory requires current ownership and mode 0700");
  return directory;
}

IoResult<std::string> socket_path_for_pid(pid_t pid, bool create) {
  auto directory = runtime_directory(pid, create);
  if (!directory) return std::unexpected(directory.error());
  return fmt::format("{}/gui-{}.sock", *directory, pid);
}

std::string identity_path_for(const std::string& socket_path) {
  auto slash = socket_path.rfind('/');
  auto dot = socket_path.rfind('.');
  // A dot before the last slash belongs to a directory name: "/a.b/sock" gives
  // "/a.b/sock.identity", while "/a/gui-7.sock" gives "/a/gui-7.identity".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return socket_path + ".identity";
  return socket_path.substr(0, dot) + ".identity";
}

IoResult<void> check_socket_path(const std::string& path) {
  // At most 107 bytes pass, which leaves room in sun_path for the closing NUL.
  if (path.empty() || path[0] != '/' || path.size() >= kMaxUnixSocketPathBytes ||
      path.find('\0') != std::string::npos)
    return io_fail(EINVAL, "Invalid launcher socket path");
  return {};
}

IoResult<UniqueFd> connect_with_deadline(const std::string& path, Deadline deadline) {
  if (auto checked = check_socket_path(path); !checked) return std::unexpected(checked.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return io_fail_errno(errno);
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy brings no NUL of its own; the zeroed address supplies it, given the length checked
  // above.
  std::memcpy(address.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // A Unix listener whose backlog is full refuses at once with EAGAIN rather than leaving the
  // connect in progress; it may accept soon, so the connect is tried again until the deadline.
  while (rc != 0 && errno == EAGAIN) {
    auto left = deadline_remaining(deadline);
    if (!left) return std::unexpected(left.error());
    // The shorter of the two waits, so the sleep doesn't deliberately run past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(*left, kBusyListenerRetryInterval));
    do {
      rc = ::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    if (errno != EINPROGRESS) return io_fail_errno(errno);
    for (;;) {
      auto left = deadline_remaining(deadline);
      if (!left) return std::unexpected(left.error());
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and make poll spin.
      int timeout_ms = static_cast<int>(
          std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*left).count(), INT_MAX));
      struct pollfd poll_fd{fd.get(), POLLOUT, 0};
      int ready = ::poll(&poll_fd, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return io_fail_errno(errno);
      if (ready > 0) break;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    // Writability only says that the attempt ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return io_fail_errno(errno);
    if (pending != 0) return io_fail_errno(pending);
  }
  // Non-blocking mode served the connect alone; callers get a blocking descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return io_fail_errno(errno);
  return fd;
}

bool socket_identity_matches(const std::string& path, const SocketIdentity& expected) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISSOCK(status.st_mode) && (status.st_mode & 07777) == 0600 && status.st_uid == expected.uid &&
         static_cast<std::uint64_t>(status.st_dev) == expected.device &&
         static_cast<std::uint64_t>(status.st_ino) == expected.inode;
}

}  // namespace halvo::launcher_control
