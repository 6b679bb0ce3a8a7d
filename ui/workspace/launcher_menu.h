#pragma once
// The launcher menu's actions ("upper", "lower", "close", "modes", "next", "previous",
// "item:{n}"), as the launcher preview's custom actions, the root's right click, the compact
// launcher's keys and the "preview:" shell commands send them. With the menu closed, "next"
// and "previous" cycle the mode over the bar's order; with it open they turn its pages.

#include <cstdint>
#include <expected>
#include <filesystem>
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

namespace glaze {
class App;
class Window;
struct Keystroke;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::workspace_view {
struct LauncherPreview;
}  // namespace halvo::workspace_view

namespace halvo::workspace {

class Workspace;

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

  // The launcher menu action `name` (also what the "preview:" shell commands carry): none
  // when it ran, else its refusal.
  std::optional<std::string> apply_launcher_menu_action(Workspace& ws, std::string_view name, glaze::Context<Workspace>& cx);
  // The preview's opening (upper or lower list of the current mode), its closing and a row's
  // activation: none, or the refusal.
  void open_menu(Workspace& ws, bool upper, glaze::Context<Workspace>& cx);
  void close_menu(Workspace& ws, glaze::Context<Workspace>& cx);
  std::optional<std::string> activate(Workspace& ws, std::uint64_t n, glaze::Context<Workspace>& cx);
  // Installs an opening's rows while it is still the current one; true when installed.
  bool install(Workspace& ws, std::uint64_t generation, launcher_preview::LauncherPreviewMode preview_mode,
               WorkspaceMode mode, std::vector<launcher_preview::LauncherPreviewItem> rows, glaze::Context<Workspace>& cx);
  // The rows the preview shows now: the stored rows, or a live list read from its panel.
  std::vector<launcher_preview::LauncherPreviewItem> items(const Workspace& ws, const glaze::App& app) const;
  // The compact launcher's keys, before the focused field's bindings: true when the key drove
  // the launcher menu (opened, moved, paged, closed or activated it).
  bool key_step(Workspace& ws, const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<Workspace>& cx);
  // What the root render draws of it this frame; none while it is closed.
  std::optional<workspace_view::LauncherPreview> view(const Workspace& ws, const glaze::App& app) const;
  // A surface is shown over the view, the mode chooser or the tab list is open: the preview
  // stays closed.
  static bool blocked_by_surface(const Workspace& ws);

 private:
  static std::vector<std::filesystem::path> note_folders(const Workspace& ws, bool templates);
  void apply_template(Workspace& ws, std::uint64_t opening, const std::string& note_before,
                      std::expected<std::string, std::string> text, glaze::Context<Workspace>& cx);
};

// The mode "next" (or "previous") selects from `current` over the bar's cycle order: a mode
// missing from it counts as its first; none when the order is empty.
std::optional<WorkspaceMode> cycle_mode(WorkspaceMode current, const std::vector<WorkspaceMode>& cycle, bool next);

}  // namespace halvo::workspace
