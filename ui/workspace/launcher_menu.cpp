#include "ui/workspace/launcher_menu.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "ui/workspace/workspace.h"

namespace halvo::workspace {

MenuStep plan_launcher_menu_action(std::string_view action, WorkspaceMode current,
                                   const std::vector<WorkspaceMode>& cycle) {
  // Opening gathers the mode's preview list; with none to show in this build the menu stays
  // closed, and closing a closed menu changes nothing.
  if (action == "upper" || action == "lower" || action == "close") return MenuUnchanged{};
  if (action == "modes") return MenuOpenModes{};
  if (action == "next" || action == "previous") {
    if (cycle.empty()) return MenuUnchanged{};
    const auto found = std::find(cycle.begin(), cycle.end(), current);
    const std::size_t i = found == cycle.end() ? 0 : static_cast<std::size_t>(found - cycle.begin());
    const std::size_t n = cycle.size();
    return MenuSwitchTo{cycle[action == "next" ? (i + 1) % n : (i + n - 1) % n]};
  }
  if (action.starts_with("item:")) {
    const std::string_view digits = action.substr(5);
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
      return MenuRefused{std::string(kLauncherMenuClosed)};
  }
  return MenuRefused{std::string(kUnknownMenuAction)};
}

std::optional<std::string> Workspace::apply_menu_action(std::string_view name, glaze::Window&, glaze::Context<Workspace>& cx) {
  return apply_launcher_menu_action(name, cx);
}

std::optional<std::string> Workspace::apply_launcher_menu_action(std::string_view name, glaze::Context<Workspace>& cx) {
  // The bar's cycle: the retained state keeps no bar order, so it is the files mode alone.
  const std::vector<WorkspaceMode> cycle{WorkspaceMode::files};
  MenuStep step = plan_launcher_menu_action(name, mode_, cycle);
  if (auto* refused = std::get_if<MenuRefused>(&step)) return std::move(refused->sentence);
  if (std::holds_alternative<MenuOpenModes>(step)) {
    if (!choose_mode_) {
      std::optional<glaze::FocusId> focus;
      if (window_id_)
        (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) { focus = window.focus_id(); });
      open_mode_chooser(focus, cx);
    }
  } else if (auto* to = std::get_if<MenuSwitchTo>(&step)) {
    set_mode(to->mode, presentation_, cx);
  }
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::workspace
