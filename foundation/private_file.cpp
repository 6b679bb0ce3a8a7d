/*
 * Keeps private state on disk by checking or creating owner-only directories, replacing files
 * whole and reading them back under a size limit. Directories are judged by lstat on the path,
 * while opened files are judged by fstat on the descriptor, so the checks apply to the very file
 * that is then used. Failures come back as sentences built from errno, which has to be read before
 * another call changes it.
 */
#include "foundation/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/unique_fd.h"

namespace halvo {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Works on the text alone: "state" gives ".", "/state" gives "/", and "/a/b" gives "/a".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status ensure_private_directory(const std::string& path) {
  if (path.empty()) return fail("The private directory has no path.");
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only a missing path leads to creation; any other lstat failure, such as a parent that may
    // not be searched, is reported.
    if (errno != ENOENT) return fail(fmt::format("Could not inspect {}: {}.", path, errno_text()));
    std::string parent = parent_of(path);
    if (parent != path && parent != "/" && parent != ".") {
      struct stat parent_st{};
      // The recursion ends at the first ancestor that exists: for /a/b/c with only /a present, it
      // makes /a/b and then /a/b/c.
      if (::lstat(parent.c_str(), &parent_st) != 0) HALVO_TRY_STATUS(ensure_private_directory(parent));
    }
    // EEXIST means someone else created the path since the lstat above. It is accepted here
    // because the second lstat and the checks below judge whatever is there now.
    if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
      return fail(fmt::format("Could not create {}: {}.", path, errno_text()));
    if (::lstat(path.c_str(), &st) != 0) return fail(fmt::format("Could not inspect {}: {}.", path, errno_text()));
  }
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link, not a private directory.", path));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a directory.", path));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user.", path));
  // Any difference in the permission bits is reset, so 0755 is narrowed and 0500 gets its write
  // bit back.
  if ((st.st_mode & 0777) != kPrivateDirectoryMode && ::chmod(path.c_str(), kPrivateDirectoryMode) != 0)
    return fail(fmt::format("Could not make {} private: {}.", path, errno_text()));
  return {};
}

Status write_private_file(const std::string& path, std::string_view bytes) {
  std::uint64_t nonce = 0;
  // Without random bytes the process id still gives a name. O_EXCL below makes a name already in
  // use an error, never an overwrite.
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = static_cast<std::uint64_t>(::getpid());
  std::string temporary = fmt::format("{}.tmp-{}-{:016x}", path, ::getpid(), nonce);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return fail(fmt::format("Could not write {}: {}.", path, errno_text()));
  auto written = write_all(fd.get(), bytes);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete contents.
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_text());
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(fmt::format("Could not write {}: {}; its saved bytes are unchanged.", path, written.error().message));
  }
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason is copied first because unlink may overwrite errno.
    std::string cause = errno_text();
    ::unlink(temporary.c_str());
    return fail(fmt::format("Could not replace {}: {}; its saved bytes are unchanged.", path, cause));
  }
  // Flushing the directory makes the rename itself durable. The new file is already in place, so a
  // failure here is not reported.
  UniqueFd dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Result<UniqueFd> open_private_file(const std::string& path, bool writable) {
  const int access = writable ? O_RDWR | O_CREAT : O_RDONLY;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type check below
  // then refuses it.
  UniqueFd fd(::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
  if (!fd) return fail(fmt::format("Could not open {}: {}.", path, errno_text()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("Could not inspect {}: {}.", path, errno_text()));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file.", path));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user.", path));
  return fd;
}

Result<std::string> read_bounded_file(const std::string& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(fmt::format("Could not open {}: {}.", path, errno_text()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("Could not inspect {}: {}.", path, errno_text()));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file.", path));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return fail(fmt::format("{} is larger than {} bytes.", path, max_bytes));
  // Read to end of file rather than trusting the size: the file may grow meanwhile.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("Could not read {}: {}.", path, errno_text()));
    if (n == 0) break;
    // Checked before appending, so the result never exceeds the limit: with a limit of 100, 100
    // bytes pass and the 101st fails.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail(fmt::format("{} is larger than {} bytes.", path, max_bytes));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace halvo
