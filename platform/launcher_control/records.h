#pragma once
// The records of the control exchange: one request, one reply, each a strict JSON record.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"
#include "platform/launcher_control/io_error.h"

namespace halvo::launcher_control {

inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::size_t kRequestIdLength = 36;

enum class FailureCode : std::uint8_t {
  invalid_request,
  busy,
  unavailable,
  open_failed,
  completion_lost,
  transport,
  unsupported,
};

struct ControlFailure {
  FailureCode code = FailureCode::transport;
  std::string message;
  bool mutation_may_have_applied = false;

  // A system error of the exchange as a "transport" failure: before any byte of the request
  // can have reached the interface, or from the first attempt to send it on.
  static ControlFailure transport_not_applied(IoError error) {
    return {FailureCode::transport, std::move(error.message), false};
  }
  static ControlFailure transport_may_have_applied(IoError error) {
    return {FailureCode::transport, std::move(error.message), true};
  }
  friend bool operator==(const ControlFailure&, const ControlFailure&) = default;
};

// What a user is shown: the message, and a warning not to retry when it may have applied.
std::string failure_text(const ControlFailure& failure);

struct Opened {
  std::string directory;
  friend bool operator==(const Opened&, const Opened&) = default;
};
using Outcome = std::variant<Opened, ControlFailure>;

enum class Command : std::uint8_t { browse };

struct WireRequest {
  std::uint8_t version = kWireVersion;
  std::string request_id;
  Command command = Command::browse;
  std::string directory;
  friend bool operator==(const WireRequest&, const WireRequest&) = default;
};

struct WireReply {
  std::uint8_t version = kWireVersion;
  std::string request_id;
  Outcome outcome;
  friend bool operator==(const WireReply&, const WireReply&) = default;
};

Result<std::string> encode_request(const WireRequest& request);
Result<WireRequest> decode_request(std::string_view text);
Result<std::string> encode_reply(const WireReply& reply);
Result<WireReply> decode_reply(std::string_view text);

struct SocketIdentity;
// The identity file's record: {"pid":..,"uid":..,"device":..,"inode":..}, strict.
Result<std::string> encode_socket_identity(const SocketIdentity& identity);
Result<SocketIdentity> decode_socket_identity(std::string_view text);

// The request's own rules beyond its JSON form: version 1, a hyphenated UUID of 36
// characters, an absolute directory without NUL.
bool request_is_valid(const WireRequest& request);
// An opened directory must be non-empty, absolute and free of NUL.
bool is_valid_directory(std::string_view directory);

}  // namespace halvo::launcher_control
