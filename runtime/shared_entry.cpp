// The runtime library's only process entry: a launcher calls it once with a role number.

#include <cstdint>
#include <cstdio>

namespace {
constexpr std::int32_t kUnknownRoleStatus = 64;
}

extern "C" __attribute__((visibility("default"))) std::int32_t halvo_shared_entry(std::uint32_t role) {
  switch (role) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
      std::fputs("This Halvo role is not available in this build yet.\n", stderr);
      return 1;
    default:
      return kUnknownRoleStatus;
  }
}
