/*
 * Runs retrieval, embeddings, the result cache and citation checks against a real SQLite catalogue
 * in a temporary folder. The Content fixture writes note files and the matching database rows by
 * hand, so no indexer has to run, and the tests then call the retrieval functions on its
 * connection or through a ServiceAccess. Files and rows must agree at first, because the citation
 * test later changes the files alone and expects the difference to be noticed. The retrieval cache
 * lives outside the fixture, so the cache test empties it before measuring.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue_extract/document_index.h"
#include "platform/catalogue_query/retrieval.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::retrieval {
namespace {
namespace retrieval_test {

// A catalogue with a single note source. The constructor makes the folder, migrates the database
// and adds the content tables before the source rows go in. The rows written by add() name that
// source as the literal 1, so its identifier must stay 1.
struct Content {
  // Declared first because the two paths below are built from it, and members are initialized in
  // the order of declaration.
  halvo::testing::TempDir dir;
  std::string root = dir / "notes";
  std::string db_path = dir / "object-catalogue.sqlite";
  CatalogueDatabase db;
  content::ContentQueue queue;
  std::mutex lock;
  Content() {
    ::mkdir(root.c_str(), 0700);
    db = std::move(*schema::open_and_migrate(db_path));
    EXPECT_TRUE(content::ensure_content_schema(db.connection));
    EXPECT_TRUE(db.connection.run("INSERT INTO source_state(id,root,names_enabled,content_enabled) VALUES(1,?1,1,1)", {root}));
    EXPECT_TRUE(db.connection.run("INSERT INTO content_scopes(root,kind) VALUES(?1,'note')", {root}));
    // Operations that go through a ServiceAccess are refused while the queue is not marked
    // installed; the citation test clears this flag to see that refusal.
    queue.installed = true;
  }
  // One document of one chunk per body piece.
  std::string add(std::int64_t id, const std::string& title, const std::vector<std::string>& chunks,
                  std::int64_t modified = 0) {
    std::string path = root + "/" + title + ".md";
    std::string body;
    for (const auto& c : chunks) body += c;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its revision is read on the next line.
    std::ofstream(path) << body;
    // The stored revision is taken from the file itself, so an edit on disk can later be told from
    // the indexed state.
    std::string revision = content::validate_content_revision(path).value_or("r");
    EXPECT_TRUE(db.connection.run("INSERT INTO objects VALUES(?1,1,?2,?3,0,?4,NULL,'r',0)",
                                  {id, "file:" + path, title, modified}));
    EXPECT_TRUE(db.connection.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {id, path}));
    EXPECT_TRUE(db.connection.run("INSERT INTO location_sources VALUES(?1,1)", {path}));
    EXPECT_TRUE(db.connection.run(
        "INSERT INTO content_revisions(object_id,revision,metadata_revision,title,title_folded,body,body_folded,status) "
        "VALUES(?1,?2,'m',?3,?4,?5,?6,'ready')",
        {id, revision, title, fold_text(title), body, fold_text(body)}));
    std::int64_t start = 0, ordinal = 0;
    for (const auto& c : chunks) {
      // Chunk identifiers are the document's number times 100 plus the ordinal, so document 2
      // starts at 200 and a document must stay under 100 chunks. The byte range is half open
      // within the joined body: "milk and eggs" covers 0 to 13 and "bread" 13 to 18.
      EXPECT_TRUE(db.connection.run(
          "INSERT INTO chunks(id,object_id,revision,ordinal,start_byte,end_byte,text) VALUES(?1,?2,?3,?4,?5,?6,?7)",
          {id * 100 + ordinal, id, revision, ordinal, start, start + static_cast<std::int64_t>(c.size()), c}));
      start += static_cast<std::int64_t>(c.size());
      ++ordinal;
    }
    return path;
  }
  // Lends pointers into this fixture, so the result must not outlive it. The exclusion rule gets
  // the note folder as its root.
  ServiceAccess access() {
    ServiceAccess a;
    a.queue = &queue;
    a.lock = &lock;
    a.db = &db.connection;
    a.exclusion.roots = {root};
    return a;
  }
  // Returns the titles in the order of the passages, with repeats kept. A failed retrieval is
  // recorded as a test failure and gives an empty list.
  std::vector<std::string> titles(QueryRequest request) {
    auto out = retrieve_lexical(db.connection, request);
    EXPECT_TRUE(out) << out.error().message;
    std::vector<std::string> t;
    if (out)
      for (const auto& p : out->passages) t.push_back(p.title);
    return t;
  }
};

TEST(PassageEligibility, RootsAreComponentWise) {
  Content c;
  c.add(1, "alpha", {"one"});
  QueryRequest all;
  all.roots = {"/"};
  EXPECT_TRUE(eligible_path(c.db.connection, 1, all)->has_value());
  QueryRequest inside;
  inside.roots = {c.root};
  EXPECT_TRUE(eligible_path(c.db.connection, 1, inside)->has_value());
  QueryRequest sibling;
  sibling.roots = {c.root.substr(0, c.root.size() - 1)};  // ".../note" is not ".../notes"
  EXPECT_FALSE(eligible_path(c.db.connection, 1, sibling)->has_value());
  QueryRequest plain;
  auto filter = passage_filter_sql(plain);
  EXPECT_TRUE(filter.sql.starts_with("FROM chunks c JOIN content_revisions cr"));
  // The searched text ends in a bracket, so it stands for a location condition that stops right
  // after the two flags; the same flags followed by further conditions would not match.
  EXPECT_EQ(filter.sql.find("l.active=1 AND s.enabled=1)"), std::string::npos);
}

TEST(LexicalRetrieval, ListingsTitlesAndBodies) {
  Content c;
  // The times 10, 30 and 20 do not follow the order of insertion, so the sort by time cannot pass
  // by accident.
  c.add(1, "quarterly report", {"numbers go up"}, 10);
  c.add(2, "shopping", {"milk and eggs", "bread"}, 30);
  c.add(3, "ideas", {"a report on birds"}, 20);
  auto listing = retrieve_lexical(c.db.connection, QueryRequest{.limit = 10});
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->semantic, "not-requested");
  EXPECT_EQ(listing->passages.size(), 3u);
  // A limit of 0 is treated as 1: it gives neither an empty result nor all three documents.
  EXPECT_EQ(c.titles(QueryRequest{.limit = 0}).size(), 1u);
  EXPECT_EQ(c.titles(QueryRequest{.limit = 10, .sort = "modified"}),
            (std::vector<std::string>{"shopping", "ideas", "quarterly report"}));
  // Title first (every term in the title), then body matches.
  EXPECT_EQ(c.titles(QueryRequest{.query = "report", .limit = 10}),
            (std::vector<std::string>{"quarterly report", "ideas"}));
  // No title contains "qrtr", but its letters occur in this order in "quarterly", so title
  // matching accepts letters with gaps.
  EXPECT_EQ(c.titles(QueryRequest{.query = "qrtr", .limit = 10}), std::vector<std::string>{"quarterly report"});
  // The start of a body word is enough, here "eg" for "eggs". Gaps are not accepted in bodies:
  // "numbers go up" has an e and a later g and is not returned.
  EXPECT_EQ(c.titles(QueryRequest{.query = "eg", .limit = 10}), std::vector<std::string>{"shopping"});
  // The word is in the second chunk of its document, so a match is not tied to the first piece of
  // the body.
  EXPECT_EQ(c.titles(QueryRequest{.query = "bread", .limit = 10, .rank_passages = true}),
            std::vector<std::string>{"shopping"});
  auto one = retrieve_lexical(c.db.connection, QueryRequest{.query = "bread", .limit = 10});
  ASSERT_EQ(one->passages.size(), 1u);
  ASSERT_TRUE(one->passages[0].eligibility);
  EXPECT_EQ(one->passages[0].path, c.root + "/shopping.md");
}

TEST(LexicalRetrieval, EqualTitleScoresAndTimesGoByName) {
  Content c;
  // The titles match the query equally well, so time decides first: 9 comes before 5. The two
  // documents at 5 then go by name, and their identifiers run the other way, so an order by
  // identifier would show up as "b report" first.
  c.add(1, "b report", {"x"}, 5);
  c.add(2, "a report", {"y"}, 5);
  c.add(3, "c report", {"z"}, 9);
  EXPECT_EQ(c.titles(QueryRequest{.query = "report", .limit = 10}),
            (std::vector<std::string>{"c report", "a report", "b report"}));
  // Ties must be settled before the list is cut to the limit, otherwise "b report" could take the
  // second place.
  EXPECT_EQ(c.titles(QueryRequest{.query = "report", .limit = 2}), (std::vector<std::string>{"c report", "a report"}));
}

TEST(SemanticRetrieval, FusionAndErrors) {
  Content c;
  c.add(1, "cats", {"purring animals"});
  c.add(2, "dogs", {"barking animals"});
  std::string model = std::string(kModelIdentityPrefix) + std::string(64, 'a');
  QueryRequest request{.limit = 10};
  request.vector = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(retrieve_lexical(c.db.connection, request).error().message, "Semantic model provenance required");
  request.model = model;
  auto none = retrieve_lexical(c.db.connection, request);
  // A model without stored embeddings is not an error: the call succeeds and the semantic field
  // tells why the vector had no effect.
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(none->semantic, "no-current-embeddings");
  // Chunk 100 is the first piece of document 1. Its stored revision is not "stale", so the vector
  // is refused and an embedding made from older text cannot be attached to newer text.
  EXPECT_EQ(store_chunk_embedding(c.db.connection, model, {100, "stale", ""}, {1.0f, 0.0f, 0.0f}).error().message,
            "Content changed before embedding publication");
  // The revisions come from files written during the test, so they have to be read back and cannot
  // be literals.
  auto revision = [&](std::int64_t chunk) {
    auto rows = c.db.connection.query("SELECT revision FROM chunks WHERE id=?1", {chunk});
    return std::get<std::string>((*rows)[0][0]);
  };
  ASSERT_TRUE(store_chunk_embedding(c.db.connection, model, {100, revision(100), ""}, {1.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(store_chunk_embedding(c.db.connection, model, {200, revision(200), ""}, {0.0f, 1.0f, 0.0f}));
  // Storing again for the same chunk and model replaces the earlier vector: three successful
  // stores leave two rows.
  ASSERT_TRUE(store_chunk_embedding(c.db.connection, model, {200, revision(200), ""}, {0.1f, 1.0f, 0.0f}));
  EXPECT_EQ(*c.db.connection.query_int("SELECT count(*) FROM embeddings"), 2);
  auto semantic = retrieve_lexical(c.db.connection, request);
  ASSERT_TRUE(semantic) << semantic.error().message;
  EXPECT_EQ(semantic->semantic, "ready");
  ASSERT_EQ(semantic->passages.size(), 2u);
  EXPECT_EQ(semantic->passages[0].title, "cats");
  // The score comes from the rank and not from the similarity: the query equals the stored vector
  // of "cats", a cosine of 1, yet the first place is worth 0.6 / 60 = 0.01.
  EXPECT_NEAR(semantic->passages[0].score, 0.6 / 60, 1e-12);
  request.query = "cats";
  auto hybrid = retrieve_lexical(c.db.connection, request);
  ASSERT_TRUE(hybrid);
  // About 1.0167 against 0.01 with the vector alone: the matching word adds 1.0 and a further 0.4
  // / 60.
  EXPECT_NEAR(hybrid->passages[0].score, 1.0 + 1.0 / 60, 1e-12);
  // A vector of zeros has no direction to compare, so it is refused and not ranked.
  request.vector = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(retrieve_lexical(c.db.connection, request).error().message, "Zero embedding");
  QueryRequest cancelled{.query = "cats"};
  // The flag is set before the call, so the query has to look at it even if it would finish
  // quickly.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(retrieve_lexical(c.db.connection, cancelled).error().message, "Query interrupted by cancellation");
}

TEST(RetrievalCache, EligibleSetsAreSharedAndBounded) {
  Content c;
  c.add(1, "a", {"x"});
  // The cache is shared by the whole process, so entries left by earlier tests are dropped first.
  // The generation is read after that, because entries offered under an older one are not kept.
  invalidate_retrieval_caches();
  std::uint64_t g = retrieval_generation();
  // The two requests differ in text, limit and sort only. Getting the same pointer for both shows
  // that these do not decide which objects are eligible, whereas the tag further down does.
  QueryRequest one{.query = "first", .limit = 3};
  QueryRequest two{.query = "second", .limit = 9, .sort = "name"};
  auto a = eligible_objects(c.db.connection, one, "scope", 1, g);
  auto b = eligible_objects(c.db.connection, two, "scope", 1, g);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  QueryRequest tagged{.tags = {"t"}};
  EXPECT_NE(eligible_objects(c.db.connection, tagged, "scope", 1, g)->get(), a->get());

  // At eight bytes an identifier the list alone takes up the whole of kRetrievalCacheBytes, and
  // such an entry is not kept.
  auto list = std::make_shared<std::vector<std::int64_t>>(kRetrievalCacheBytes / 8, 1);
  cache_insert("s", "too-big", 1, list, g);
  EXPECT_FALSE(cache_lookup("s", 1, "too-big"));
  invalidate_retrieval_caches();
  g = retrieval_generation();
  auto small = std::make_shared<std::vector<std::int64_t>>(1, 1);
  // The 128 entries all fit. Looking up "0" renews it, so when the next insert needs room the
  // longest unused entry is "1", and that one goes.
  for (int i = 0; i < 128; ++i) cache_insert("s", std::to_string(i), 1, small, g);
  EXPECT_TRUE(cache_lookup("s", 1, "0"));  // now the newest
  cache_insert("s", "128", 1, small, g);
  EXPECT_TRUE(cache_lookup("s", 1, "0"));
  EXPECT_FALSE(cache_lookup("s", 1, "1"));
  invalidate_retrieval_caches();
  cache_insert("s", "late", 1, small, g);  // started before the invalidation
  EXPECT_FALSE(cache_lookup("s", 1, "late"));
}

TEST(Citations, RefreshOrRefuse) {
  Content c;
  std::string a = c.add(1, "first", {"alpha text"});
  std::string b = c.add(2, "second", {"beta text"});
  auto found = retrieve_lexical(c.db.connection, QueryRequest{.query = "text", .limit = 10});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->passages.size(), 2u);
  auto service = c.access();
  auto fresh = read_citation(service, found->passages);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->size(), 2u);

  // A copy is altered, because the passages as found are needed again below.
  auto changed = found->passages;
  changed[1].text = "other";
  EXPECT_EQ(read_citation(service, changed).error().message,
            "Source " + changed[1].title + " changed; retrieve again");
  // The expected message names the passage at index 1, so this step relies on "second" being
  // ranked after "first".
  ASSERT_EQ(::unlink(b.c_str()), 0);
  EXPECT_EQ(read_citation(service, found->passages).error().message,
            "Source " + found->passages[1].title + " is unavailable");
  std::ofstream(a) << "alpha text, edited";
  // The note is picked by title, and alone: the other file is gone and would bring up the
  // unavailable error again.
  auto first_only = std::vector<Passage>{found->passages[0].title == "first" ? found->passages[0] : found->passages[1]};
  EXPECT_EQ(read_citation(service, first_only).error().message, "Source first changed; indexing pending");
  // The file still differs from its indexed revision here, yet the exclusion is what gets
  // reported, so the policy is checked before the file.
  service.exclusion.excluded_directories = {c.root};
  EXPECT_EQ(read_citation(service, first_only).error().message,
            "Citation source is excluded by the current search policy");
  c.queue.installed = false;
  EXPECT_EQ(search_with_installed_policy(service, QueryRequest{}).error().message,
            "Owning source configuration must be installed before indexed operations");
}

TEST(InstalledPolicySearch, ReplacesExclusionsAndParsesFilters) {
  Content c;
  c.add(1, "kept", {"words"});
  auto service = c.access();
  // The request below excludes the whole note folder. One passage is still found, because the
  // installed exclusions replace those of the request and are not added to them.
  service.installed.excluded_directories = {c.root + "/elsewhere"};
  // Filters stand between the leading "::" and "--", and what follows is the text searched for.
  // Without the "--" a word that is no filter is an error, as the "nope" case shows.
  auto out = search_with_installed_policy(service, QueryRequest{.query = ":: sort=name -- words",
                                                               .excluded_directories = {c.root}});
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->passages.size(), 1u);
  EXPECT_EQ(out->passages[0].eligibility->filters.excluded_directories,
            std::vector<std::string>{c.root + "/elsewhere"});
  EXPECT_EQ(search_with_installed_policy(service, QueryRequest{.query = ":: nope"}).error().message,
            "Expected filter=value or -- before nope");
  auto coverage = embedding_coverage(service, QueryRequest{}, "m");
  ASSERT_TRUE(coverage) << coverage.error().message;
  EXPECT_EQ(coverage->chunks, 1u);
  EXPECT_EQ(coverage->embedded, 0u);
  // A backlog entry is handed back unchanged to store its vector. After that the same chunk counts
  // as embedded and leaves the backlog.
  auto backlog = embedding_backlog(service, QueryRequest{}, "m");
  ASSERT_TRUE(backlog);
  ASSERT_EQ(backlog->size(), 1u);
  ASSERT_TRUE(store_embeddings(service, (*backlog)[0], {0.5f, 0.5f}, "m"));
  EXPECT_EQ(embedding_coverage(service, QueryRequest{}, "m")->embedded, 1u);
  EXPECT_TRUE(embedding_backlog(service, QueryRequest{}, "m")->empty());
}

}  // namespace retrieval_test
}  // namespace
}  // namespace halvo::catalogue::retrieval
