#pragma once
// Private state: owner-only directories, files replaced whole by temporary-then-rename.

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo {

inline constexpr unsigned kPrivateDirectoryMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the directory (and missing parents) with mode 0700. The final directory must
// be a real directory, not a link, owned by this user; a wider mode is narrowed to 0700.
Status ensure_private_directory(const std::string& path);

// Writes `bytes` to a new temporary file beside `path` (mode 0600), flushes it and renames
// it over `path`, so readers see the old bytes or the new ones, never a mix. On failure the
// old file is untouched and the temporary is removed.
Status write_private_file(const std::string& path, std::string_view bytes);

// Writes every byte to `fd`, retrying interrupted and short writes; a write that takes
// nothing fails with the system's reason.
Status write_all(int fd, std::string_view bytes);

// Opens `path` for reading and writing, creating it with mode 0600 when missing, or, when not
// `writable`, an existing one for reading only. Refuses a link, anything but a regular file and a
// file another user owns. Closed on exec: no child keeps it.
Result<UniqueFd> open_private_file(const std::string& path, bool writable = true);

// Reads a whole regular file of at most `max_bytes`, refusing links.
Result<std::string> read_bounded_file(const std::string& path, std::size_t max_bytes);

}  // namespace halvo
