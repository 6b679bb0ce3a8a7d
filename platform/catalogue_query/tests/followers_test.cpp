#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/catalogue/snapshot.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/tests/fixture.h"

namespace halvo::catalogue::followers {
namespace {
namespace followers_test {

using testing_support::CatalogueFixture;

struct Live {
  CatalogueFixture f;
  content::ContentQueue queue;
  LiveService service;
  Live() {
    queue.installed = true;
    service.database_path = f.db_path;
    service.reader_directory = f.dir / "reader";
    ::mkdir(service.reader_directory.c_str(), 0700);
    service.queue = &queue;
  }
  std::vector<std::string> search(const std::string& text) {
    QueryRequest request;
    request.query = text;
    auto out = refresh_follower(service, request);
    EXPECT_TRUE(out) << out.error().message;
    std::vector<std::string> paths;
    if (out)
      for (const auto& h : out->hits) paths.push_back(h.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::size_t reader_files() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(service.reader_directory)) ++n;
    return n;
  }
};

TEST(FollowerReader, BuildsAPrivateCopyWhenTheProducersSnapshotIsStale) {
  Live l;
  l.f.add(1, "/r/plan.md");
  l.f.add(2, "/r/node_modules", 1);
  l.f.add(3, "/r/node_modules/plan.js");
  (void)l.f.snapshot();
  l.f.add(4, "/r/plan-b.md");  // after the producer's snapshot: its stamp no longer matches
  auto found = l.search("plan");
  // Prune drops hits whose files are not on disk, so only the listing's own rows are compared
  // through a frozen reading of the same reader.
  EXPECT_TRUE(found.empty());
  ASSERT_TRUE(l.service.reader);
  l.service.reader->catalogue.mode = query::ViewMode::frozen;
  EXPECT_EQ(l.search("plan"), (std::vector<std::string>{"/r/plan-b.md", "/r/plan.md"}));
  EXPECT_EQ(l.reader_files(), 0u);
}

TEST(FollowerReader, RefreshesAfterAChangeAndReportsTheServiceState) {
  Live l;
  l.f.add(1, "/r/first.md");
  (void)l.f.snapshot();
  l.service.status = [] { return Result<CatalogueStatus>(CatalogueStatus{{"disk full"}, 0, true}); };
  (void)l.search("first");  // builds the reader
  l.service.reader->catalogue.mode = query::ViewMode::frozen;
  l.f.add(2, "/r/second.md");
  ASSERT_TRUE(l.f.db.connection.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'"));
  EXPECT_TRUE(l.search("second").empty());  // no change signalled yet
  l.service.changes->bump();
  EXPECT_EQ(l.search("second"), std::vector<std::string>{"/r/second.md"});
  QueryRequest request{.query = "first"};
  auto out = refresh_follower(l.service, request);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->indexing);
  EXPECT_EQ(out->notice, "disk full");
  EXPECT_EQ(out->generation, 1u);
  EXPECT_EQ(l.reader_files(), 0u);
  l.queue.installed = false;
  EXPECT_EQ(refresh_follower(l.service, request).error().message,
            "Owning source configuration must be installed before indexed operations");
}

// A change the producer has not folded into its snapshot is answered from an overlay; the answer
// is then current, and stays so on a repeat, until the next change arrives.
TEST(FollowerReader, AnAnswerFromTheOverlayIsNotPending) {
  Live l;
  l.f.add(1, "/r/first.md");
  (void)l.f.snapshot();
  QueryRequest request{.query = "second"};
  ASSERT_TRUE(refresh_follower(l.service, request));  // builds the reader at event 0
  l.service.reader->catalogue.mode = query::ViewMode::frozen;
  // The writer records a new name as a replay row of event 1 and advances its event revision only.
  l.f.add(2, "/r/second.md");
  ASSERT_TRUE(l.f.db.connection.run("INSERT INTO names_replay(path,event_cursor) VALUES('/r/second.md',1)"));
  ASSERT_TRUE(l.f.db.connection.run("UPDATE catalogue_revisions SET revision=1 WHERE domain='names-event'"));
  l.service.changes->bump();
  for (int repeat = 0; repeat < 2; ++repeat) {
    auto out = refresh_follower(l.service, request);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->hits.size(), 1u);
    EXPECT_EQ(out->hits[0].path, "/r/second.md");
    EXPECT_FALSE(out->settling) << "answer " << repeat;
  }
  ASSERT_TRUE(l.service.reader->catalogue.overlay);  // served by the overlay, not a rebuild
  // A second event is still found beside the first one's overlay rows.
  l.f.add(3, "/r/second-draft.md");
  ASSERT_TRUE(l.f.db.connection.run("INSERT INTO names_replay(path,event_cursor) VALUES('/r/second-draft.md',2)"));
  ASSERT_TRUE(l.f.db.connection.run("UPDATE catalogue_revisions SET revision=2 WHERE domain='names-event'"));
  l.service.changes->bump();
  auto out = refresh_follower(l.service, request);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->hits.size(), 2u);
  EXPECT_FALSE(out->settling);
}

// The roots enabled in the database are the follower's, also when they move while it lives: a
// reader built before the writer enabled a newly configured root (the configuration change had
// already dropped the one before) finds the root's names once its crawl is in.
TEST(FollowerReader, FollowsTheRootsTheDatabaseEnables) {
  Live l;
  (void)l.f.snapshot();
  ASSERT_TRUE(l.f.db.connection.run("UPDATE source_state SET names_enabled=0,enabled=0 WHERE root='/r'"));
  EXPECT_TRUE(l.search("meeting").empty());  // builds the reader without the root
  ASSERT_TRUE(l.service.reader);
  l.service.reader->catalogue.mode = query::ViewMode::frozen;
  // The writer enables the root and its crawl records the folder's names.
  ASSERT_TRUE(l.f.db.connection.run("UPDATE source_state SET names_enabled=1,enabled=1 WHERE root='/r'"));
  l.f.add(1, "/r/meeting-notes.txt");
  ASSERT_TRUE(l.f.db.connection.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'"));
  l.service.changes->bump();
  EXPECT_EQ(l.search("meeting"), std::vector<std::string>{"/r/meeting-notes.txt"});
  // A root disabled again leaves the search at the next change.
  ASSERT_TRUE(l.f.db.connection.run("UPDATE source_state SET names_enabled=0,enabled=0 WHERE root='/r'"));
  l.service.changes->bump();
  EXPECT_TRUE(l.search("meeting").empty());
}

}  // namespace followers_test
}  // namespace
}  // namespace halvo::catalogue::followers
