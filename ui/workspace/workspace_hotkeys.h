#pragma once
// The global hotkeys: the link to the shortcut service, the hotkey table handed to it, and the
// dispatch of a delivered shortcut to its hotkey action. The workspace holds one by pointer; the
// actions themselves run over the workspace (workspace_hotkeys.cpp).

#include <cstdint>
#include <vector>

#include "ui/workspace/global_shortcuts.h"
#include "ui/workspace/hotkey_actions.h"

namespace glaze {
class App;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::workspace {

class Workspace;

struct WorkspaceHotkeys {
  // One global-shortcut action: nothing while quitting or composing; otherwise its hotkey
  // action runs.
  static void dispatch_global_shortcut(Workspace& ws, std::uint8_t kind, std::uint32_t argument, glaze::Context<Workspace>& cx);
  // The hotkey action a delivered shortcut stands for, run as `dispatch_global_shortcut` runs it.
  static void run_hotkey_action(Workspace& ws, const HotkeyAction& action, glaze::Context<Workspace>& cx);
  // Whether a text field of the current view has an input-method composition in progress.
  static bool composition_in_progress(const Workspace& ws, glaze::App& app);
  // Terminal shown in a work presentation: the window moves, at its size, to the top right
  // corner of the work area.
  static void dock_terminal(Workspace& ws, glaze::Context<Workspace>& cx);
  GlobalHotkeyState state() const { return link.effective_state(); }

  GlobalShortcutLink link;
  // The global hotkeys handed to the shortcut service; refreshed every two seconds.
  std::vector<HotkeyBinding> bindings;
};

}  // namespace halvo::workspace
