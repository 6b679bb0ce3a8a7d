#pragma once
// The chrome's listeners that act on the workspace itself, for a join that draws a control the
// workspace answers (the Quicklink prompt's action keys and its Cancel): made where the
// workspace is complete (chrome_listeners.cpp), so the join needs only its handle.

#include <cstdint>
#include <string>

#include "glaze/app/entity.h"
#include "ui/chrome_keys/chrome_key_listeners.h"

namespace halvo::workspace {

class Workspace;

KeyDownListener workspace_action_key(std::string action, glaze::WeakEntity<Workspace> workspace);
ClickListener quicklink_cancel_click(glaze::WeakEntity<Workspace> workspace, std::uint64_t generation);

}  // namespace halvo::workspace
