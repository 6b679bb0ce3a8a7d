// The thread rail's filtered conversations and its selection, over a panel on a private state
// directory, and a conversation opened from outside the panel in a headless application.

#include "ui/chat/thread_rail.h"

#include <gtest/gtest.h>

#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_panel_host.h"

namespace halvo::ui::chat {
namespace {
namespace thread_rail_test {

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

// The connection's own conversations come first; those of other connections follow, each
// naming its connection, so a changed provider address hides none of them.
TEST_F(ThreadRail, QueriesFoldBothSidesAndListOtherConnectionsLast) {
  struct Case {
    std::string query;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"", {"k1", "k2", "k3", "k4"}},
      {"   ", {"k1", "k2", "k3", "k4"}},
      {"ÉV", {"k1", "k4"}},
      {" budget ", {"k2"}},
      {"other", {"k4"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    panel->search_query = c.query;
    EXPECT_EQ(keys(rail.entries_for(*panel)), c.keys) << "query '" << c.query << "'";
  }
  panel->search_query.clear();
  auto entries = rail.entries_for(*panel);
  for (const auto& entry : *entries) EXPECT_EQ(entry.other_connection.empty(), entry.key != "k4") << entry.key;
}

TEST(ThreadRailConnection, OtherConnectionsAreNamedByTheirAddress) {
  struct Case {
    std::string space;
    std::optional<std::string> base_url;
    std::string label;
  };
  const Case cases[] = {
      {"compatible.a", "http://127.0.0.1:18470/v1", "http://127.0.0.1:18470/v1"},
      {"compatible.a", std::nullopt, "A compatible provider"},
      {"halvo.a.completions", std::nullopt, "Halvo Cloud"},
      {"unbound.gateway.a", std::nullopt, "No account connected"},
      {"vey.a", std::nullopt, "Another connection"},
  };
  for (const auto& c : cases) {
    Conversation conversation;
    conversation.conversation_namespace = c.space;
    if (c.base_url) conversation.identity = ConnectionIdentity{ProviderKind::open_ai_compatible, "", *c.base_url, "anonymous"};
    EXPECT_EQ(connection_label(conversation), c.label) << c.space;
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
  EXPECT_EQ(grown->size(), 5u);  // four of the account, one of another connection
}

TEST_F(ThreadRail, SelectionOpensAnyStoredConversationAndSaysWhenItIsAnotherConnections) {
  panel->selected_group = "g";
  panel->repl_open = true;
  auto revision = panel->chat_revision;
  EXPECT_FALSE(select_thread(*panel, "gone"));
  // Another connection's conversation opens to be read, and is not remembered for this one.
  EXPECT_TRUE(select_thread(*panel, "k4"));
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k4"));
  EXPECT_EQ(panel->notice, std::optional<std::string>(kOtherConnectionOpened));
  EXPECT_FALSE(panel->store.selected_by_namespace.contains(panel->connection_namespace));
  // It is read, not the open thread: nothing is announced for it.
  EXPECT_TRUE(panel->take_events().empty());
  EXPECT_TRUE(select_thread(*panel, "k2"));
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k2"));
  EXPECT_FALSE(panel->notice.has_value());
  EXPECT_FALSE(panel->selected_group.has_value());
  EXPECT_FALSE(panel->repl_open);
  EXPECT_GT(panel->chat_revision, revision);  // saved
  auto events = panel->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ThreadChanged>(events.back()).key, "k2");
  panel->closing = true;
  EXPECT_FALSE(select_thread(*panel, "k1"));
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k2"));
}

// Reading another connection's conversation and coming back: the way back leads to what was
// open before, this connection's conversation or none (the entry field with its draft), also
// after reading a second foreign conversation on the way; it changes nothing while no foreign
// conversation is open or while Chat closes.
TEST_F(ThreadRail, TheWayBackFromAnotherConnectionLeadsToWhatWasOpenBefore) {
  add("k5", "elsewhere too", "a-third-namespace");
  struct Case {
    std::optional<std::string> before;
    std::vector<std::string> read;
  };
  for (const Case& c : {Case{"k2", {"k4"}}, Case{std::nullopt, {"k4"}}, Case{"k1", {"k4", "k5"}},
                        Case{std::nullopt, {"k5", "k4"}}}) {
    panel->store.selected = c.before;
    panel->store.selected_by_namespace[panel->connection_namespace] = "k3";  // stale: replaced by what was open
    EXPECT_FALSE(return_to_connection(*panel));
    for (const auto& key : c.read) ASSERT_TRUE(select_thread(*panel, key));
    EXPECT_TRUE(panel->reading_other_connection());
    (void)panel->take_events();
    const auto revision = panel->chat_revision;
    ASSERT_TRUE(return_to_connection(*panel)) << c.before.value_or("entry");
    EXPECT_EQ(panel->store.selected, c.before);
    EXPECT_FALSE(panel->reading_other_connection());
    EXPECT_FALSE(panel->notice.has_value());
    EXPECT_GT(panel->chat_revision, revision);  // saved
    auto events = panel->take_events();
    EXPECT_EQ(events.size(), c.before ? 1u : 0u);
  }
  ASSERT_TRUE(select_thread(*panel, "k4"));
  panel->closing = true;
  EXPECT_FALSE(return_to_connection(*panel));
  EXPECT_EQ(panel->store.selected, std::optional<std::string>("k4"));
}

TEST(OpenConversation, OpensOnlyTheAccountsConversationsAndDropsThePendingSend) {
  halvo::testing::TempDir dir;
  auto platform = std::make_shared<glaze::testing::TestPlatform>();
  auto cell = glaze::App::create(platform);
  std::optional<glaze::Entity<ChatPanel>> panel;
  {
    auto borrow = cell->borrow_mut();
    panel = new_chat_panel(borrow.app(), dir.path(), no_environment);
  }
  auto update = [&](auto f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  };
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    for (auto [key, space] : {std::pair{"mine", p.connection_namespace}, std::pair{"theirs", std::string("another")}}) {
      Conversation conversation;
      conversation.title = key;
      conversation.conversation_namespace = space;
      p.store.conversations[key] = SharedRecord<Conversation>(std::move(conversation));
    }
    p.store.selected.reset();
    p.compact_shown = CompactShown{p.connection_namespace, "mine", 1};
    p.take_events();
  });
  struct Case {
    std::string key;
    bool opens;
  };
  // A stale row (another account's, or removed) changes nothing, not even the pending send.
  for (const Case& c : {Case{"theirs", false}, Case{"gone", false}, Case{"mine", true}}) {
    auto [selected, pending, events] = update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      open_conversation(p, c.key, cx);
      return std::tuple{p.store.selected, p.compact_shown.has_value(), p.take_events()};
    });
    EXPECT_EQ(selected, c.opens ? std::optional<std::string>(c.key) : std::nullopt) << c.key;
    EXPECT_EQ(pending, !c.opens) << c.key;
    if (!c.opens) {
      EXPECT_TRUE(events.empty()) << c.key;
      continue;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<ThreadChanged>(events.back()).key, c.key);
  }
  // The store is written before its folder goes.
  auto worker = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.persistence_worker; });
  if (worker) { EXPECT_TRUE(worker->flush(std::chrono::steady_clock::now() + std::chrono::seconds(15)).has_value()); }
  panel.reset();
}

}  // namespace thread_rail_test
}  // namespace
}  // namespace halvo::ui::chat
