#pragma once
// The display service's one current view and the generations it issues.

#include <optional>
#include <string_view>
#include <vector>

#include "domain/display/display_records.h"

namespace halvo::display {

struct DisplayRegistry {
  std::optional<DisplaySession> current;
  std::uint64_t last_generation = 0;  // the highest generation issued; outlives its view

  // Zero or one view, in the form written as the list of views.
  std::vector<DisplaySession> views() const;
  // The current view when its id matches byte for byte, else "Unknown view ID".
  Result<DisplaySession> view(std::string_view id) const;
  // Above both last_generation and the current view's; does not change the registry.
  Result<std::uint64_t> next_generation() const;
};

// A finite, non-negative clock value in seconds since the Unix epoch.
Status validate_clock(double seconds);

}  // namespace halvo::display
