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

// Builds a pane as a capture would deliver it. The revision is assigned after `with_text`, so the
// given number holds whatever that call sets; the default of 0 leaves the merge to work out the
// real one.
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

// The stored counterpart of `pane`: the same draft and revision, but the commands go into
// `history`.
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
  // Builds the state before a merge from two possible sources of a revision: the entry of pane "p"
  // in session "s", and the pane of the same id in the previous workspace.
  const auto with_session = [](std::optional<TerminalPaneState> e, std::optional<RetainedPane> last = {}) {
    TerminalState t;
    // The bare subscript creates session "s" even when it gets no entry. The merge adds entries
    // only to sessions that are already known, so without this the fresh-entry cases would find
    // none.
    t.sessions["s"];
    if (e) t.sessions["s"].panes["p"] = *e;
    if (last) t.workspace = WorkspaceSnapshot{{}, {}, "", {*last}};
    return t;
  };
  // A revision counts changes of text. With an entry at 2 and a previous pane at 9, the larger is
  // taken, and the new text "c" makes it 10; with a previous pane at 6 and the same text "make",
  // it stays 6. Without either source, typed text gives 1 and empty text 0. At the largest 64-bit
  // value one more step would wrap round to 0, so the number stays where it is.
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
    // The merge changes the state in place, so it works on a copy of the constant case.
    TerminalState state = c.before;
    // The captured pane carries revision 0 in each of these cases, so a higher number in the
    // result was worked out by the merge.
    merge_terminal_drafts(state, WorkspaceSnapshot{{}, {}, "", {c.captured}});
    ASSERT_TRUE(state.workspace.has_value());
    ASSERT_EQ(state.workspace->panes.size(), 1u);
    EXPECT_EQ(state.workspace->panes[0].draft.revision, c.revision);
    const auto& panes = state.sessions["s"].panes;
    ASSERT_TRUE(panes.contains("p"));
    // The entry must agree with the merged pane in text, revision and commands. A shorter command
    // list replaces a longer history: three entries become the single "ls".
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
  // The previous pane had revision 3 and its text goes from "vim" to "vim x", hence 4, found
  // through the pane id alone since the new pane has no session.
  EXPECT_EQ(state.workspace->panes[0].draft.revision, 4u);
  // This merge starts from the workspace the previous one left. The text is unchanged, so the
  // revision stays 4, and naming a session that is not recorded still creates no entry.
  merge_terminal_drafts(state, WorkspaceSnapshot{{}, {}, "", {pane("p", "other", "vim x")}});
  EXPECT_TRUE(state.sessions.empty());
  EXPECT_EQ(state.workspace->panes[0].draft.revision, 4u);
}

// Two tabs: "t1" splits panes "a" (focused) and "b", both on session "s1"; "t2" holds pane "c" on
// session "s2"; pane "d" has no session yet.
WorkspaceSnapshot two_tabs(std::string selected_tab) {
  using retained::PaneLayout;
  WorkspaceSnapshot snap;
  snap.tabs.push_back({"t1", "Build", "g", PaneLayout::of_split(retained::SplitAxis::columns, 0.5f,
                                                                PaneLayout::leaf("a"), PaneLayout::leaf("b")),
                       "a", std::nullopt});
  snap.tabs.push_back({"t2", "Logs", "g",
                       PaneLayout::of_split(retained::SplitAxis::rows, 0.5f, PaneLayout::leaf("c"), PaneLayout::leaf("d")),
                       "c", std::nullopt});
  snap.selected_tab = std::move(selected_tab);
  // Pane "b" is listed before "a" although "a" has the focus in its tab, so a choice by list order
  // and a choice by focus give different results. The variable is assigned afresh for each of the
  // three panes.
  auto a = pane("b", "s1", "");
  a.cwd = "/tmp/b";
  snap.panes.push_back(a);
  a = pane("a", "s1", "make");
  a.cwd = "/tmp/a";
  snap.panes.push_back(a);
  a = pane("c", "s2", "tail");
  a.cwd = "/var/log";
  snap.panes.push_back(a);
  snap.panes.push_back(pane("d", std::nullopt, "x"));
  return snap;
}

TEST(TerminalSessions, EveryShownSessionIsRecordedWithItsTabAndSelectedPane) {
  struct Case {
    const char* name;
    std::string selected_tab;
    bool locked;
    std::optional<std::string> selected_session;
  };
  const Case cases[] = {
      {"first tab selected", "t1", false, "s1"},
      {"second tab selected, input locked", "t2", true, "s2"},
      {"a selected tab that does not resolve", "gone", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalState state;
    // The seeded state covers both fates of a session: "old" is in no pane of the snapshot and
    // must go, while "s2" is still shown and must keep its pin but lose the pane "moved".
    state.sessions["old"].title = "closed since";
    state.sessions["s2"].pin = retained::TerminalPin::keep_open;
    state.sessions["s2"].panes["moved"] = entry("gone", 1);
    const auto snap = two_tabs(c.selected_tab);
    // Sessions are recorded before the drafts are merged, because the merge creates no session. In
    // the other order "s1" would be unknown and the drafts of its panes would have no entry to go
    // to.
    record_terminal_sessions(state, snap, c.locked);
    merge_terminal_drafts(state, snap);
    // The selection follows the selected tab's focused pane: "t1" leads to "a" and so to "s1",
    // "t2" to "c" and so to "s2". A tab id that matches nothing gives no selection, yet the
    // sessions are recorded all the same.
    EXPECT_EQ(state.selected_session, c.selected_session);
    // The two are "s1" and "s2". "old" has been dropped, and pane "d" adds nothing because it has
    // no session.
    ASSERT_EQ(state.sessions.size(), 2u);
    const auto& s1 = state.sessions.at("s1");
    EXPECT_EQ(s1.title, "Build");
    EXPECT_EQ(s1.selected_pane, "a");  // the tab's focused pane over the one listed first
    EXPECT_EQ(s1.working_directory, "/tmp/a");
    EXPECT_EQ(s1.connection, LoadState::ready());
    EXPECT_EQ(s1.authorization,
              c.locked ? TerminalAuthorization::locked : TerminalAuthorization::allowed);
    EXPECT_EQ(s1.panes.size(), 2u);
    EXPECT_EQ(s1.panes.at("a").draft.text, "make");
    const auto& s2 = state.sessions.at("s2");
    EXPECT_EQ(s2.title, "Logs");
    EXPECT_EQ(s2.pin, retained::TerminalPin::keep_open);  // kept from the earlier record
    EXPECT_FALSE(s2.panes.contains("moved"));
    EXPECT_EQ(s2.panes.at("c").draft.text, "tail");
  }
}

}  // namespace terminal_drafts_test
}  // namespace
}  // namespace halvo::workspace
