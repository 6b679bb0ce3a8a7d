// Whether the composer's route still reaches the terminal target its text was captured for.

#include <gtest/gtest.h>

#include "ui/terminal/composer_route.h"

namespace halvo::terminal {
namespace {
namespace composer_route_test {

// Each row of the table pairs a route with a captured selection and the answer
// route_matches_terminal_selection must give. A tab route matches when the captured identifier
// equals its tab id, case included, and no session was captured. A session route needs its pane id
// as the identifier and its own session id beside it.
TEST(ComposerRoute, OnlyTheSameTabOrTheSamePaneAndSessionMatch) {
  const ComposerRoute tab{WorkspaceMode::terminal, TerminalTabRoute{"tab-1"}};
  // The route lists the session id first, the capture lists the pane id first: {"pane-1", "s-1"}
  // matches, {"s-1", "s-1"} does not.
  const ComposerRoute session{WorkspaceMode::terminal, TerminalSessionRoute{"s-1", "pane-1"}};
  struct Case {
    const char* name;
    ComposerRoute route;
    CapturedTerminalSelection captured;
    bool matches;
  };
  const Case cases[] = {
      {"the same tab", tab, {"tab-1", std::nullopt}, true},
      {"the same tab id with a session", tab, {"tab-1", "s-1"}, false},
      {"another tab", tab, {"tab-2", std::nullopt}, false},
      {"a tab id differing in case", tab, {"Tab-1", std::nullopt}, false},
      {"the same pane and session", session, {"pane-1", "s-1"}, true},
      {"the same pane, another session", session, {"pane-1", "s-2"}, false},
      {"the same session, another pane", session, {"pane-2", "s-1"}, false},
      {"the pane without a session", session, {"pane-1", std::nullopt}, false},
      {"the session's id as the identifier", session, {"s-1", "s-1"}, false},
      {"no terminal target", {WorkspaceMode::terminal, std::monostate{}}, {"", std::nullopt}, false},
      {"another mode with a tab", {WorkspaceMode::chat, TerminalTabRoute{"tab-1"}}, {"tab-1", std::nullopt}, false},
      {"another mode with a session", {WorkspaceMode::files, TerminalSessionRoute{"s-1", "pane-1"}}, {"pane-1", "s-1"},
       false},
  };
  // The row's name goes into the failure text, since all rows share this line.
  for (const auto& c : cases) EXPECT_EQ(route_matches_terminal_selection(c.route, c.captured), c.matches) << c.name;
}

}  // namespace composer_route_test
}  // namespace
}  // namespace halvo::terminal
