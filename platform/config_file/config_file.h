#pragma once
// The file side of importing and exporting conversation settings as a ".config" file the user
// chose: which paths are accepted, reading without following links and within a byte bound,
// recognising the destination as unchanged, and replacing it atomically and durably with a
// read-back check. Another program's newer file is never overwritten: every step re-checks the
// identities it recorded and stops with code 4 instead. Blocking; run on a worker.
//
//   auto target = HALVO_TRY(config_file::accept_path("~/chat.config"));
//   auto current = config_file::read(target);              // none, contents, or an error
//   auto digest = config_file::export_bytes(target, seen, bytes);

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_fd.h"

namespace halvo::config_file {

// In both directions.
inline constexpr std::size_t kMaxConfigFileBytes = 256'000;

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // file type and permission bits
  std::uint32_t owner = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;  // below 1,000,000,000
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct ConfigFileError {
  std::uint8_t code = 0;
  std::uint8_t detail = 0;  // the low byte of the system error number, when one caused it
  std::string_view text() const;
  friend bool operator==(const ConfigFileError&, const ConfigFileError&) = default;
};

// The text of each code, 0 to 12.
std::string_view error_text(std::uint8_t code);

struct ConfigTarget {
  std::string path;       // as accepted, "~" expanded
  std::string directory;  // the parent, canonical
  std::string name;
  FileIdentity directory_identity;
  UniqueFd directory_fd;
};

struct ConfigFileContents {
  std::string bytes;
  FileIdentity identity;
};

template <typename T>
using Outcome = std::expected<T, ConfigFileError>;

Outcome<ConfigTarget> accept_path(std::string_view path);
Outcome<std::optional<ConfigFileContents>> read(const ConfigTarget& target);
// Succeeds only while the destination is still the file last seen (or still absent).
Outcome<void> check_unchanged(const ConfigTarget& target, const std::optional<FileIdentity>& last_seen);
// The lowercase hexadecimal SHA-256 of the written bytes.
Outcome<std::string> export_bytes(const ConfigTarget& target, const std::optional<FileIdentity>& last_seen,
                                  std::string_view bytes);

}  // namespace halvo::config_file
