#pragma once
// The launcher menu's actions ("upper", "lower", "close", "modes", "next", "previous",
// "item:{n}"), as the launcher preview's custom actions, the root's right click and the
// "preview:" shell commands send them. This build installs no preview list, so the menu is
// always closed: "next" and "previous" cycle the mode, "modes" opens the mode chooser, and an
// item names nothing there is to activate.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

inline constexpr std::string_view kUnknownMenuAction = "Unknown launcher menu action";
inline constexpr std::string_view kLauncherMenuClosed = "The launcher menu is closed";

struct MenuUnchanged {};
struct MenuOpenModes {};
struct MenuSwitchTo {
  WorkspaceMode mode;
};
struct MenuRefused {
  std::string sentence;
};
using MenuStep = std::variant<MenuUnchanged, MenuOpenModes, MenuSwitchTo, MenuRefused>;

// What `action` does with the menu closed, in `current`, over the bar's cycle order.
MenuStep plan_launcher_menu_action(std::string_view action, WorkspaceMode current,
                                   const std::vector<WorkspaceMode>& cycle);

}  // namespace halvo::workspace
