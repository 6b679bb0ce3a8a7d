#pragma once
// The form of a device authorization grant's device code: the unpadded URL-safe base64 text of
// 32 bytes. A grant whose code fails this is refused as an invalid answer.

#include <cstddef>
#include <string_view>

namespace halvo::account {

inline constexpr std::size_t kDeviceCodeBytes = 43;

// Exactly 43 bytes, each A-Z, a-z, 0-9, "-" or "_".
constexpr bool device_code_well_formed(std::string_view code) {
  if (code.size() != kDeviceCodeBytes) return false;
  for (char c : code) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace halvo::account
