#pragma once
// Socket-level failures of the launcher control exchange: a system error number that says
// what kind of failure it is (ETIMEDOUT for an expired deadline, EINVAL for bad input or
// data, ENOENT, ECONNREFUSED, EACCES, ...) and the sentence to show.

#include <expected>
#include <string>

namespace halvo::launcher_control {

struct IoError {
  int code = 0;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(int code, std::string message) {
  return std::unexpected<IoError>(IoError{code, std::move(message)});
}
// The system's own text for the error number, followed by " (os error N)".
std::unexpected<IoError> io_fail_errno(int code);

}  // namespace halvo::launcher_control
