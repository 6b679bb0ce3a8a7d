#pragma once
// The display title and composer placeholder of each mode.

#include <string>
#include <string_view>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

std::string_view mode_title(WorkspaceMode mode);
// The chat composer says "Ask away".
std::string_view composer_placeholder(WorkspaceMode mode);
// The sentence shown where a mode's panel would be when that panel could not be started.
std::string absent_panel_text(WorkspaceMode mode);

}  // namespace halvo::workspace
