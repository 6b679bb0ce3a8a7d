// The runtime library's only process entry: a launcher calls it once with a role number.

#include <cstdint>

#include "runtime/roles/role_entry.h"

extern "C" __attribute__((visibility("default"))) std::int32_t halvo_shared_entry(std::uint32_t role) {
  return halvo::runtime::run_role(role);
}
