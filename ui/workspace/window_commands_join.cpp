// Window Commands inside the workspace: the Modes menu item, the router and the window command
// hotkeys reach the native commands panel, which first records the application that held the
// focus; the surface then lists that application's windows and the arrangements. What the panel
// does lives in ui/native_commands.

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace nc = halvo::native_commands;

void Workspace::open_window_commands(glaze::Context<Workspace>& cx) {
  if (!native_commands_panel_ || closing()) return;
  // Before this window is activated, while the other application still has the focus.
  native_commands_panel_->update(cx.app(), [](nc::NativeCommandsPanel& p, glaze::Context<nc::NativeCommandsPanel>& pcx) {
    p.capture_target(pcx);
  });
  open_native_commands(false, cx);
}

}  // namespace halvo::workspace
