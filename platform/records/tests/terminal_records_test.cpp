/*
 * Checks that text typed into a pane with hidden input is left out when terminal state is encoded,
 * whether it sits in the draft, the saved draft or the prediction.
 */
#include "platform/records/terminal_records.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::retained {
namespace {
namespace terminal_records_test {

Draft draft(std::string text, std::uint64_t anchor, std::uint64_t head, std::uint64_t revision) {
  return Draft{std::move(text), {anchor, head}, revision};
}

TEST(RetainedRecords, HiddenPaneInputNeverReachesTheRecord) {
  TerminalState terminal;
  auto& pane = terminal.sessions["s"].panes["p"];
  pane.draft = draft("hunter2", 7, 7, 4);
  pane.history_saved_draft = draft("sudo ls", 0, 0, 1);
  pane.prediction = "hunter2!";
  pane.input_visibility = InputVisibility::hidden;
  std::string text = json::encode(terminal).value();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("sudo"), std::string::npos) << text;
  auto back = json::decode<TerminalState>(text).value();
  // Indexing would create a missing pane with default values, so the nonzero revision also proves
  // that the pane itself was kept.
  EXPECT_EQ(back.sessions["s"].panes["p"].draft.revision, 4u);
  EXPECT_EQ(draft_for_retention(draft("secret", 1, 1, 2), true), draft("", 0, 0, 2));
}

}  // namespace terminal_records_test
}  // namespace
}  // namespace halvo::retained
