/*
 * Turns an errno value into a FileError: three numbers get a kind callers can test, others stay
 * `system`, and strerror supplies the text.
 */
#include "platform/files/file_error.h"

#include <cerrno>
#include <cstring>

namespace halvo::files {

FileError system_error(int error_number) {
  FileErrorKind kind = FileErrorKind::system;
  if (error_number == ENOENT) kind = FileErrorKind::not_found;
  if (error_number == EEXIST) kind = FileErrorKind::already_exists;
  if (error_number == EINVAL) kind = FileErrorKind::invalid_input;
  return FileError{kind, std::strerror(error_number)};
}

}  // namespace halvo::files
