/*
 * Answers questions about the one current view without changing it; storing an issued generation
 * is left to the caller.
 */
#include "domain/display/display_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo::display {

std::vector<DisplaySession> DisplayRegistry::views() const {
  if (!current) return {};
  return {*current};
}

Result<DisplaySession> DisplayRegistry::view(std::string_view id) const {
  if (!current || current->id != id) return fail("Unknown view ID");
  return *current;
}

Result<std::uint64_t> DisplayRegistry::next_generation() const {
  std::uint64_t highest = last_generation;
  if (current) highest = std::max(highest, current->generation);
  // Tested before adding, since unsigned overflow would wrap to 0 and reuse old numbers.
  if (highest == std::numeric_limits<std::uint64_t>::max()) return fail("Display registration generation exhausted");
  return highest + 1;
}

Status validate_clock(double seconds) {
  // The isfinite test also catches NaN, which would pass the comparison.
  if (!std::isfinite(seconds) || seconds < 0) return fail("Invalid display service clock");
  return {};
}

}  // namespace halvo::display
