#pragma once
// The error of every call of the terminal client: a local failure with its operating-system
// kind, an error the endpoint returned, or a reply or check that could not be used.

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include "jux/tolv_records/protocol.h"

namespace halvo::terminal {

// Kinds that are not plain errno values.
inline constexpr int kKindOther = 0;
inline constexpr int kKindUnexpectedEof = -1;
inline constexpr int kKindWriteZero = -2;
inline constexpr int kKindInvalidData = -3;

struct TerminalError {
  enum class Variant { Io, Remote, Protocol };
  Variant variant = Variant::Io;
  int kind = kKindOther;  // Io only: an errno value or one of the kinds above
  std::string text;       // Io and Protocol
  jux::tolv_records::ProtocolError remote;

  static TerminalError io(int kind, std::string text) { return {Variant::Io, kind, std::move(text), {}}; }
  // The system's own text for an errno value.
  static TerminalError os(int error);
  static TerminalError protocol(std::string text) { return {Variant::Protocol, kKindOther, std::move(text), {}}; }
  static TerminalError from_remote(jux::tolv_records::ProtocolError error) {
    return {Variant::Remote, kKindOther, {}, std::move(error)};
  }

  bool is_io(int k) const { return variant == Variant::Io && kind == k; }
  // "NotFound: no session 'x'", "Invalid TOLV frame: ...", or the bare text.
  std::string display() const;
};

template <class T>
using TolvResult = std::expected<T, TerminalError>;

inline std::unexpected<TerminalError> tolv_fail(TerminalError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<TerminalError> denied(std::string text) {
  return tolv_fail(TerminalError::io(EACCES, std::move(text)));
}
inline std::unexpected<TerminalError> invalid_frame(std::string text) {
  return tolv_fail(TerminalError::protocol(std::move(text)));
}

// The refusal the panel makes itself before sending: displays as "BadRequest: {text}".
TerminalError invalid_argument(std::string text);

}  // namespace halvo::terminal
