/*
 * Runs refresh_content on its own thread against a temporary catalogue and note folder, then reads
 * the database back to see which files became ready content. A test writes its files, starts the
 * thread, posts a request and waits until the completed count meets the requested count with no
 * pass running. Test and thread share one ContentIndexState, whose mutex guards the queue and
 * counters and whose condition variable carries wake-ups both ways. Requests, results and the
 * final stop all travel through that state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue_extract/content_refresh.h"
#include "platform/catalogue/throttle.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue::content {
namespace {
namespace content_refresh_test {

using halvo::testing::TempDir;
namespace fs = std::filesystem;

// The folder is the first member, so it is destroyed last, after the destructor has joined the
// thread that uses the files in it.
struct Fixture {
  TempDir dir;
  std::string db_path = dir / "object-catalogue.sqlite";
  std::string root = dir / "notes";
  std::shared_ptr<ContentIndexState> state = std::make_shared<ContentIndexState>();
  std::thread thread;
  Fixture() {
    fs::create_directories(root);
    auto db = schema::open_and_migrate(db_path);
    EXPECT_TRUE(db);
    EXPECT_TRUE(ensure_content_schema(db->connection));
    // The root is set both in the database rows and in state->configuration below, because
    // refresh_content is started directly here, without the service that loads saved scopes.
    EXPECT_TRUE(db->connection.run("INSERT INTO source_state(id,root,content_enabled) VALUES(1,?1,1)", {root}));
    EXPECT_TRUE(db->connection.run("INSERT INTO content_scopes(root,kind) VALUES(?1,'note')", {root}));
    state->configuration.content_roots = {root};
  }
  // Call it once per fixture: assigning over a std::thread that is still joinable ends the
  // process.
  void start(std::function<throttle::IndexingPressure()> sample = [] { return throttle::IndexingPressure{}; }) {
    thread = std::thread(refresh_content, RefreshContext{.database_path = db_path, .state = state, .sample = sample});
  }
  // The count rises under the mutex before this returns, so a wait_done that follows cannot
  // mistake an earlier pass for this one. With one pass done the counts are 1 and 1, and they
  // become 2 and 1 here. The full flag is assigned, not merged, so passing false also clears a
  // full refresh that is still pending.
  void request(std::vector<std::string> paths = {}, bool full = true) {
    std::lock_guard lock(state->mutex);
    state->queued_paths.insert(state->queued_paths.end(), paths.begin(), paths.end());
    state->full_refresh = full;
    ++state->requested;
    state->changed.notify_all();
  }
  // Before the first request both counts are 0 and this returns true at once, so it means
  // something only after request. False means 20 seconds went by.
  bool wait_done() {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return state->completed == state->requested && !state->running; });
  }
  ~Fixture() {
    {
      // The lock is let go before the join, since a thread waiting on this state needs the mutex
      // to wake and see the flag.
      std::lock_guard lock(state->mutex);
      state->stopped = true;
      state->changed.notify_all();
    }
    // A test that fails before start leaves no thread, and joining one that was never started
    // would throw.
    if (thread.joinable()) thread.join();
  }
  // The refresh thread may still be closing its connection when a pass is reported done, so a
  // read that finds the file busy is tried again rather than taken for an empty answer.
  std::set<std::string> indexed() {
    std::string error;
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto db = schema::open_and_migrate(db_path);
      if (db) {
        // Both conditions matter: a file that has gone may keep its content row, and then only the
        // inactive location takes it out of the answer.
        auto rows = db->connection.query(
            "SELECT l.path FROM content_revisions c JOIN locations l ON l.object_id=c.object_id WHERE c.status='ready' "
            "AND l.active=1");
        if (rows) {
          std::set<std::string> paths;
          for (auto& r : *rows) paths.insert(std::get<std::string>(r[0]));
          return paths;
        }
        error = rows.error().message;
      } else {
        error = db.error().message;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An empty set is a valid expectation in several tests, so giving up after 200 tries, at least
    // 10 seconds, must fail the test itself.
    ADD_FAILURE() << "the catalogue could not be read: " << error;
    return {};
  }
};

// The unnamed stream closes at the end of its statement, so the bytes are in the file before the
// caller goes on.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(ContentRefresh, IndexesDocumentsSkippingHiddenBundlesAndOtherFiles) {
  Fixture f;
  write(f.root + "/plan.md", "# Plan\nwords");
  write(f.root + "/NOTES.MD", "upper case extension");
  write(f.root + "/sub/deep.txt", "deep");
  write(f.root + "/.hidden.md", "no");
  // The extension would qualify; it is the enclosing .app folder that keeps this file out.
  write(f.root + "/Tool.app/inside.md", "no");
  write(f.root + "/copy.md.bak", "no");
  f.start();
  f.request();
  ASSERT_TRUE(f.wait_done());
  EXPECT_EQ(f.indexed(), (std::set<std::string>{f.root + "/plan.md", f.root + "/NOTES.MD", f.root + "/sub/deep.txt"}));
  EXPECT_TRUE(f.state->last_outcome.empty()) << f.state->last_outcome[0];

  // A deleted folder is retired when its parent is refreshed.
  fs::remove_all(f.root + "/sub");
  f.request({f.root}, false);
  ASSERT_TRUE(f.wait_done());
  EXPECT_EQ(f.indexed(), (std::set<std::string>{f.root + "/plan.md", f.root + "/NOTES.MD"}));
}

// A refresh asked for a folder above a content root refreshes that root whole, however the
// folder's path repeats its "/"; a path beside the root refreshes nothing.
TEST(ContentRefresh, APathAboveTheRootRefreshesItByComponents) {
  Fixture f;
  write(f.root + "/plan.md", "# Plan\nwords");
  f.start();
  // This sibling shares its leading characters with the fixture's folder, as "/tmp/t-other" does
  // with "/tmp/t", so comparing plain string prefixes could confuse them.
  f.request({f.dir.path() + "-other"}, false);
  ASSERT_TRUE(f.wait_done());
  EXPECT_TRUE(f.indexed().empty());

  std::string doubled;
  // "/tmp/t" turns into "//tmp//t", and the request adds one more slash at the end.
  for (char c : f.dir.path()) doubled += c == '/' ? std::string("//") : std::string(1, c);
  f.request({doubled + "/"}, false);
  ASSERT_TRUE(f.wait_done());
  EXPECT_EQ(f.indexed(), (std::set<std::string>{f.root + "/plan.md"}));
}

TEST(ContentRefresh, SymbolicLinkRootIsRefusedWithItsMessage) {
  Fixture f;
  fs::create_directories(f.dir / "real");
  write(f.dir / "real/a.md", "x");
  // fs::remove takes away only an empty folder, which the root still is, and frees the name for
  // the link.
  fs::remove(f.root);
  fs::create_directory_symlink(f.dir / "real", f.root);
  f.start();
  f.request();
  ASSERT_TRUE(f.wait_done());
  // The refusal is an outcome of a pass that still completes, which is why wait_done succeeds
  // first.
  ASSERT_EQ(f.state->last_outcome.size(), 1u);
  EXPECT_EQ(f.state->last_outcome[0], "Select the physical content folder, not a symbolic-link root");
  EXPECT_TRUE(f.indexed().empty());
}

TEST(ContentRefresh, ASupersededPassPutsItsPathsBack) {
  Fixture f;
  write(f.root + "/a.md", "x");
  auto state = f.state;
  bool first = true;
  f.start([state, &first]() {
    if (first) {
      first = false;
      // The sampler runs on the refresh thread and takes the state mutex, so it has to be called
      // with that mutex free.
      std::lock_guard lock(state->mutex);
      if (state->cancel) state->cancel->store(true);  // a newer request superseded this pass
    }
    return throttle::IndexingPressure{};
  });
  // Without a full refresh the queue is the only thing naming the file, so a path lost by the
  // cancelled pass would never be indexed.
  f.request({f.root + "/a.md"}, false);
  ASSERT_TRUE(f.wait_done());
  {
    std::lock_guard lock(f.state->mutex);
    EXPECT_EQ(f.state->queued_paths, std::vector<std::string>{f.root + "/a.md"});
  }
  EXPECT_TRUE(f.indexed().empty());
  f.request({}, false);  // the paths given back are taken by the next pass
  ASSERT_TRUE(f.wait_done());
  EXPECT_EQ(f.indexed(), std::set<std::string>{f.root + "/a.md"});
}

// Foreground work goes first with the content commit lock already held, so nothing else that
// writes content gets in between the yield and the document's writes.
TEST(ContentRefresh, TheForegroundIsWaitedForWithTheCommitLockHeld) {
  Fixture f;
  write(f.root + "/a.md", "x");
  auto foreground = priority::hold_priority(f.db_path);
  ASSERT_TRUE(foreground) << foreground.error().message;
  f.start();
  f.request();
  // try_lock fails only once the refresh thread has the commit lock. When it succeeds the lock is
  // handed straight back, so that polling does not keep the pass out.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    if (!f.state->commit.try_lock()) return true;
    f.state->commit.unlock();
    return false;
  }));
  EXPECT_TRUE(f.indexed().empty());
  // Dropping the hold lets the waiting pass go on to its writes.
  foreground->reset();
  ASSERT_TRUE(f.wait_done());
  EXPECT_EQ(f.indexed(), std::set<std::string>{f.root + "/a.md"});
}

}  // namespace content_refresh_test
}  // namespace
}  // namespace halvo::catalogue::content
