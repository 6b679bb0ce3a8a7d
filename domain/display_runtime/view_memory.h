#pragma once
// What the display runtime remembers of the service's views: the current view, the last current
// view that was not the music view, and the status text shown to the user.

#include <optional>
#include <string>

#include "domain/display/display_records.h"

namespace halvo::display {

struct ViewMemory {
  std::optional<DisplaySession> current_view;
  std::optional<DisplaySession> remembered_view;
  std::string status_text;
};

// Keeps a copy of the current view unless it is the music view.
void remember_current_view(ViewMemory& memory);

// Drops the current view and shows `status_text`; the remembered view stays.
void forget_current_view(ViewMemory& memory, std::string status_text);

}  // namespace halvo::display
