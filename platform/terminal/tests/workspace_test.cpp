/*
 * Checks two promises of the retained records: command history is kept for each pane and session
 * within a fixed bound, and a command left pending is handed back as text without destroying a
 * draft. The second test replaces the draft and recovery storage with two maps, so each outcome
 * can be read from them directly.
 */
#include <gtest/gtest.h>

#include "platform/terminal/retained_records.h"

namespace halvo::terminal {
namespace {
namespace workspace_test {

TEST(RetainedRecordsTest, SubmittedCommandsAreKeptPerSessionNewestThousand) {
  TerminalRetainedRecords records;
  records.panes["p1"] = {};
  records.on_selection("p1", "s1");
  records.on_selection("unknown", "s9");  // skipped silently
  // The selection is recorded even for a pane that has no entry in `panes`.
  EXPECT_EQ(records.selected_pane, "unknown");
  for (int i = 0; i < 1001; ++i) records.on_command_submitted("p1", "cmd " + std::to_string(i));
  const auto& list = records.panes["p1"].commands["s1"];
  ASSERT_EQ(list.size(), 1000u);
  // The loop submits "cmd 0" to "cmd 1000", 1001 commands, so only the oldest one falls out.
  EXPECT_EQ(list.front(), "cmd 1");

  retained::RetainedPane restored;
  restored.id = "p1";
  restored.session = "s1";
  restored.commands = {"ls", "pwd"};
  EXPECT_EQ(records.restored_history({restored}, "p1", "s1"), (std::vector<std::string>{"ls", "pwd"}));
  // The restored pane carries session "s1"; asking for "s2" gives no value rather than another
  // session's commands.
  EXPECT_FALSE(records.restored_history({restored}, "p1", "s2"));
}

TEST(RetainedRecordsTest, PendingCommandIsNeverRunAndNeverOverwritesADraft) {
  std::map<std::string, std::string> drafts, recovery;
  PendingCommandDrafts access{[&](const std::string& pane) -> std::optional<std::string> {
                                auto found = drafts.find(pane);
                                if (found == drafts.end()) return std::nullopt;
                                return found->second;
                              },
                              [&](const std::string& pane, const std::string& text) { drafts[pane] = text; },
                              [&](const std::string& key, const std::string& text) { recovery[key] = text; }};
  const std::string editable =
      "The retained PTY was unavailable. Its command remains editable for review; it was not executed.";
  drafts["p1"] = "make test";
  EXPECT_EQ(recover_pending_command("p1", "make test", access), editable);
  // An empty draft counts as free to fill, unlike the differing text below.
  drafts["p1"] = "";
  EXPECT_EQ(recover_pending_command("p1", "make test", access), editable);
  EXPECT_EQ(drafts["p1"], "make test");
  drafts["p1"] = "other text";
  EXPECT_EQ(recover_pending_command("p1", "make test", access),
            "The retained PTY was unavailable. Its command was retained in private recovery; the current draft and "
            "composition were not replaced.");
  EXPECT_EQ(drafts["p1"], "other text");
  // The recovery key is the pane id inside double quotes, not the bare id.
  EXPECT_EQ(recovery["\"p1\""], "make test");
}

}  // namespace workspace_test
}  // namespace
}  // namespace halvo::terminal
