/*
 * Sweeps a runtime directory for the files of processes that have ended. Identity file names
 * supply the candidate pids; the socket is removed only if the record read from the file still
 * describes it, whereas the identity file goes either way. Entries are examined through one open
 * directory descriptor, without following links.
 */
#include "platform/launcher_control/stale_endpoints.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "foundation/unique_fd.h"
#include "platform/launcher_control/records.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {
namespace {

constexpr std::size_t kMaxIdentityBytes = 4096;

// The whole middle part must be a positive number: "gui-42.identity" gives 42, while
// "gui-42x.identity" and "gui-0.identity" give nothing.
std::optional<pid_t> identity_pid(std::string_view name) {
  constexpr std::string_view kPrefix = "gui-", kSuffix = ".identity";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// EPERM means the process lives under another user: alive all the same.
bool process_lives(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::optional<SocketIdentity> read_identity(int directory, const char* name) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from hanging on a FIFO put there
  // since the type check.
  UniqueFd fd(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string text(kMaxIdentityBytes + 1, '\0');
  ssize_t n = ::read(fd.get(), text.data(), text.size());
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  auto identity = decode_socket_identity(text);
  if (!identity) return std::nullopt;
  return *identity;
}

}  // namespace

std::size_t remove_stale_endpoints(const std::string& directory, pid_t own_pid) {
  UniqueFd directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory_fd) return 0;
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets a
  // copy and directory_fd stays usable for the calls below.
  const int copy = ::fcntl(directory_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 0;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return 0;
  }
  std::size_t removed = 0, seen = 0;
  while (dirent* entry = ::readdir(listing)) {
    if (++seen > kMaxSweptEntries) break;
    auto pid = identity_pid(entry->d_name);
    if (!pid || *pid == own_pid || process_lives(*pid)) continue;
    struct stat status;
    if (::fstatat(directory_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
      continue;
    // The recorded pid must agree with the file name before its device and inode are compared with
    // the socket's.
    if (auto identity = read_identity(directory_fd.get(), entry->d_name); identity && identity->pid == std::uint32_t(*pid)) {
      const std::string socket = directory + "/gui-" + std::to_string(*pid) + ".sock";
      if (socket_identity_matches(socket, *identity)) ::unlink(socket.c_str());
    }
    // Reached for an unreadable record too, so such a file is not met again at the next sweep.
    if (::unlinkat(directory_fd.get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace halvo::launcher_control
