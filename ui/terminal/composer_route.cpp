/*
 * Reads the workspace's focused pane or selected tab as a route, reshapes that route into the form
 * kept with captured text, and later checks a route against such a capture. The identifier in a
 * capture is a pane's when a session is present and a tab's when not, so a tab route and a session
 * capture never match even if their identifiers are equal.
 */
#include "ui/terminal/composer_route.h"

#include "ui/terminal/workspace.h"

namespace halvo::terminal {

bool route_matches_terminal_selection(const ComposerRoute& route, const CapturedTerminalSelection& selection) {
  if (route.destination != WorkspaceMode::terminal) return false;
  if (const auto* tab = std::get_if<TerminalTabRoute>(&route.selection))
    return !selection.session && selection.id == tab->tab;
  if (const auto* session = std::get_if<TerminalSessionRoute>(&route.selection))
    return selection.session && *selection.session == session->session && selection.id == session->pane;
  return false;
}

TerminalRouteSelection current_terminal_route(const workspace::TerminalWorkspace& terminal, const glaze::App& app) {
  // Without tabs there is no pane to ask, so this check comes first; the empty route it gives
  // matches no capture.
  if (terminal.tabs().empty()) return std::monostate{};
  if (auto session = terminal.focused_terminal_panel().read(app).selected_session())
    return TerminalSessionRoute{std::move(*session), terminal.focused_pane_id()};
  return TerminalTabRoute{terminal.selected_tab_id()};
}

CapturedTerminalSelection capture_terminal_selection(const workspace::TerminalWorkspace& terminal,
                                                     const glaze::App& app) {
  auto route = current_terminal_route(terminal, app);
  if (auto* session = std::get_if<TerminalSessionRoute>(&route)) return {std::move(session->pane), std::move(session->session)};
  if (auto* tab = std::get_if<TerminalTabRoute>(&route)) return {std::move(tab->tab), std::nullopt};
  return {};
}

}  // namespace halvo::terminal
