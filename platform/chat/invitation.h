#pragma once
// A gateway invitation file: its bytes decoded and checked. The token is a credential: it
// never appears in an error text.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/json/record.h"
#include "foundation/service_error.h"

namespace halvo::platform::chat {

inline constexpr std::size_t kMaxInvitationBytes = 16'384;
inline constexpr std::size_t kMaxInvitationNameChars = 80;

struct InvitationWire {
  std::uint32_t version = 0;
  std::string id;
  std::string name;
  std::string endpoint;  // after import: the origin only
  std::string token;     // secret
};
constexpr auto json_table(std::type_identity<InvitationWire>) {
  using namespace json;
  using I = InvitationWire;
  return record<I>("InvitationWire", strict, required("version", &I::version), required("id", &I::id),
                   required("name", &I::name), required("endpoint", &I::endpoint), required("token", &I::token));
}

ServiceResult<InvitationWire> import_invitation(std::string_view bytes);

}  // namespace halvo::platform::chat
