/*
 * Starts content indexing the way a service does, from scopes saved in the database and an open
 * writer, and checks how callers follow it. Requests are posted by raising a counter in the shared
 * state under its mutex, and a waiter names the pass number it needs. The tests cover a normal
 * pass, cancellation, stopping, a database locked by another connection and a scope kind that
 * cannot be loaded. The writer has to be open before indexing starts, as it is handed to the start
 * call.
 */
#include "platform/catalogue_extract/content_service.h"

#include <gtest/gtest.h>

#include "testing/wait_for.h"

#include <filesystem>
#include <fstream>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::content {
namespace {
namespace content_service_test {

using halvo::testing::TempDir;
namespace fs = std::filesystem;

// Prepares a catalogue with one enabled scope of the given kind and one note in it, so that a test
// differs only in the kind.
struct SavedScopes {
  TempDir dir;
  std::string db_path = dir / "object-catalogue.sqlite";
  std::string root = dir / "notes";
  explicit SavedScopes(const std::string& kind) {
    fs::create_directories(root);
    std::ofstream(root + "/plan.md") << "# Plan\nwords";
    auto db = schema::open_and_migrate(db_path);
    EXPECT_TRUE(db);
    EXPECT_TRUE(ensure_content_schema(db->connection));
    EXPECT_TRUE(db->connection.run("INSERT INTO source_state(id,root,content_enabled) VALUES(1,?1,1)", {root}));
    EXPECT_TRUE(db->connection.run("INSERT INTO content_scopes(root,kind) VALUES(?1,?2)", {root, kind}));
    // The kind of this row is unknown, but the row is disabled: it must neither stop the start nor
    // show up among the content roots.
    EXPECT_TRUE(db->connection.run("INSERT INTO content_scopes(root,kind,enabled) VALUES('/elsewhere','odd',0)"));
  }
  Result<service::OpenWriter> writer() {
    // Only content is indexed here, so the names callback takes whatever arguments it is given and
    // reports an error if it is ever reached.
    return service::open_writer(
        db_path, [](auto&&...) -> Result<HelperReply> { return fail("no names build in this test"); },
        [] { return throttle::IndexingPressure{}; });
  }
};

// The saved scopes are loaded and indexed on request, the pass reaches the writer's
// observation queue, and a waiter sees the index catch up or the indexing stop.
TEST(ContentService, StartsFromTheSavedScopesAndIsWaitedFor) {
  SavedScopes c("note");
  auto writer = c.writer();
  ASSERT_TRUE(writer) << writer.error().message;
  // Atomic because the callback raises it on the indexing thread while the test polls it.
  std::atomic<int> changed = 0;
  auto started = start_content_indexing(c.db_path, *writer, [&] { ++changed; },
                                        [] { return throttle::IndexingPressure{}; });
  ASSERT_TRUE(started) << started.error().message;
  auto& indexing = *started;
  EXPECT_EQ(indexing.state->configuration.content_roots, std::vector<std::string>{c.root});
  {
    std::lock_guard lock(indexing.state->mutex);
    EXPECT_TRUE(indexing.state->enabled);
    indexing.state->full_refresh = true;
    ++indexing.state->requested;
    indexing.state->changed.notify_all();
  }
  // Starts with a value so that the empty result below proves the wait overwrote it rather than
  // left it alone.
  std::vector<std::string> outcome{"stale"};
  ASSERT_TRUE(wait_for_content_index(*indexing.state, 1, nullptr, &outcome));
  EXPECT_TRUE(outcome.empty()) << outcome.front();
  const std::atomic<bool> cancel = true;
  // Pass 2 was never requested, so only the cancel flag can end this wait.
  EXPECT_EQ(wait_for_content_index(*indexing.state, 2, &cancel).error().message, "Query interrupted by cancellation");
  // The change callback runs on the indexing thread after the pass is counted.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return changed.load() >= 1; }));
  EXPECT_EQ(indexing.changes->load(), 1u);
  {
    auto db = schema::open_and_migrate(c.db_path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->connection.query_int("SELECT count(*) FROM content_revisions WHERE status='ready'")->value_or(0), 1);
  }
  indexing.stop();
  // Again nothing will complete pass 2; stopping has to release the waiter with an error instead
  // of leaving it blocked.
  auto stopped = wait_for_content_index(*indexing.state, 2);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Content indexing stopped");
}

// A pass that meets another connection's write lock (a busy names writer on a loaded machine)
// asks for its paths again, and once the lock goes the note is indexed with no failure kept.
TEST(ContentService, APassThatMeetsALockedDatabaseRunsAgain) {
  SavedScopes c("note");
  auto writer = c.writer();
  ASSERT_TRUE(writer) << writer.error().message;
  auto holder = schema::open_and_migrate(c.db_path);
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so the lock is in
  // place before the first pass can start.
  ASSERT_TRUE(holder->connection.run("BEGIN IMMEDIATE"));
  auto started = start_content_indexing(c.db_path, *writer, [] {}, [] { return throttle::IndexingPressure{}; });
  ASSERT_TRUE(started) << started.error().message;
  auto& state = *started->state;
  {
    std::lock_guard lock(state.mutex);
    state.full_refresh = true;
    ++state.requested;
    state.changed.notify_all();
  }
  // The first pass ends on the lock and asks again.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        std::lock_guard lock(state.mutex);
        // With the lock held, the test's request makes the counts 1 requested and 0 completed. The
        // blocked pass then completes as number 1 and asks again, giving 2 against 1, which is the
        // state awaited here.
        return state.completed >= 1 && state.requested > state.completed;
      },
      std::chrono::seconds(60)));
  // The transaction is empty, so this only gives up the write lock.
  ASSERT_TRUE(holder->connection.run("COMMIT"));
  std::uint64_t asked = 0;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        std::lock_guard lock(state.mutex);
        // Copied out under the mutex so that the check after the wait needs no lock. The value
        // kept is the one from the successful poll.
        asked = state.requested;
        return !state.running && state.completed == state.requested;
      },
      std::chrono::seconds(60)));
  // A lower bound, because the number of retries depends on how long the lock was held: one
  // request is the test's and at least one is the pass's own.
  EXPECT_GE(asked, 2u);
  {
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.last_outcome.empty()) << state.last_outcome.front();
  }
  EXPECT_EQ(holder->connection.query_int("SELECT count(*) FROM content_revisions WHERE status='ready'")->value_or(0), 1);
}

// The counterpart of the disabled 'odd' row: an enabled scope of an unknown kind makes the whole
// start fail, before any pass.
TEST(ContentService, AnUnknownSavedScopeKindIsRefused) {
  SavedScopes c("spreadsheet");
  auto writer = c.writer();
  ASSERT_TRUE(writer);
  auto started = start_content_indexing(c.db_path, *writer);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Unsupported saved content scope");
}

}  // namespace content_service_test
}  // namespace
}  // namespace halvo::catalogue::content
