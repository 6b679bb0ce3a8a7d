// The terminal panes' inputs merged into the retained terminal drafts.

#include <gtest/gtest.h>

#include "ui/workspace/joins/terminal.h"

namespace halvo::workspace {
namespace {
namespace terminal_drafts_test {

using retained::RetainedPane;
using retained::TerminalPaneState;
using retained::TerminalState;
using retained::WorkspaceSnapshot;

RetainedPane pane(std::string id, std::optional<std::string> session, std::string text,
                  std::vector<std::string> commands = {}, std::uint64_t revision = 0) {
  RetainedPane p;
  p.id = std::move(id);
  p.session = std::move(session);
  p.draft = Draft::with_text(std::move(text));
  p.draft.revision = revision;
  p.commands = std::move(commands);
  return p;
}

TerminalPaneState entry(std::string text, std::uint64_t revision, std::vector<std::string> commands = {}) {
  TerminalPaneState e;
  e.draft = Draft::with_text(std::move(text));
  e.draft.revision = revision;
  e.history = std::move(commands);
  return e;
}

TEST(TerminalDrafts, RevisionsFollowTheTextAcrossSnapshots) {
  struct Case {
    const char* name;
    TerminalState before;
    RetainedPane captured;
    std::uint64_t revision;                     // of the merged pane
    std::optional<TerminalPaneState> after;     // the entry of pane "p" in session "s"
  };
  const auto with_session = [](std::optional<TerminalPaneState> e, std::optional<RetainedPane> last = {}) {
    TerminalState t;
    t.sessions["s"];
    if (e) t.sessions["s"].panes["p"] = *e;
    if (last) t.workspace = WorkspaceSnapshot{{}, {}, "", {*last}};
    return t;
  };
  const Case cases[] = {
      {"same text keeps the entry's revision", with_session(entry("ls", 4)), pane("p", "s", "ls"), 4,
       entry("ls", 4)},
      {"changed text moves the revision", with_session(entry("ls", 4)), pane("p", "s", "ls -l"), 5,
       entry("ls -l", 5)},
      {"fresh entry for typed text", with_session(std::nullopt), pane("p", "s", "make"), 1, entry("make", 1)},
      {"fresh entry for empty text", with_session(std::nullopt), pane("p", "s", ""), 0, entry("", 0)},
      {"pending pane gains its session", with_session(std::nullopt, pane("p", std::nullopt, "make", {}, 6)),
       pane("p", "s", "make"), 6, entry("make", 6)},
      {"the larger of entry and predecessor", with_session(entry("a", 2), pane("p", std::nullopt, "b", {}, 9)),
       pane("p", "s", "c"), 10, entry("c", 10)},
      {"commands end equal to the pane's", with_session(entry("x", 1, {"ls", "make", "top"})),
       pane("p", "s", "x", {"ls"}), 1, entry("x", 1, {"ls"})},
      {"a saturated revision stays", with_session(entry("a", std::numeric_limits<std::uint64_t>::max())),
       pane("p", "s", "b"), std::numeric_limits<std::uint64_t>::max(),
       entry("b", std::numeric_limits<std::uint64_t>::max())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalState state = c.before;
    merge_terminal_drafts(state, WorkspaceSnapshot{{}, {}, "", {c.captured}});
    ASSERT_TRUE(state.workspace.has_value());
    ASSERT_EQ(state.workspace->panes.size(), 1u);
    EXPECT_EQ(state.workspace->panes[0].draft.revision, c.revision);
    const auto& panes = state.sessions["s"].panes;
    ASSERT_TRUE(panes.contains("p"));
    EXPECT_EQ(panes.at("p").draft.text, c.after->draft.text);
    EXPECT_EQ(panes.at("p").draft.revision, c.after->draft.revision);
    EXPECT_EQ(panes.at("p").history, c.after->history);
  }
}

TEST(TerminalDrafts, AnUnknownSessionCreatesNoEntryButKeepsTheRevision) {
  TerminalState state;
  state.workspace = WorkspaceSnapshot{{}, {}, "", {pane("p", "gone", "vim", {}, 3)}};
  // The session is known to no drafts map, and a pane that lost its session has a predecessor.
  merge_terminal_drafts(state, WorkspaceSnapshot{{}, {}, "", {pane("p", std::nullopt, "vim x")}});
  EXPECT_TRUE(state.sessions.empty());
  EXPECT_EQ(state.workspace->panes[0].draft.revision, 4u);
  merge_terminal_drafts(state, WorkspaceSnapshot{{}, {}, "", {pane("p", "other", "vim x")}});
  EXPECT_TRUE(state.sessions.empty());
  EXPECT_EQ(state.workspace->panes[0].draft.revision, 4u);
}

}  // namespace terminal_drafts_test
}  // namespace
}  // namespace halvo::workspace
