#pragma once
// The failure of a file service: a kind the caller can test (a missing path, a refused input,
// a name already taken) and the sentence shown for it.

#include <cstdint>
#include <string>

namespace halvo::files {

enum class FileErrorKind : std::uint8_t { invalid_input, already_exists, not_found, system };

struct FileError {
  FileErrorKind kind = FileErrorKind::system;
  std::string message;
  friend bool operator==(const FileError&, const FileError&) = default;
};

// The kind and text of a failed system call's error number.
FileError system_error(int error_number);

}  // namespace halvo::files
