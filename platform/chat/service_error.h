#pragma once
// The error value of every chat, agent and account client: a sentence for the user plus what the
// caller needs to decide about its receipt (status, re-authentication, whether the request may
// already have reached the service).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace halvo::platform::chat {

enum class ErrorKind : std::uint8_t {
  general = 0,       // set-up or validation
  credential = 1,    // re-authentication flag set
  route = 4,         // route not found
  refused = 5,       // refused by the service
  transport = 6,
  protocol = 7,      // malformed reply, frame, event or stream
  limit = 8,         // limit exceeded
  stalled = 9,       // output queue not consumed
  stopped = 10,      // stopped locally or superseded
};

struct ServiceError {
  std::string message;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::uint16_t has_status = 0;
  std::uint16_t status = 0;
  bool reauthenticate = false;
  bool unconfirmed = false;
  ErrorKind kind = ErrorKind::general;

  static ServiceError make(ErrorKind kind, std::string message) {
    ServiceError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  static ServiceError credential(std::string message) {
    auto error = make(ErrorKind::credential, std::move(message));
    error.reauthenticate = true;
    return error;
  }
  ServiceError&& with_unconfirmed(bool flag = true) && {
    unconfirmed = flag;
    return std::move(*this);
  }
  ServiceError&& with_status(std::uint16_t value) && {
    has_status = 1;
    status = value;
    return std::move(*this);
  }
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

template <typename T>
using ServiceResult = std::expected<T, ServiceError>;

inline std::unexpected<ServiceError> service_fail(ErrorKind kind, std::string message) {
  return std::unexpected(ServiceError::make(kind, std::move(message)));
}
inline std::unexpected<ServiceError> service_fail(ServiceError error) { return std::unexpected(std::move(error)); }

}  // namespace halvo::platform::chat
