#pragma once
// The display helper's executable identity as read back from its identity record, where the
// member "serviceIdentity" holds it. Lenient; all nine keys required.

#include <optional>

#include "foundation/json/record.h"
#include "platform/display/executable_identity.h"

namespace halvo::records {

inline constexpr auto kExecutableIdentityAsRead = [] {
  using namespace json;
  using E = display::ExecutableIdentity;
  return record<E>("ExecutableIdentity", lenient, required("role", &E::role),
                   required("protocolVersion", &E::protocol_version), required("sourceDigest", &E::source_digest),
                   required("sourceRevision", &E::source_revision), required("executablePath", &E::executable_path),
                   required("executableSha256", &E::executable_sha256), required("os", &E::os),
                   required("arch", &E::arch), required("pid", &E::pid));
}();

inline constexpr std::string_view kServiceIdentityMember = "serviceIdentity";

// None when the envelope has no "serviceIdentity" or holds null there; the checks of the
// decoded identity belong to the display runtime.
inline Result<std::optional<display::ExecutableIdentity>> read_service_identity(const json::Value& envelope) {
  return json::decode_member<display::ExecutableIdentity, json::With<kExecutableIdentityAsRead>>(
      envelope, kServiceIdentityMember);
}

}  // namespace halvo::records
