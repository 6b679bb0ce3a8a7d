#pragma once
// The launcher menu's actions ("upper", "lower", "close", "modes", "next", "previous",
// "item:{n}"), as the launcher preview's custom actions, the root's right click, the compact
// launcher's keys and the "preview:" shell commands send them. With the menu closed, "next"
// and "previous" cycle the mode over the bar's order; with it open they turn its pages.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "ui/launcher_preview/preview_model.h"

namespace halvo::workspace {

using launcher_preview::kLauncherMenuClosed;
using launcher_preview::kUnknownMenuAction;

// The mode "next" (or "previous") selects from `current` over the bar's cycle order: a mode
// missing from it counts as its first; none when the order is empty.
std::optional<WorkspaceMode> cycle_mode(WorkspaceMode current, const std::vector<WorkspaceMode>& cycle, bool next);

}  // namespace halvo::workspace
