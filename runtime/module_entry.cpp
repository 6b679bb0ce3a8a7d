// The workspace module's only process entry: the runtime core calls it with the role number
// once a start needs more than the core answers by itself.

#include <cstdint>

#include "runtime/roles/role_entry.h"

extern "C" __attribute__((visibility("default"))) std::int32_t halvo_module_entry(std::uint32_t role) {
  return halvo::runtime::run_role(role);
}
