// The saved terminal workspace's check: each rule with the sentence of its first failure.

#include <gtest/gtest.h>

#include <functional>

#include "ui/workspace/terminal_restore.h"

namespace halvo::workspace {
namespace {

using retained::PaneLayout;
using retained::RetainedPane;
using retained::SplitAxis;
using retained::WorkspaceSnapshot;

// Two tabs in one group: "a" with panes p1 | p2, "b" with p3.
WorkspaceSnapshot valid_snapshot() {
  // The starting point passes the check, so a case needs only one change to break a rule. Tests
  // index into it: tab 0 holds p1 and p2, tab 1 holds p3, and the pane records follow in the order
  // p1, p2, p3.
  WorkspaceSnapshot s;
  s.groups.push_back({"g", "Local", false});
  s.tabs.push_back({"a", "Tab 1", "g", PaneLayout::of_split(SplitAxis::columns, 0.5f, PaneLayout::leaf("p1"), PaneLayout::leaf("p2")),
                    "p1", std::nullopt});
  s.tabs.push_back({"b", "Tab 2", "g", PaneLayout::leaf("p3"), "p3", std::nullopt});
  s.selected_tab = "a";
  // Each pane named in a layout needs a record, and each record a place in a layout; these three
  // match the two layouts exactly.
  for (const char* id : {"p1", "p2", "p3"}) {
    RetainedPane pane;
    pane.id = id;
    pane.cwd = "/tmp";
    s.panes.push_back(pane);
  }
  return s;
}

TEST(TerminalRestore, EachRuleGivesItsSentence) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceSnapshot&)> change;
    // An empty value means that the snapshot is accepted.
    std::optional<std::string_view> expected;
  };
  // Several cases mark the edge of a range or tell two sentences apart. A pane may keep 1,000
  // history entries but not 1,001, and a title of 33 characters is too long. An empty group id is
  // reported as a layout failure, whereas a blank or overlong group title has the groups' own
  // sentence.
  const std::vector<Case> cases = {
      {"valid", [](WorkspaceSnapshot&) {}, std::nullopt},
      {"17 tabs",
       [](WorkspaceSnapshot& s) {
         // The two tabs plus 15 copies make 17. The copies also repeat the id "b" and its pane,
         // which would be layout failures, so this case also shows that the bounds are reported
         // first.
         for (int i = 0; i < 15; ++i) s.tabs.push_back(s.tabs.back());
       },
       kTerminalBoundsInvalid},
      {"9 groups",
       [](WorkspaceSnapshot& s) {
         // One group plus eight makes nine. Their ids, "g0" to "g7", differ from each other and
         // from "g", so the number of groups is what fails.
         for (int i = 0; i < 8; ++i) s.groups.push_back({"g" + std::to_string(i), "G", false});
       },
       kTerminalBoundsInvalid},
      {"no tabs", [](WorkspaceSnapshot& s) { s.tabs.clear(); }, kTerminalBoundsInvalid},
      {"repeated tab id", [](WorkspaceSnapshot& s) { s.tabs[1].id = "a"; }, kTerminalLayoutInvalid},
      {"unknown group", [](WorkspaceSnapshot& s) { s.tabs[1].group = "nope"; }, kTerminalLayoutInvalid},
      {"zoomed pane outside the layout", [](WorkspaceSnapshot& s) { s.tabs[0].zoomed = "p3"; }, kTerminalLayoutInvalid},
      {"focused pane outside the layout", [](WorkspaceSnapshot& s) { s.tabs[1].focused = "p1"; }, kTerminalLayoutInvalid},
      {"pane in two layouts", [](WorkspaceSnapshot& s) { s.tabs[1].layout = PaneLayout::leaf("p1"); s.tabs[1].focused = "p1"; },
       kTerminalLayoutInvalid},
      {"layout pane without a record", [](WorkspaceSnapshot& s) { s.panes.pop_back(); }, kTerminalLayoutInvalid},
      {"ratio out of range",
       [](WorkspaceSnapshot& s) {
         // A ratio of exactly 1 is refused. The split keeps the same two panes, so the focused
         // pane and the records still fit and only the ratio is at fault.
         s.tabs[0].layout = PaneLayout::of_split(SplitAxis::rows, 1.0f, PaneLayout::leaf("p1"), PaneLayout::leaf("p2"));
       },
       kTerminalLayoutInvalid},
      {"orphaned pane record",
       [](WorkspaceSnapshot& s) {
         // "p4" stands in no layout. This is the reverse of a layout pane without a record, and it
         // has its own sentence.
         RetainedPane extra;
         extra.id = "p4";
         s.panes.push_back(extra);
       },
       kTerminalOrphans},
      {"1,000 history entries", [](WorkspaceSnapshot& s) { s.panes[0].commands.assign(1000, "ls"); }, std::nullopt},
      {"1,001 history entries", [](WorkspaceSnapshot& s) { s.panes[0].commands.assign(1001, "ls"); }, kTerminalPanesInvalid},
      {"relative working directory", [](WorkspaceSnapshot& s) { s.panes[1].cwd = "work"; }, kTerminalPanesInvalid},
      {"empty group id", [](WorkspaceSnapshot& s) { s.groups[0].id.clear(); }, kTerminalLayoutInvalid},
      {"blank group title", [](WorkspaceSnapshot& s) { s.groups[0].title = "  "; }, kTerminalGroupsInvalid},
      {"33-character group title", [](WorkspaceSnapshot& s) { s.groups[0].title = std::string(33, 'x'); },
       kTerminalGroupsInvalid},
  };
  for (const auto& c : cases) {
    // Each change is applied to a newly built snapshot, so no case sees the damage done by
    // another.
    WorkspaceSnapshot s = valid_snapshot();
    c.change(s);
    EXPECT_EQ(validate_terminal_snapshot(s), c.expected) << c.name;
  }
  // The notice puts the failed rule's sentence between a fixed opening and a fixed ending that
  // tells the user what happens instead.
  EXPECT_EQ(terminal_restore_notice(kTerminalOrphans),
            "Terminal workspace restore failed: Terminal workspace contains orphaned state. Using a temporary new "
            "workspace; saved bytes are unchanged.");
}

}  // namespace
}  // namespace halvo::workspace
