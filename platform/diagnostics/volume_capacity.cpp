/*
 * Asks statvfs for the block counts of the file system behind an absolute path and turns them into
 * bytes, failing when the figures overflow or contradict each other.
 */
#include "platform/diagnostics/volume_capacity.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstring>
#include <string>

namespace halvo::diagnostics {

Result<VolumeCapacity> volume_capacity(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("Volume capacity requires an absolute native path.");
  // c_str() ends at the first NUL, so a path holding one would be measured as a shorter, different
  // path.
  if (path.find('\0') != std::string_view::npos) return fail("Volume path contains NUL.");
  struct statvfs figures{};
  if (::statvfs(std::string(path).c_str(), &figures) != 0) return fail(std::strerror(errno));
  std::uint64_t total = 0, available = 0;
  const std::uint64_t fragment = figures.f_frsize;
  // Block counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
  if (__builtin_mul_overflow(fragment, static_cast<std::uint64_t>(figures.f_blocks), &total))
    return fail("Volume total overflow.");
  if (__builtin_mul_overflow(fragment, static_cast<std::uint64_t>(figures.f_bavail), &available))
    return fail("Volume available overflow.");
  if (total == 0 || available > total) return fail("Volume capacity is incomplete.");
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  double observed = std::chrono::duration<double>(since_epoch).count();
  return VolumeCapacity{total, available, observed > 0 ? observed : 0};
}

}  // namespace halvo::diagnostics
