#pragma once
// A composer's new text becomes its mode's draft through the domain reducer's mode-draft route,
// so a replaced draft follows the domain's rules (its selection at the end of the text, a new
// revision). The workspace keeps the drafts in its retained state; the route runs on a domain
// state that holds the mode's draft for the step.

#include <string>

#include "domain/state/draft.h"
#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

void route_mode_draft(Draft& draft, WorkspaceMode mode, std::string text);

}  // namespace halvo::workspace
