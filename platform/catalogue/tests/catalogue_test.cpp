/*
 * Checks how a catalogue turns configurations into commands for its worker, and how reported paths
 * gather in a queue. The reconfigure tests open a real database in a temporary folder, call the
 * catalogue, then read the shared channel without waiting, so the channel's content shows whether
 * a command went out. Generation numbers tell a fresh command from a repeated one. The queue test
 * needs no database: it fills and drains one queue in sequence, and each stage relies on the drain
 * before it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/names_events.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace catalogue_test {

using halvo::testing::TempDir;

// The source rows go in before the connection is moved into the catalogue; a test that changes
// rows later has to open its own connection to the same file.
struct Fixture {
  TempDir dir;
  CatalogueShared shared;
  std::unique_ptr<Catalogue> catalogue;
  std::shared_ptr<service::NamesState> names = std::make_shared<service::NamesState>();
  Fixture() {
    shared.names = names;
    auto db = schema::open_and_migrate(dir / "object-catalogue.sqlite");
    EXPECT_TRUE(db) << db.error().message;
    EXPECT_TRUE(db->connection.run("INSERT INTO source_state(id,root) VALUES(3,'/home/u'),(5,'/srv')"));
    EXPECT_TRUE(db->connection.run("INSERT OR REPLACE INTO source_state(id,root,enabled) VALUES(9,'halvo://apps',0)"));
    catalogue = std::make_unique<Catalogue>(std::move(*db), shared);
  }
  // A zero wait makes an empty channel answer at once with none. Any command other than Configure
  // makes std::get throw, which fails the test.
  std::optional<Configure> sent() {
    auto command = shared.channel->receive(std::chrono::milliseconds(0));
    if (!command) return std::nullopt;
    return std::get<Configure>(*command);
  }
};

TEST(Reconfigure, SendsChangedConfigurationsOnceWithFreshGenerations) {
  Fixture f;
  Configuration configuration{.roots = {"/home/u", "/nowhere", "/srv"}, .ignored_patterns = {"*.tmp"}};
  ASSERT_TRUE(f.catalogue->reconfigure(configuration));
  auto first = f.sent();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  EXPECT_EQ(first->configuration, configuration);
  auto state = f.catalogue->state();
  EXPECT_EQ(state.source_ids, (std::set<std::int64_t>{3, 5}));  // no row for /nowhere, apps disabled
  EXPECT_TRUE(state.configuration_pending);
  EXPECT_EQ(state.generation, 1u);

  // The same again: nothing queried, counted or sent.
  ASSERT_TRUE(f.catalogue->reconfigure(configuration));
  EXPECT_FALSE(f.sent());
  EXPECT_EQ(f.shared.generation->load(), 1u);

  // A failure the writer still reports makes the same configuration go again, as a fresh try;
  // none re-sends always.
  for (auto failed : {&service::NamesState::status, &service::NamesState::configuration_error,
                      &service::NamesState::apps_error}) {
    (*f.names).*failed = "crawl failed";
    // Each of the three passes sends once, taking the generation from 1 to 4. The call itself
    // clears status and configuration_error, while apps_error stays until the test resets it; left
    // set, it would cause another send after the loop.
    ASSERT_TRUE(f.catalogue->reconfigure(configuration));
    ASSERT_TRUE(f.sent());
    f.names->apps_error.reset();
    EXPECT_FALSE(f.names->status);
    EXPECT_FALSE(f.names->configuration_error);
  }
  EXPECT_EQ(f.shared.generation->load(), 4u);
  ASSERT_TRUE(f.catalogue->reconfigure(configuration));
  EXPECT_FALSE(f.sent());
  // With no configuration given, the stored one goes out again under generation 5, although
  // nothing changed or failed.
  ASSERT_TRUE(f.catalogue->reconfigure(std::nullopt));
  auto third = f.sent();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->generation, 5u);
  EXPECT_EQ(third->configuration, configuration);
}

TEST(Reconfigure, EnabledApplicationsSourceJoinsAndAStoppedWorkerIsReported) {
  Fixture f;
  auto db = schema::open_and_migrate(f.dir / "object-catalogue.sqlite");
  ASSERT_TRUE(db->connection.run("UPDATE source_state SET enabled=1 WHERE root='halvo://apps'"));
  // Closing the channel first makes the send fail after the new state has been worked out.
  f.shared.channel->close();
  auto result = f.catalogue->reconfigure(Configuration{.roots = {"/srv"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Catalogue worker stopped");
  auto state = f.catalogue->state();
  // Source 9 joins because it is enabled, though no root names it; source 3 drops out because
  // /home/u is no longer a root.
  EXPECT_EQ(state.source_ids, (std::set<std::int64_t>{5, 9}));
  EXPECT_EQ(state.configuration.roots, std::vector<std::string>{"/srv"});  // kept for a later re-send
  EXPECT_EQ(f.names->status, "Catalogue worker stopped");  // what the name index status tells
}

TEST(Reconfigure, ConfigurationReadsWithEveryKeyOptional) {
  auto empty = json::decode<Configuration>("{}");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, Configuration{});
  auto some = json::decode<Configuration>(R"({"roots":["/a"],"crawlCursor":7,"other":1})");
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ(some->roots, std::vector<std::string>{"/a"});
  EXPECT_EQ(some->crawl_cursor, 7u);
}

}  // namespace catalogue_test
}  // namespace
}  // namespace halvo::catalogue

namespace halvo::catalogue {
namespace {
namespace catalogue_test {

TEST(ObservationQueue, PathsOnceInOrderAndOverflowPastTheBounds) {
  ObservationQueue queue;
  WriterChannel channel;
  queue_observations(queue, channel, {"/a", "/a"}, false);
  queue_observations(queue, channel, {"/b", "/a"}, false);
  EXPECT_EQ(queue.pending, (std::vector<std::string>{"/a", "/b"}));
  // One wake-up waits however many reports came.
  EXPECT_TRUE(std::holds_alternative<Wake>(*channel.receive(std::chrono::milliseconds(0))));
  EXPECT_FALSE(channel.receive(std::chrono::milliseconds(0)));
  auto [paths, overflowed] = queue.drain();
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_FALSE(overflowed);

  std::vector<std::string> many;
  // These 8,193 distinct paths take at most six bytes each, far below the byte bound, so their
  // number alone causes the overflow.
  for (int i = 0; i < 8193; ++i) many.push_back("/p" + std::to_string(i));
  queue_observations(queue, channel, many, false);
  EXPECT_TRUE(queue.overflowed);
  EXPECT_TRUE(queue.pending.empty());
  queue.drain();
  // Exactly 4 MiB of path bytes stay; one byte more overflows.
  std::vector<std::string> big(4, std::string(1'048'576, 'x'));
  // A different first byte keeps the four strings distinct; equal ones would be queued once and
  // reach only 1 MiB.
  for (int i = 0; i < 4; ++i) big[i][0] = static_cast<char>('a' + i);
  queue_observations(queue, channel, big, false);
  EXPECT_FALSE(queue.overflowed);
  queue_observations(queue, channel, {"z"}, false);
  EXPECT_TRUE(queue.overflowed);
  queue.drain();
  // The last argument reports an overflow from the caller's side: even a single short path is then
  // dropped and only the flag remains.
  queue_observations(queue, channel, {"/kept"}, true);
  EXPECT_TRUE(queue.overflowed);
  EXPECT_TRUE(queue.pending.empty());
}

}  // namespace catalogue_test
}  // namespace
}  // namespace halvo::catalogue
