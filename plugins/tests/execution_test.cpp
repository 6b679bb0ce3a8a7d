/*
 * Drives one checklist skill through preview, start and report_result and checks what the run
 * holds after each call. A preview has to match the current inputs before start accepts the run;
 * start then finishes the text step itself and hands out the first host action with a token. The
 * answer to that token completes the run, fails it, or is refused and leaves the request pending.
 */
#include "plugins/execution.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvo::plugins {
namespace {
namespace execution_test {

// The compose step feeds the create step, so a started run already has one finished step when the
// host is first asked for something.
Skill checklist() {
  Skill s;
  s.version = 1;
  s.inputs = {{"topic", "Project", std::string("Project")}};
  s.resources = {{"template", "text", "# ${topic}\n\n- [ ] Next step"}};
  s.actions = {{"compose", "text.compose", "template"}, {"create", "note.create", "compose"}};
  s.permissions = {{"note.create", "workspace.notes"}};
  s.outputs = {{"document", "create", "note"}};
  return s;
}

TEST(ExecutionTest, RunsReviewedStepsAndRefusesStaleTokens) {
  SkillRun run;
  run.name = "Checklist";
  run.contract = checklist();
  run.inputs = {{"topic", "Roof"}};
  auto not_armed = advance(run);
  ASSERT_FALSE(not_armed);
  EXPECT_EQ(not_armed.error().message, "Preview and Run before dispatching.");

  // Without a preview the run is refused.
  auto unreviewed = start(run);
  ASSERT_FALSE(unreviewed);
  EXPECT_EQ(unreviewed.error().message, "Preview the current inputs and permissions before running this skill.");

  ASSERT_TRUE(preview(run));
  auto first = start(run);
  // The outer result tells whether the call was accepted, the optional inside it whether a host
  // action is waiting; an empty optional means the run is over.
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->step.id, "create");
  EXPECT_EQ((*first)->step.value, "# Roof\n\n- [ ] Next step");
  ASSERT_EQ(run.completed.size(), 1u);  // the text step completed by the lifecycle itself
  EXPECT_EQ(run.completed[0].state, "completed");

  auto again = preview(run);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Cancel the current execution first.");

  auto busy = advance(run);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Waiting for the current host action.");

  const std::uint64_t token = (*first)->token;
  // A relative note path is refused by the lifecycle: the outcome is dropped, the request stays.
  auto relative = report_result(run, token, {true, "n.md"});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "The note provider must return its saved absolute path.");
  EXPECT_EQ(run.completed.size(), 1u);
  ASSERT_TRUE(run.pending);

  // The token one below the pending one is refused even with a valid path. Neither refusal uses up
  // the request, so the same token still works below.
  auto stale = report_result(run, token - 1, {true, "/tmp/n.md"});
  ASSERT_FALSE(stale);

  auto finished = report_result(run, token, {true, "/tmp/n.md"});
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_FALSE(finished->has_value());
  EXPECT_FALSE(run.armed);
  ASSERT_EQ(run.outputs.size(), 1u);
  EXPECT_EQ(run.outputs[0].find("value")->as_string(), "/tmp/n.md");

  // The answered token can never be recorded again.
  EXPECT_FALSE(report_result(run, token, {true, "/tmp/n.md"}));
}

TEST(ExecutionTest, ChangedInputsNeedAFreshPreview) {
  SkillRun run;
  run.contract = checklist();
  ASSERT_TRUE(preview(run));
  // The preview covered the default topic, Project, so it no longer describes this run.
  run.inputs = {{"topic", "Other"}};
  auto refused = start(run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Preview the current inputs and permissions before running this skill.");
}

TEST(ExecutionTest, FailedHostActionEndsTheRunWithAShortenedMessage) {
  SkillRun run;
  run.contract = checklist();
  ASSERT_TRUE(preview(run));
  auto first = start(run);
  ASSERT_TRUE(first && first->has_value());
  auto done = report_result(run, (*first)->token, {false, std::string(300, 'x')});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(done->has_value());
  // Compose and the failed create are both on record, but the only output comes from create, so
  // there is none.
  ASSERT_EQ(run.completed.size(), 2u);
  EXPECT_EQ(run.completed[1].state, "failed");
  EXPECT_EQ(run.completed[1].message->size(), kMaxFailureMessageCharacters);
  EXPECT_TRUE(run.outputs.empty());
}

TEST(ExecutionTest, TokenExhaustionKeepsTheAcceptedOutcomes) {
  SkillRun run;
  run.contract = checklist();
  ASSERT_TRUE(preview(run));
  // With the counter at its largest value no further token can be issued. Compose needs none and
  // stays recorded; create gets no token, so nothing is left pending.
  run.last_token = std::numeric_limits<std::uint64_t>::max();
  auto exhausted = start(run);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "Execution token exhausted");
  EXPECT_EQ(run.completed.size(), 1u);
  EXPECT_FALSE(run.pending);
}

}  // namespace execution_test
}  // namespace
}  // namespace halvo::plugins
