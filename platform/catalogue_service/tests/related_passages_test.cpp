/*
 * Asks for the passages related to an anchor note and checks their order and number. Related
 * builds the catalogue and waits until every note has a vector. Its helpers then read ids and
 * vectors straight from the database, or write relationships into it, under the catalogue's lock.
 * The tests recompute similarity from the stored vectors and hold the service's answer against it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue_service/tests/semantic_tree.h"

namespace halvo::catalogue_service {
namespace {
namespace related_passages_test {

using namespace std::chrono_literals;
using testing::SemanticTree;
namespace cat = catalogue;

// Twelve notes, every one embedded by the stand-in.
struct Related {
  SemanticTree t{12};
  Related() {
    // The wait needs both conditions: the count shows that all twelve vectors are stored, and the
    // flag that the worker has settled before a test edits the tables.
    t.submit(true);
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] { return t.coverage().embedded == 12 && !t.status().indexing; }, 60s));
  }
  // Gives 0 when the note has no active location. It takes the catalogue lock itself, so callers
  // collect their ids before they lock.
  std::int64_t object_of(int note) {
    auto access = t.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto rows = access.db->query("SELECT object_id FROM locations WHERE path=?1 AND active=1",
                                 {t.notes + fmt::format("/note-{:03}.md", note)});
    return rows && !rows->empty() ? std::get<std::int64_t>((*rows)[0][0]) : 0;
  }
  // Builds an anchor from the note's first chunk by ordinal and fills in the path by hand.
  cat::Passage passage_of(int note) {
    const auto object = object_of(note);
    auto access = t.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto chunk = access.db->query_int("SELECT id FROM chunks WHERE object_id=?1 ORDER BY ordinal LIMIT 1", {object});
    auto p = cat::retrieval::read_passage(*access.db, chunk->value_or(0), 0);
    EXPECT_TRUE(p) << p.error().message;
    p->path = t.notes + fmt::format("/note-{:03}.md", note);
    return *p;
  }
  // The raw bytes of the stored vector, or an empty string when the chunk has no embedding.
  std::string vector_of(std::int64_t chunk) {
    auto access = t.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto rows = access.db->query("SELECT vector FROM embeddings WHERE chunk_id=?1", {chunk});
    return rows && !rows->empty() ? std::get<cat::Blob>((*rows)[0][0]).bytes : "";
  }
  // Cosine similarity, so only direction counts: (3,4) and (6,8) give 50 / sqrt(25 * 100) = 1. A
  // missing vector gives 0/0, a NaN, which fails the comparisons in the tests.
  double similarity(const cat::Passage& a, const cat::Passage& b) {
    auto x = vector_of(a.chunk_id), y = vector_of(b.chunk_id);
    double dot = 0, nx = 0, ny = 0;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      // The cast makes the byte signed whatever the platform's char is; 0xFF must count as -1, not
      // 255.
      double u = static_cast<std::int8_t>(x[i]), v = static_cast<std::int8_t>(y[i]);
      dot += u * v, nx += u * u, ny += v * v;
    }
    return dot / std::sqrt(nx * ny);
  }
  // The row has a direction, from a to b. The test below stores links both from and to the anchor
  // and expects both to count.
  void relate(int a, int b) {
    const auto from = object_of(a), to = object_of(b);
    auto access = t.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    EXPECT_TRUE(access.db->run(
        "INSERT INTO relationships(source_object,target_object,kind,provenance) VALUES(?1,?2,'related_note','user')",
        {from, to}));
  }
  // The request carries no question text, so the anchor alone decides. A failure is recorded and
  // yields an empty list. The tests expect a limit of 0 to return one passage still.
  std::vector<cat::Passage> related(const cat::Passage& anchor, std::uint64_t limit, std::string sort = "") {
    cat::QueryRequest query;
    query.limit = limit;
    query.sort = std::move(sort);
    auto found = related_passages(*t.service, anchor, query);
    EXPECT_TRUE(found) << found.error().message;
    return found ? found->passages : std::vector<cat::Passage>{};
  }
};

TEST(RelatedPassages, TheAnchorsMeaningOrdersThemNearestFirst) {
  Related r;
  const auto anchor = r.passage_of(0);
  // Without a question the anchor's own vector is the query: every other note, nearest first.
  auto all = r.related(anchor, 200);
  ASSERT_EQ(all.size(), 11u);
  for (const auto& p : all) EXPECT_NE(p.object_id, anchor.object_id);
  EXPECT_NEAR(r.similarity(anchor, all.front()), 1.0, 1e-6);  // note 5 or 10: the same length class
  // The small tolerance lets notes with equal similarity stand in either order.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(r.similarity(anchor, all[i - 1]) + 1e-9, r.similarity(anchor, all[i])) << i;

  // Related notes come first, nearest of them first, then the rest.
  r.relate(0, 3);
  r.relate(4, 0);
  r.relate(0, 5);
  auto around = r.related(anchor, 200);
  ASSERT_EQ(around.size(), 11u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(around[i].relationship.value_or(""), "related_note") << i;
  // Note 5 leads because its text has the same length as the anchor's. Note 10 is just as near but
  // has no relationship, so it must come after all three related notes.
  EXPECT_EQ(around[0].object_id, r.object_of(5));
  EXPECT_GE(r.similarity(anchor, around[1]), r.similarity(anchor, around[2]));
  EXPECT_FALSE(around[3].relationship);

  // The query's limit cuts the list.
  for (std::uint64_t limit : {5u, 1u, 0u}) EXPECT_EQ(r.related(anchor, limit).size(), std::max<std::uint64_t>(limit, 1)) << limit;
}

TEST(RelatedPassages, HonourTheModifiedOrder) {
  Related r;
  {
    std::vector<std::int64_t> ids;
    // The ids are collected before the lock is taken, and the block releases the lock before the
    // service is asked for related passages.
    for (int i = 0; i < 12; ++i) ids.push_back(r.object_of(i));
    auto access = r.t.service->retrieval_access();
    std::lock_guard lock(*access.lock);
    // Modification times that run against the notes' order.
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(access.db->run("UPDATE objects SET modified_at=?1 WHERE id=?2",
                                 {std::int64_t{1'700'000'000} - i * 60, ids[static_cast<std::size_t>(i)]}));
  }
  // Note i was given the time 1,700,000,000 - 60 * i, so note 0 is newest. With the oldest, note
  // 11, as anchor, notes 0 to 10 remain and each one's position equals its number.
  auto newest = r.related(r.passage_of(11), 200, "modified");
  ASSERT_EQ(newest.size(), 11u);
  for (std::size_t i = 0; i < newest.size(); ++i)
    EXPECT_EQ(newest[i].object_id, r.object_of(static_cast<int>(i))) << i;
}

}  // namespace related_passages_test
}  // namespace
}  // namespace halvo::catalogue_service
