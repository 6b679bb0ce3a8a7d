/*
 * Prepares a database path for a writable connection by creating what is missing and checking what
 * exists. Creation runs under a process-wide mutex and makes the folders, then the file, then
 * checks both sidecars. Files that already exist go through one check, which refuses anything but
 * a regular file and sets mode 0600.
 */
#include "platform/catalogue/catalogue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace halvo::catalogue {
namespace {

// Orders threads of this process only; a second process is handled by O_EXCL when the file is
// opened.
std::mutex creation_lock;

}  // namespace

// For "/data/halvo/c.db" it tries "/data", then "/data/halvo". A bare file name has no parent and
// succeeds at once.
Status create_parents(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::string current;
  for (const auto& part : parent) {
    if (part == "/") {
      current.assign(1, '/');
      continue;
    }
    if (!current.empty() && current.back() != '/') current += '/';
    current += part.string();
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
  }
  return {};
}

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

Status check_catalogue_artifact(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Catalogue artifact is not a regular file");
  if (path.find('\0') != std::string::npos) return fail("Invalid catalogue file name");
  if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
    // Linux refuses AT_SYMLINK_NOFOLLOW for fchmodat; the file was just seen to be regular,
    // so change it through a descriptor that cannot follow a link.
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return fail(os_error(errno));
    // O_PATH needs no read permission on the file. Combined with O_NOFOLLOW it opens a link itself
    // instead of failing, so the type is tested again on the descriptor.
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    struct stat opened {};
    int rc = ::fstat(fd, &opened);
    if (rc == 0 && !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return fail("Catalogue artifact is not a regular file");
    }
    // fchmod does not accept an O_PATH descriptor, so the mode is set through its /proc entry,
    // which leads to the opened file even if the name has changed since.
    std::string proc = fmt::format("/proc/self/fd/{}", fd);
    rc = rc == 0 ? ::chmod(proc.c_str(), 0600) : rc;
    // close() may overwrite errno, so it is saved first.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(os_error(saved));
  }
  return {};
}

Status create_catalogue_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(creation_lock);
  // c_str() ends at the first NUL, so the system calls would act on a shorter path than the string
  // holds.
  if (path.find('\0') != std::string::npos) return fail("Invalid catalogue file name");
  HALVO_TRY_STATUS(create_parents(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    HALVO_TRY_STATUS(check_catalogue_artifact(path));
  } else if (errno == ENOENT) {
    // O_EXCL fails if another process created the file after the lstat above; that file is then
    // checked like any existing one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno == EEXIST) {
      HALVO_TRY_STATUS(check_catalogue_artifact(path));
    } else {
      return fail(os_error(errno));
    }
  } else {
    return fail(os_error(errno));
  }
  // For "c.db" these are "c.db-wal" and "c.db-shm". Missing sidecars are fine and are not created
  // here.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string sidecar = path + suffix;
    if (::lstat(sidecar.c_str(), &st) == 0) {
      HALVO_TRY_STATUS(check_catalogue_artifact(sidecar));
    } else if (errno != ENOENT) {
      return fail(os_error(errno));
    }
  }
  return {};
}

}  // namespace halvo::catalogue
