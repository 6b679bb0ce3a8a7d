#include "platform/terminal/draft_save.h"

#include <gtest/gtest.h>

#include "testing/glaze/test_dispatcher.h"

namespace halvo::terminal {
namespace {
namespace workspace_test {

using namespace std::chrono_literals;

struct Fixture {
  std::shared_ptr<glaze::testing::TestDispatcher> dispatcher = std::make_shared<glaze::testing::TestDispatcher>();
  std::vector<glaze::Duration> passes;
  std::shared_ptr<DraftSaveScheduler> make(bool persistence) {
    std::function<void()> pass;
    if (persistence) pass = [this] { passes.push_back(dispatcher->elapsed()); };
    return DraftSaveScheduler::create(glaze::ForegroundExecutor(dispatcher), glaze::BackgroundExecutor(dispatcher), pass);
  }
};

TEST(DraftSaveTest, BurstsMakeOnePassAfterTheFirstRequest) {
  Fixture f;
  auto saves = f.make(true);
  for (int i = 0; i < 10; ++i) {
    saves->schedule();
    f.dispatcher->run_until_parked();
    f.dispatcher->advance_clock(5ms);
  }
  f.dispatcher->advance_clock(200ms);
  ASSERT_EQ(f.passes.size(), 1u);
  EXPECT_EQ(f.passes[0], glaze::Duration(120ms));
  EXPECT_FALSE(saves->pending());
  saves->schedule();  // 250 ms after the first: a new pass
  f.dispatcher->run_until_parked();
  f.dispatcher->advance_clock(120ms);
  EXPECT_EQ(f.passes.size(), 2u);
}

TEST(DraftSaveTest, NothingWithoutPersistenceOrAfterTheOwnerIsGone) {
  Fixture f;
  auto none = f.make(false);
  none->schedule();
  EXPECT_FALSE(none->pending());
  auto gone = f.make(true);
  gone->schedule();
  f.dispatcher->run_until_parked();
  gone.reset();
  f.dispatcher->advance_clock(200ms);
  EXPECT_TRUE(f.passes.empty());
}

}  // namespace workspace_test
}  // namespace
}  // namespace halvo::terminal

#include "platform/terminal/retained_records.h"

namespace halvo::terminal {
namespace {
namespace workspace_test {

TEST(RetainedRecordsTest, SubmittedCommandsAreKeptPerSessionNewestThousand) {
  TerminalRetainedRecords records;
  records.panes["p1"] = {};
  records.on_selection("p1", "s1");
  records.on_selection("unknown", "s9");  // skipped silently
  EXPECT_EQ(records.selected_pane, "unknown");
  for (int i = 0; i < 1001; ++i) records.on_command_submitted("p1", "cmd " + std::to_string(i));
  const auto& list = records.panes["p1"].commands["s1"];
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front(), "cmd 1");

  retained::RetainedPane restored;
  restored.id = "p1";
  restored.session = "s1";
  restored.commands = {"ls", "pwd"};
  EXPECT_EQ(records.restored_history({restored}, "p1", "s1"), (std::vector<std::string>{"ls", "pwd"}));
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
  drafts["p1"] = "";
  EXPECT_EQ(recover_pending_command("p1", "make test", access), editable);
  EXPECT_EQ(drafts["p1"], "make test");
  drafts["p1"] = "other text";
  EXPECT_EQ(recover_pending_command("p1", "make test", access),
            "The retained PTY was unavailable. Its command was retained in private recovery; the current draft and "
            "composition were not replaced.");
  EXPECT_EQ(drafts["p1"], "other text");
  EXPECT_EQ(recovery["\"p1\""], "make test");
}

}  // namespace workspace_test
}  // namespace
}  // namespace halvo::terminal
