/*
 * Runs list_names over a read-only catalogue that pairs a names snapshot with a database
 * connection, and checks its order, filters, notices and trace output. Rows are added to the
 * fixture first, then open() takes the snapshot and connects; a database change made after that
 * tests what the listing still reads live. The remaining tests call the neighbouring helpers
 * directly: metadata pages, root matching, pruning of vanished hits and the opening of frozen
 * copies.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/tests/fixture.h"

namespace halvo::catalogue::query {
namespace {
namespace name_listing_test {

using testing_support::CatalogueFixture;

struct Listing {
  CatalogueFixture f;
  ReadOnlyCatalogue catalogue;
  // Call this after adding rows, since names added later are not in the snapshot. It returns void
  // because ASSERT_TRUE can only be used in a function that does.
  void open() {
    catalogue.names.snapshot = f.snapshot();
    catalogue.names_path = names_path_for(f.db_path);
    auto db = readonly::open_read_only(f.db_path, false);
    ASSERT_TRUE(db) << db.error().message;
    catalogue.database = std::move(*db);
    catalogue.view.database_path = f.db_path;
    catalogue.policy.roots = {"/r"};
  }
  // A failed listing is recorded as a test failure and gives an empty list, so callers can compare
  // directly. Hits keep the order of the listing; tests that do not check order sort them
  // themselves.
  std::vector<std::string> paths(const std::string& text, const std::string& sort = "") {
    QueryRequest request;
    request.query = text;
    request.sort = sort;
    auto out = list_names(catalogue, request);
    EXPECT_TRUE(out) << out.error().message;
    std::vector<std::string> p;
    if (out)
      for (const auto& h : out->hits) p.push_back(h.path);
    return p;
  }
};

// The final order classes every hit again by its own name and file name: one that only its
// folder's name found has no class of its own and leads, then the names by how well they match.
TEST(NameListing, HitsAreClassedAgainByTheirOwnNames) {
  Listing l;
  l.f.add(1, "/r/Photos", 1);
  l.f.add(2, "/r/Photos/a.jpg");
  l.f.add(3, "/r/photos.txt");
  l.open();
  EXPECT_EQ(l.paths("photos"), (std::vector<std::string>{"/r/Photos/a.jpg", "/r/Photos", "/r/photos.txt"}));
  // Sorted by name, the class plays no part.
  EXPECT_EQ(l.paths("photos", "name"), (std::vector<std::string>{"/r/Photos/a.jpg", "/r/Photos", "/r/photos.txt"}));
}

TEST(NameListing, TagsFacetsDatesAndConfirmation) {
  Listing l;
  l.f.add(1, "/r/a.md", 0, 100);
  l.f.add(2, "/r/b.md", 0, 300);
  l.f.add(3, "/r/c.md", 0, 200);
  auto& db = l.f.db.connection;
  // Tags 1 and 3 are both named x, but 3 is a suggestion. Object 1 has x, object 2 has y and the
  // suggested x, and object 3 has x and y from the user. Requiring both tags thus finds c.md
  // alone: the suggestion on b.md does not count.
  ASSERT_TRUE(db.exec_batch(
      "INSERT INTO tags(id,name,provenance) VALUES(1,'x','user'),(2,'y','user'),(3,'x','suggested');"
      "INSERT INTO object_tags VALUES(1,1),(2,2),(3,1),(3,2),(2,3);"
      "INSERT INTO facets VALUES(1,'file'),(2,'file'),(3,'file'),(3,'document');"));
  l.open();
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(l.paths(":: tag=x tag=y tag-mode=or -- md")),
            (std::vector<std::string>{"/r/a.md", "/r/b.md", "/r/c.md"}));
  EXPECT_EQ(l.paths(":: tag=x tag=y -- md"), std::vector<std::string>{"/r/c.md"});
  // Without search text the filters alone select the rows, newest first: 300, 200, 100.
  EXPECT_EQ(l.paths(":: sort=modified"), (std::vector<std::string>{"/r/b.md", "/r/c.md", "/r/a.md"}));
  EXPECT_EQ(l.paths(":: sort=modified type=document"), std::vector<std::string>{"/r/c.md"});
  // The bound of 150 drops a.md at 100 and keeps the files at 300 and 200.
  EXPECT_EQ(l.paths(":: modified-after=150 -- md").size(), 2u);
  // A location that went inactive after the snapshot was built is not listed.
  ASSERT_TRUE(db.run("UPDATE locations SET active=0 WHERE path='/r/b.md'"));
  EXPECT_EQ(sorted(l.paths("md")), (std::vector<std::string>{"/r/a.md", "/r/c.md"}));
  auto hits = list_names(l.catalogue, QueryRequest{.query = "c.md"});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->hits.size(), 1u);
  // The facets of object 3 were inserted as file, then document, so the expected list is in
  // alphabetical order, not insertion order. The row count stays at three although b.md is
  // inactive and only one hit matched.
  EXPECT_EQ(hits->hits[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(hits->hits[0].types, (std::vector<std::string>{"document", "file"}));
  EXPECT_EQ(hits->rows, 3u);
}

// A date listing reads the locations newest first and stops at its limit: the rows SQLite hands
// out in the whole call stay a handful however many locations the catalogue holds.
TEST(NameListing, ADateListingStopsReadingAtItsLimit) {
  Listing l;
  // One transaction around the 2000 inserts avoids a separate commit for each statement. The
  // modification time equals the number in the name, so note-2000.md is the newest.
  ASSERT_TRUE(l.f.db.connection.run("BEGIN"));
  for (int i = 1; i <= 2000; ++i) l.f.add(i, fmt::format("/r/note-{}.md", i), 0, i);
  ASSERT_TRUE(l.f.db.connection.run("COMMIT"));
  l.open();
  std::size_t rows = 0;
  // SQLite calls this once for each row a statement on the connection produces, so the count also
  // covers the reads that fill in the hits' metadata. The lambda captures nothing because it must
  // convert to a C function pointer; the counter travels as the context pointer instead.
  sqlite3_trace_v2(
      l.catalogue.database.connection.handle(), SQLITE_TRACE_ROW,
      [](unsigned, void* counter, void*, void*) {
        ++*static_cast<std::size_t*>(counter);
        return 0;
      },
      &rows);
  QueryRequest request{.query = "note", .limit = 5, .sort = "modified"};
  auto out = list_names(l.catalogue, request);
  // Tracing is switched off before the counter goes out of scope, as the connection would
  // otherwise keep a pointer to it.
  sqlite3_trace_v2(l.catalogue.database.connection.handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(out) << out.error().message;
  std::vector<std::string> paths;
  for (const auto& h : out->hits) paths.push_back(h.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/note-2000.md", "/r/note-1999.md", "/r/note-1998.md",
                                             "/r/note-1997.md", "/r/note-1996.md"}));
  // The bound leaves room for the metadata reads of five hits, yet lies far below the 2000 rows a
  // full scan would produce.
  EXPECT_LT(rows, 50u);
}

TEST(NameListing, UnavailableRootsAndBadFilters) {
  Listing l;
  l.f.add(1, "/r/a");
  l.open();
  // A requested folder outside the policy's /r is a successful reply with a notice and no hits. A
  // malformed filter, by contrast, is an error.
  QueryRequest request{.query = "a", .roots = {"/elsewhere"}};
  auto out = list_names(l.catalogue, request);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->notice, "Search folder is unavailable.");
  EXPECT_TRUE(out->hits.empty());
  auto bad = list_names(l.catalogue, QueryRequest{.query = ":: oops"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Expected filter=value or -- before oops");
}

TEST(NameListing, MetadataPageBounds) {
  Listing l;
  l.open();
  // All 201 entries are the same pair, so the limit counts entries and not distinct locations. The
  // catalogue is empty too, so the size must be checked before the missing object is noticed.
  std::vector<std::pair<std::int64_t, std::string>> many(201, {1, "/r/a"});
  auto out = metadata_page(l.catalogue.database.connection, many);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Metadata page exceeds 200 selected locations");
  // One unknown object fails the whole page; it is not silently left out.
  auto missing = metadata_page(l.catalogue.database.connection, {{99, "/r/none"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Missing selected metadata");
}

TEST(NameListing, RootsAndPruning) {
  // An empty list of roots means no restriction.
  EXPECT_TRUE(path_in_roots("/x", {}));
  EXPECT_TRUE(path_in_roots("/home/ann/a", {"/home/ann/"}));
  // Roots match whole path components. Sharing a text prefix is not enough: the character after
  // the root must be a slash, or the path must end there.
  EXPECT_FALSE(path_in_roots("/home/anna", {"/home/ann"}));
  EXPECT_TRUE(path_in_roots("/anything", {"/"}));
  EXPECT_TRUE(path_in_roots("/anything", {""}));
  halvo::testing::TempDir dir;
  std::string kept = dir / "kept";
  std::ofstream(kept) << "x";
  ReadOnlyCatalogue follower;
  follower.mode = ViewMode::follower;
  // The second path was never created and goes away. The third does not exist either, but hits of
  // type app are not judged by their path and stay.
  std::vector<ObjectHit> hits{{.object_id = 1, .path = kept}, {.object_id = 2, .path = dir / "gone"},
                              {.object_id = 3, .path = "/no/app", .types = {"app"}}};
  // Pruning edits the list in place, so the frozen case needs its own copy from before the call.
  auto frozen_hits = hits;
  prune_vanished_hits(follower, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].object_id, 3);
  // A default-constructed catalogue is in frozen mode, where hits are kept without regard to the
  // disk.
  ReadOnlyCatalogue frozen;
  prune_vanished_hits(frozen, frozen_hits);
  EXPECT_EQ(frozen_hits.size(), 3u);
}

TEST(NameListing, TraceIsPrivateAppendOnlyAndRefusesLinks) {
  Listing l;
  l.f.add(1, "/r/a");
  l.open();
  std::string trace = l.f.dir / "trace.jsonl";
  ::setenv("HALVO_CATALOGUE_QUERY_TRACE", trace.c_str(), 1);
  ::umask(0);
  ASSERT_TRUE(list_names(l.catalogue, QueryRequest{.query = "a", .session = 7}));
  ASSERT_TRUE(list_names(l.catalogue, QueryRequest{.query = "zz"}));
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::stat(trace.c_str(), &st), 0);
  // The umask was cleared during the queries, so these permissions must come from the mode the
  // file was created with, not from the process mask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two listings leave exactly two lines: the second call appends and does not truncate.
  std::ifstream in(trace);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_TRUE(first.starts_with("{\"mode\":\"frozenReadOnly\",\"database\":")) << first;
  EXPECT_NE(first.find("\"rawQuery\":\"a\",\"session\":7,\"limit\":200"), std::string::npos) << first;
  EXPECT_NE(first.find("\"hits\":[{\"objectId\":1,\"path\":\"/r/a\"}]}"), std::string::npos) << first;
  EXPECT_NE(second.find("\"hits\":[]"), std::string::npos);

  // A trace path that is a link is not written through, which the empty target shows. The listing
  // itself must still succeed, as it must below when the trace's folder does not exist: tracing
  // problems never become query errors here.
  std::string target = l.f.dir / "target";
  std::string link = l.f.dir / "link";
  std::ofstream(target) << "";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ::setenv("HALVO_CATALOGUE_QUERY_TRACE", link.c_str(), 1);
  ASSERT_TRUE(list_names(l.catalogue, QueryRequest{.query = "a"}));
  std::ifstream t(target);
  std::stringstream s;
  s << t.rdbuf();
  EXPECT_TRUE(s.str().empty());
  ::setenv("HALVO_CATALOGUE_QUERY_TRACE", (l.f.dir / "missing/trace").c_str(), 1);
  EXPECT_TRUE(list_names(l.catalogue, QueryRequest{.query = "a"}));
  ::unsetenv("HALVO_CATALOGUE_QUERY_TRACE");
}

TEST(FrozenCatalogue, ViewsInPlaceOfTablesAreRefused) {
  CatalogueFixture f;
  f.add(1, "/r/a");
  std::string copy = f.dir / "frozen.sqlite";
  // VACUUM INTO writes a standalone copy of the database as it is now. It has to be taken before
  // the table is dropped, and its successful opening shows that the refusal below is due to the
  // view alone.
  ASSERT_TRUE(f.db.connection.run("VACUUM INTO ?1", {copy}));
  auto good = readonly::open_read_only(copy, true);
  ASSERT_TRUE(good) << good.error().message;
  std::string bad = f.dir / "bad.sqlite";
  // The view offers the same columns as the table and returns rows, so ordinary queries on facets
  // would still run. The refusal has to come from the kind of the object.
  ASSERT_TRUE(f.db.connection.exec_batch("DROP TABLE facets; CREATE VIEW facets(object_id,facet) AS SELECT id,'app' FROM objects;"));
  ASSERT_TRUE(f.db.connection.run("VACUUM INTO ?1", {bad}));
  auto refused = readonly::open_read_only(bad, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Frozen catalogue object facets is not a table");
}

}  // namespace name_listing_test
}  // namespace
}  // namespace halvo::catalogue::query
