#include "platform/private_storage/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/private_storage/private_storage.h"

namespace halvo::private_storage {

namespace stale_temporaries_detail {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kUuidChars = 36;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_uuid(std::string_view text) {
  if (text.size() != kUuidChars) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

// The clock the kernel stamps file times with, which may run a tick behind the precise one.
std::chrono::system_clock::time_point coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// Taken when the library is loaded, before any store of this process can write, on the file
// times' own clock: every temporary of this process is at least as new, and one left by a
// process that ended before is older (or, within the same tick, equal and kept).
const std::chrono::system_clock::time_point kStorageLoaded = coarse_now();

}  // namespace stale_temporaries_detail

bool is_temporary_name(std::string_view name) {
  namespace d = stale_temporaries_detail;
  if (name.size() < 1 + 1 + 1 + d::kUuidChars + d::kSuffix.size() || name.front() != '.' || !name.ends_with(d::kSuffix))
    return false;
  std::string_view inner = name.substr(1, name.size() - 1 - d::kSuffix.size());
  std::string_view uuid = inner.substr(inner.size() - d::kUuidChars);
  std::string_view key = inner.substr(0, inner.size() - d::kUuidChars);
  if (!d::is_lower_uuid(uuid) || key.size() < 2 || key.back() != '.') return false;
  key.remove_suffix(1);
  return validate_key(key).has_value();
}

std::chrono::system_clock::time_point process_start_time() { return stale_temporaries_detail::kStorageLoaded; }

std::size_t remove_stale_temporaries(const DirectoryHandle& handle, std::chrono::system_clock::time_point older_than) {
  const int listing = ::openat(handle.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    struct stat status{};
    if (::fstatat(handle.descriptor(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a private regular file of this user, as the store's own writes make them.
    if (!check_owner_private(status, false)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    if (modified < older_than) stale.emplace_back(name);
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const auto& name : stale)
    if (::unlinkat(handle.descriptor(), name.c_str(), 0) == 0) ++removed;
  return removed;
}

}  // namespace halvo::private_storage
