#pragma once
// Whether the shared composer's route still reaches the terminal target that text was captured
// for: the composer holds text for a while (staged, routed from another mode) and must not hand
// it to a tab or session that took the captured one's place.

#include <optional>
#include <string>
#include <variant>

#include "domain/state/workspace_mode.h"

namespace glaze {
class App;
}

namespace halvo::terminal {

namespace workspace {
class TerminalWorkspace;
}

// A terminal tab by its identifier.
struct TerminalTabRoute {
  std::string tab;
};
// A terminal session by its identifier, with the pane that shows it.
struct TerminalSessionRoute {
  std::string session;
  std::string pane;
};
using TerminalRouteSelection = std::variant<std::monostate, TerminalTabRoute, TerminalSessionRoute>;

struct ComposerRoute {
  WorkspaceMode destination;
  TerminalRouteSelection selection;
};

// The terminal target the text was captured for: a tab (no session) or a pane with its session.
struct CapturedTerminalSelection {
  std::string id;
  std::optional<std::string> session;
  friend bool operator==(const CapturedTerminalSelection&, const CapturedTerminalSelection&) = default;
};

// Identifiers are compared byte for byte; any route that is not the terminal's never matches.
bool route_matches_terminal_selection(const ComposerRoute& route, const CapturedTerminalSelection& selection);

// Where the composer's terminal route points now: the focused pane's session, or the selected
// tab while that pane shows none.
TerminalRouteSelection current_terminal_route(const workspace::TerminalWorkspace& terminal, const glaze::App& app);
// The same target in the captured form.
CapturedTerminalSelection capture_terminal_selection(const workspace::TerminalWorkspace& terminal,
                                                     const glaze::App& app);

}  // namespace halvo::terminal
