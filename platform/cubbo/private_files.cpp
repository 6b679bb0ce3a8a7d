/*
 * Opens directories and files by descriptor and checks what was opened, not what a path named a
 * moment earlier. open_private_directory yields the descriptor that open_private_file resolves a
 * single name against, and read_at_most reads from the result. Refusals by the two openers give
 * the same receipt storage error.
 */
#include "platform/cubbo/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvo::cubbo {

CubboError receipt_storage_error() { return CubboError::receipt(std::string(kReceiptStorageMessage)); }

CubboResult<UniqueFd> open_private_directory(std::string_view path, bool create, bool require_private) {
  if (path.empty() || path.front() != '/') return std::unexpected(receipt_storage_error());
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return std::unexpected(receipt_storage_error());
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    // Steps over the separator. "/home/u" yields an empty component, "home" and "u"; after the
    // last one the position passes the end and the loop stops.
    at = end + 1;
    if (component.empty()) continue;  // the root, or a doubled separator
    if (component == "." || component == ".." || component.find('\0') != std::string_view::npos)
      return std::unexpected(receipt_storage_error());
    std::string name(component);
    // Creating first and accepting EEXIST avoids a gap between a test and the creation. If the
    // existing entry is a file or a link, the openat below refuses it.
    if (create && ::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(receipt_storage_error());
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(receipt_storage_error());
    // The move closes the parent's descriptor, so only the current level stays open.
    current = std::move(next);
  }
  if (require_private) {
    struct stat status {};
    // Any group or other bit refuses: 0700 & 077 is 0, while 0750 & 077 is 050.
    if (::fstat(current.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
      return std::unexpected(receipt_storage_error());
  }
  return current;
}

CubboResult<UniqueFd> open_private_file(int directory, std::string_view name, int flags) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected(receipt_storage_error());
  std::string text(name);
  // The mode matters only when flags include O_CREAT. A file created here but refused below is not
  // removed; that is left to the caller.
  UniqueFd fd(::openat(directory, text.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) return std::unexpected(receipt_storage_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0 || status.st_nlink != 1)
    return std::unexpected(receipt_storage_error());
  return fd;
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t have = 0;
  // A read may return less than asked, so it repeats until the limit or the end of the file. To
  // detect a longer file, a caller passes one byte more than it expects.
  while (have < limit) {
    ssize_t got = ::read(fd, out.data() + have, limit - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  out.resize(have);
  return out;
}

}  // namespace halvo::cubbo
