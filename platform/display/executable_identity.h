#pragma once
// Which executable file a process is, and from which recorded source it was built. A starter
// checks this statement before it trusts a helper.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::display {

inline constexpr std::uint32_t kIdentityProtocolVersion = 1;
inline constexpr std::uint64_t kMaxExecutableBytes = 536'870'912;  // 512 MiB
inline constexpr std::size_t kExecutableReadBytes = 16'384;

// Both regular files with the same device, inode, size and modification time (seconds and
// nanoseconds): the file was not replaced or changed between the two readings.
bool same_file_identity(const struct stat& a, const struct stat& b);

// The SHA-256 of a file read under custody: the file may not change while it is hashed.
// Returns 64 lower-case hexadecimal characters.
Result<std::string> hash_executable(const std::filesystem::path& path);

struct ExecutableIdentity {
  std::string role;
  std::uint32_t protocol_version = kIdentityProtocolVersion;
  std::string source_digest;
  std::string source_revision;
  std::filesystem::path executable_path;
  std::string executable_sha256;
  std::string os;
  std::string arch;
  std::uint32_t pid = 0;

  // The running process's own executable (links resolved), hashed under custody.
  static Result<ExecutableIdentity> current(std::string_view role, std::string_view source_digest,
                                            std::string_view source_revision);
  // One JSON object, members in their fixed order; fails when the path is not UTF-8.
  Result<std::string> serialize() const;

  bool is_complete() const;
  // "Display helper identity does not match the exact staged candidate" unless this is a
  // complete display helper identity of exactly that file, digest and source.
  Status matches_candidate(const std::filesystem::path& expected_path, std::string_view expected_sha256,
                           std::string_view expected_source_digest) const;

  // Paths compare component by component.
  friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
};

}  // namespace halvo::display
