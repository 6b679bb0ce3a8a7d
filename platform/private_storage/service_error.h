#pragma once
// The error value of private storage, the credential store and the account and Chat clients:
// one sentence for the user, optional context, and the class of failure a view acts on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace halvo {

// Failure classes. Views tell a session that must be imported again (credential) from a
// service that could not be reached (unreachable) or that refused (refused, with a status).
namespace service_error_kind {
inline constexpr std::uint8_t invalid = 0;      // input, configuration or start-up
inline constexpr std::uint8_t credential = 1;   // stored session or credential
inline constexpr std::uint8_t setup = 2;        // account setup or allowance required
inline constexpr std::uint8_t not_found = 4;    // route not found
inline constexpr std::uint8_t refused = 5;      // the service refused the request
inline constexpr std::uint8_t unreachable = 6;  // not reached, or its reply could not be read
inline constexpr std::uint8_t unexpected = 7;   // unexpected or invalid reply
inline constexpr std::uint8_t limit = 8;        // a size limit was exceeded
inline constexpr std::uint8_t unconsumed = 9;   // output not consumed
inline constexpr std::uint8_t stopped = 10;     // stopped, cancelled or superseded
}  // namespace service_error_kind

struct ServiceError {
  std::string message;
  std::optional<std::string> code;    // the service's own error code
  std::optional<std::string> detail;  // the route of a refused request, or a second text
  std::optional<std::uint16_t> status;
  bool reauthenticate = false;  // the user must sign in or import the credential again
  bool unconfirmed = false;     // the request may have reached the service
  std::uint8_t kind = service_error_kind::invalid;

  static ServiceError make(std::uint8_t kind, std::string message) {
    ServiceError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  static ServiceError credential(std::string message) {
    ServiceError error = make(service_error_kind::credential, std::move(message));
    error.reauthenticate = true;
    return error;
  }

  // For callers that report through halvo::Error.
  Error to_error() const { return Error(message); }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

template <typename T>
using ServiceResult = std::expected<T, ServiceError>;

inline std::unexpected<ServiceError> fail(ServiceError error) { return std::unexpected(std::move(error)); }

}  // namespace halvo
