#pragma once
// The account service's device authorization answer. All six keys are required; a member the
// service adds later is skipped, so a newer service does not break sign-in.
//
// The grant carries the device and user codes, so its decode errors never quote string
// values: a misplaced code would otherwise appear in a logged or shown message.

#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records {

struct DeviceGrant {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  friend bool operator==(const DeviceGrant&, const DeviceGrant&) = default;
};
constexpr auto json_table(std::type_identity<DeviceGrant>) {
  using namespace json;
  using G = DeviceGrant;
  return record<G>("DeviceGrant", lenient, required("device_code", &G::device_code),
                   required("user_code", &G::user_code), required("verification_uri", &G::verification_uri),
                   required("verification_uri_complete", &G::verification_uri_complete),
                   required("expires_in", &G::expires_in), required("interval", &G::interval));
}

inline Result<DeviceGrant> decode_device_grant(const json::Value& answer) {
  return json::decode_value<DeviceGrant>(answer, {.redact_strings = true});
}

}  // namespace halvo::records
