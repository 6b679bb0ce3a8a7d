/*
 * Forwards to the shared listener makers from a place where Workspace is a complete type; the weak
 * handles do not keep the workspace alive.
 */
#include "ui/workspace/chrome_listeners.h"

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

KeyDownListener workspace_action_key(std::string action, glaze::WeakEntity<Workspace> workspace) {
  return on_action_key_down(std::move(action), std::move(workspace));
}

ClickListener quicklink_cancel_click(glaze::WeakEntity<Workspace> workspace, std::uint64_t generation) {
  return on_quicklink_cancel_click(std::move(workspace), generation);
}

}  // namespace halvo::workspace
