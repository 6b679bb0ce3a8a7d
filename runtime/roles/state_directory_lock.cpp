/*
 * Opens or creates the folder, opens the lock file inside it and tries the lock once, so a caller
 * gets an open descriptor, the held-elsewhere mark, an empty value for an unwritable folder, or an
 * error. The descriptor is the lock: closing it releases the folder, so the returned value must
 * outlive the window.
 */
#include "runtime/roles/state_directory_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/private_file.h"

namespace halvo::runtime {

Result<StateDirectoryLock> lock_state_directory(const std::string& directory) {
  if (directory.empty()) return fail("The state folder has no path.");
  // An existing folder keeps its mode: only one made here is made private.
  struct stat st{};
  if (::lstat(directory.c_str(), &st) != 0) HALVO_TRY_STATUS(ensure_private_directory(directory));
  std::string path = (std::filesystem::path(directory) / kStateLockFileName).string();
  const bool writable = ::access(directory.c_str(), W_OK) == 0;
  // Only a lock file known to be absent (ENOENT) lets an unwritable folder start without a lock;
  // any other lstat failure goes on to the open.
  if (!writable && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return StateDirectoryLock{};
  UniqueFd fd = HALVO_TRY(open_private_file(path, writable));
  int locked = 0;
  // A signal can interrupt flock, so EINTR alone repeats the call.
  do locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return StateDirectoryLock{std::move(fd)};
  if (errno == EWOULDBLOCK) return StateDirectoryLock{UniqueFd(), true};
  return fail(fmt::format("Could not lock {}: {}.", path, std::strerror(errno)));
}

std::string already_running_line(const std::string& directory) {
  std::error_code unresolved;
  // The path is tidied as text only: from /home, "a/../s" is shown as /home/s.
  std::string shown = std::filesystem::absolute(directory, unresolved).lexically_normal().string();
  if (unresolved) shown = directory;
  return fmt::format("Halvo is already running with the state folder {}; its window keeps the drafts, so bring "
                     "that window back instead of starting another.",
                     shown);
}

}  // namespace halvo::runtime
