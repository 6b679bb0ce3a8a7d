#pragma once
// The launcher menu's actions ("upper", "lower", "close", "modes", "next", "previous",
// "item:{n}"), as the launcher preview's custom actions, the root's right click, the compact
// launcher's keys and the "preview:" shell commands send them. With the menu closed, "next"
// and "previous" cycle the mode over the bar's order; with it open they turn its pages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/app/task.h"
#include "ui/launcher_preview/discovery.h"
#include "ui/launcher_preview/preview_model.h"
#include "ui/workspace_view/launcher_keys.h"

namespace halvo::workspace {

using launcher_preview::kLauncherMenuClosed;
using launcher_preview::kUnknownMenuAction;

// The launcher preview the workspace holds: the open one, the selection its keys move, the
// change counter that every opening and closing advances (so a scan for a closed preview is never
// installed), the scan in flight and where the applications scan looks.
struct LauncherPreviewState {
  std::optional<launcher_preview::LauncherPreview> open;
  std::optional<workspace_view::LauncherMenu> keys;
  std::uint64_t generation = 0;
  std::optional<glaze::Task<void>> scan;
  launcher_preview::DiscoveryRoots discovery_roots = launcher_preview::DiscoveryRoots::system();
  // False, and nothing advanced, once the counter is exhausted.
  bool advance_generation();
};

// The mode "next" (or "previous") selects from `current` over the bar's cycle order: a mode
// missing from it counts as its first; none when the order is empty.
std::optional<WorkspaceMode> cycle_mode(WorkspaceMode current, const std::vector<WorkspaceMode>& cycle, bool next);

}  // namespace halvo::workspace
