#pragma once
// The Chat invitation file and the display helper's managed shutdown message. (The launcher
// control socket's identity record lives with that socket, in platform/launcher_control.)

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records {

// Lenient, all five keys required.
struct InvitationWire {
  std::uint8_t version = 0;
  std::string id;
  std::string name;
  std::string endpoint;
  std::string token;
  friend bool operator==(const InvitationWire&, const InvitationWire&) = default;
};
constexpr auto json_table(std::type_identity<InvitationWire>) {
  using namespace json;
  using I = InvitationWire;
  return record<I>("InvitationWire", lenient, required("version", &I::version), required("id", &I::id),
                   required("name", &I::name), required("endpoint", &I::endpoint), required("token", &I::token));
}

// The invitation carries a token: its decode errors never quote string values. Kept as the
// record's lenient reader; the Chat import reads the file strictly (platform/chat/invitation.h).
inline Result<InvitationWire> decode_invitation(std::string_view text) {
  return json::decode<InvitationWire>(text, {.redact_strings = true});
}

inline constexpr std::uint32_t kShutdownVersion = 1;
inline constexpr std::string_view kShutdownOperation = "shutdown";

// Strict: any other key is refused.
struct Shutdown {
  std::uint32_t version = kShutdownVersion;
  std::string operation{kShutdownOperation};
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
constexpr auto json_table(std::type_identity<Shutdown>) {
  using namespace json;
  return record<Shutdown>("Shutdown", strict, required("version", &Shutdown::version),
                          required("operation", &Shutdown::operation));
}

// A decoded frame is honoured only as version 1 "shutdown"; anything else is an unknown control.
inline bool is_known_shutdown(const Shutdown& frame) {
  return frame.version == kShutdownVersion && frame.operation == kShutdownOperation;
}

}  // namespace halvo::records
