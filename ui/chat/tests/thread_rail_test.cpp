// The thread rail's filtered conversations and its selection, over a panel on a private state
// directory.

#include "ui/chat/thread_rail.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::ui::chat {
namespace {

std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

class ThreadRail : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.emplace(ChatPanel::create(dir.path(), no_environment));
    add("k1", "Évora trip", panel->connection_namespace);
    add("k2", "Budget", panel->connection_namespace);
    add("k3", "", panel->connection_namespace);
    add("k4", "évora (other account)", "another-namespace");
  }
  void add(std::string key, std::string title, std::string space) {
    Conversation conversation;
    conversation.title = std::move(title);
    conversation.conversation_namespace = std::move(space);
    panel->store.conversations[std::move(key)] = SharedRecord<Conversation>(std::move(conversation));
  }
  std::vector<std::string> keys(const SharedThreadEntries& entries) {
    std::vector<std::string> out;
    for (const auto& entry : *entries) out.push_back(entry.key);
    return out;
  }

  halvo::testing::TempDir dir;
  std::optional<ChatPanel> panel;
  ThreadRailCache rail;
};

TEST(ThreadRailFold, FullLowerCaseMappingPerCharacter) {
  EXPECT_EQ(fold_for_search("ÉVORA"), "évora");
  EXPECT_EQ(fold_for_search("İ"), "i\xCC\x87");  // one character becomes two
  EXPECT_EQ(fold_for_search("ΣΑΣ"), "σασ");       // no final-sigma context
}

TEST_F(ThreadRail, QueriesFoldBothSidesAndKeepToTheNamespace) {
  struct Case {
    std::string query;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"", {"k1", "k2", "k3"}},
      {"   ", {"k1", "k2", "k3"}},
      {"ÉV", {"k1"}},
      {" budget ", {"k2"}},
      {"other", {}},
  };
  for (const auto& c : cases) {
    panel->search_query = c.query;
    EXPECT_EQ(keys(rail.entries_for(*panel)), c.keys) << "query '" << c.query << "'";
  }
}

TEST_F(ThreadRail, CacheRebuildsOnlyWhenItsKeyChanges) {
  bool rebuilt = false;
  auto first = rail.entries_for(*panel, &rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(rail.entries_for(*panel, &rebuilt), first);
  EXPECT_FALSE(rebuilt);
  add("k5", "New", panel->connection_namespace);
  auto grown = rail.entries_for(*panel, &rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(grown->size(), 4u);
}

TEST_F(ThreadRail, SelectionOpensOnlyConversationsOfTheNamespace) {
  panel->selected_group = "g";
  panel->repl_open = true;
  auto revision = panel->chat_revision;
  select_thread(*panel, "k4");  // another account's
  EXPECT_NE(panel->store.selected, std::optional<std::string>("k4"));
  select_thread(*panel, "k2");
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k2"));
  EXPECT_FALSE(panel->selected_group.has_value());
  EXPECT_FALSE(panel->repl_open);
  EXPECT_GT(panel->chat_revision, revision);  // saved
  auto events = panel->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ThreadChanged>(events.back()).key, "k2");
  panel->closing = true;
  select_thread(*panel, "k1");
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k2"));
}

}  // namespace
}  // namespace halvo::ui::chat
