// Window Commands inside the workspace: the Modes menu item, the router and the window command
// hotkeys reach the native commands panel, which first records the application that held the
// focus; the surface then lists that application's windows and the arrangements. What the panel
// does lives in ui/native_commands.

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::capture_window_target(glaze::Context<Workspace>& cx) {
  if (!native_commands_panel_ || closing()) return;
  // Before this window is activated, while the other application still has the focus.
  // Names are spelled out: the workspace may be built as one unity file with the other joins.
  using Panel = halvo::native_commands::NativeCommandsPanel;
  native_commands_panel_->update(cx.app(), [](Panel& p, glaze::Context<Panel>& pcx) { p.capture_target(pcx); });
}

void Workspace::open_window_commands(glaze::Context<Workspace>& cx) {
  if (!native_commands_panel_ || closing()) return;
  capture_window_target(cx);
  open_native_commands(false, cx);
}

}  // namespace halvo::workspace
