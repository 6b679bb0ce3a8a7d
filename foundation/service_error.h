#pragma once
// The error value of private storage, the credential store and the account, Chat, agent and
// Vey clients: one sentence for the user, optional context, and what the caller needs to decide
// about it (the class of failure, the HTTP status, re-authentication, whether the request may
// already have reached the service).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace halvo {

// Failure classes. Views tell a session that must be imported again (credential) from a
// service that could not be reached (unreachable) or that refused (refused, with a status).
enum class ServiceErrorKind : std::uint8_t {
  invalid = 0,      // input, configuration, set-up or validation
  credential = 1,   // stored session or credential
  setup = 2,        // account setup or allowance required
  not_found = 4,    // route not found
  refused = 5,      // the service refused the request
  unreachable = 6,  // not reached, or its reply could not be read (transport)
  unexpected = 7,   // unexpected or malformed reply, frame, event or stream
  limit = 8,        // a size or count limit was exceeded
  unconsumed = 9,   // output queue not consumed
  stopped = 10,     // stopped locally, cancelled or superseded
};

struct ServiceError {
  std::string message;
  std::optional<std::string> code;    // the service's own error code
  std::optional<std::string> detail;  // the route of a refused request, or a second text
  std::optional<std::uint16_t> status;
  bool reauthenticate = false;  // the user must sign in or import the credential again
  bool unconfirmed = false;     // the request may have reached the service; never resent on its own
  ServiceErrorKind kind = ServiceErrorKind::invalid;

  static ServiceError make(ServiceErrorKind kind, std::string message) {
    ServiceError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  static ServiceError credential(std::string message) {
    ServiceError error = make(ServiceErrorKind::credential, std::move(message));
    error.reauthenticate = true;
    return error;
  }
  ServiceError&& with_unconfirmed(bool flag = true) && {
    unconfirmed = flag;
    return std::move(*this);
  }
  ServiceError&& with_status(std::uint16_t value) && {
    status = value;
    return std::move(*this);
  }

  // For callers that report through halvo::Error.
  Error to_error() const { return Error(message); }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

template <typename T>
using ServiceResult = std::expected<T, ServiceError>;

inline std::unexpected<ServiceError> fail(ServiceError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<ServiceError> service_fail(ServiceError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<ServiceError> service_fail(ServiceErrorKind kind, std::string message) {
  return std::unexpected(ServiceError::make(kind, std::move(message)));
}

}  // namespace halvo
