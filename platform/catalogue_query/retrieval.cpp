/*
 * Finds passages of indexed text for a query and later proves that a cited passage still holds. A
 * search runs inside a savepoint: objects that match the words go into temporary tables, their
 * chunks are ranked, a second list comes from embeddings, and the two are fused by rank before
 * passages are read. The same filter SQL decides eligibility for searches, citations and embedding
 * work. Id lists and titles are cached for the whole process, tied to database generations and to
 * an in-memory counter. Functions that take a ServiceAccess check the installed configuration,
 * then hold its lock while they use the connection.
 */
#include "platform/catalogue_query/retrieval.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue_extract/document_index.h"
#include "platform/catalogue_query/internal.h"

namespace halvo::catalogue::retrieval {
namespace {

// passage_filter_sql searches for this exact text, so it must match what
// query::eligibility_predicate writes, down to the spaces.
constexpr const char* kLiveClause =
    " AND EXISTS(SELECT 1 FROM locations l JOIN location_sources ls ON ls.path=l.path JOIN source_state s ON "
    "s.id=ls.source_id WHERE l.object_id=o.id AND l.active=1 AND s.enabled=1)";
// Also serves as a search pattern: eligible_objects and rank_passages replace parts of this text
// in a finished filter, so a change of wording here must be carried over to them.
constexpr const char* kChunkFrom =
    "FROM chunks c JOIN content_revisions cr ON cr.object_id=c.object_id AND cr.revision=c.revision JOIN objects o ON "
    "o.id=c.object_id";
constexpr const char* kInterrupted = "Query interrupted by cancellation";

// Continues after the inserted text, so a replacement that contains the pattern is not expanded
// again. The pattern must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Matches the root itself or a path below it: "/a" admits "/a" and "/a/b" but not "/ab". The root
// "/" needs its own test, because adding a slash would look for paths that begin with "//". The
// numbered parameter is bound once and used in several places.
std::string root_condition(std::size_t n, const char* column) {
  return fmt::format("(?{0}='/' OR {1}=?{0} OR substr({1},1,length(?{0})+1)=?{0}||'/')", n, column);
}

void append_roots(query::SqlPredicate& out, const QueryRequest& filter, const char* column) {
  for (const auto* list : {&filter.roots, &filter.locations}) {
    if (list->empty()) continue;
    std::string joined;
    for (const auto& root : *list) {
      // SQLite counts parameters from 1, so the size of the list just after adding a value is that
      // value's number. The filter builders here rely on this, and values must therefore be added
      // in step with the SQL.
      out.params.emplace_back(root);
      if (!joined.empty()) joined += " OR ";
      joined += root_condition(out.params.size(), column);
    }
    out.sql += " AND (" + joined + ")";
  }
}

// For first 3 and count 2 this gives "?3,?4".
std::string placeholders_from(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}?{}", i ? "," : "", first + i);
  return out;
}

int sort_mode(const std::string& sort) {
  if (sort == "name") return 0;
  if (sort == "modified") return 1;
  if (sort == "journal") return 2;
  return 3;
}

struct NameKey {
  std::string folded_title, title, path;
  std::int64_t object = 0;
};
// Natural order of the folded titles decides first; the raw title, the path and the object id then
// break ties, so two different objects do not compare as equal.
int compare_names(const NameKey& a, const NameKey& b) {
  if (int c = natural_compare(a.folded_title, b.folded_title); c != 0) return c;
  if (int c = a.title.compare(b.title); c != 0) return c;
  if (int c = a.path.compare(b.path); c != 0) return c;
  return a.object < b.object ? -1 : (a.object > b.object ? 1 : 0);
}
// Later first; no date after every date.
int compare_journal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a == b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  return *a > *b ? -1 : 1;
}

std::optional<std::string> column_optional_text(sqlite3_stmt* s, int c) {
  // Keeps NULL apart from an empty text, which compare_journal needs in order to put undated
  // objects last.
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
}
std::string column_string(sqlite3_stmt* s, int c) { return column_optional_text(s, c).value_or(""); }

Status check_parameters(Statement& statement, std::size_t count) {
  // SQLite treats an unbound parameter as NULL, which would silently change which rows match, so a
  // mismatch is reported before the statement runs.
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement.handle())) != count)
    return fail("Retrieval statement parameter count mismatch");
  return {};
}

// ---- caches ----

struct CacheEntry {
  // Names the database, so that lists from different catalogues in one process are not mixed up.
  std::string scope;
  std::uint64_t generation;
  std::string entry;
  IdList list;
  std::uint64_t cost;
};
struct RetrievalCache {
  std::mutex lock;
  std::list<CacheEntry> entries;  // oldest first
  // Sum of the cost of the entries; it has to change together with the list, under the lock.
  std::uint64_t cost = 0;
};
RetrievalCache& the_cache() {
  static RetrievalCache cache;
  return cache;
}
// Counts invalidations in this process. It is separate from the content and metadata generations,
// which are read from the database.
std::atomic<std::uint64_t>& generation_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Folded titles joined in one buffer, with an offset and a length for each object in ascending id
// order, so that a search can walk them without reading content revisions.
struct TitleIndex {
  std::string scope;
  std::int64_t generation = 0;
  std::string text;
  struct Entry {
    std::int64_t object;
    std::uint32_t offset, length;
  };
  std::vector<Entry> entries;
};
struct TitleIndexSlot {
  std::mutex lock;
  // Readers copy this pointer under the lock and scan without it; an index that is replaced
  // meanwhile lives on until the last reader lets go.
  std::shared_ptr<const TitleIndex> index;
};
TitleIndexSlot& the_titles() {
  static TitleIndexSlot slot;
  return slot;
}

// ---- fusion helpers ----

struct SemanticCandidate {
  std::int64_t object = 0, chunk = 0;
  double similarity = 0;
  std::int64_t modified = 0;
  std::optional<std::string> journal;
  NameKey name;
  // Stored in the candidate so that semantic_before needs no extra state. The comparison reads the
  // mode of its first argument, so candidates compared with each other must share one mode.
  int mode = 3;
};
bool semantic_before(const SemanticCandidate& a, const SemanticCandidate& b) {
  auto sim = [&]() -> int {
    // Compared with == first so that -0 and +0 tie; std::strong_order would tell them apart.
    if (a.similarity == b.similarity) return 0;
    return std::strong_order(a.similarity, b.similarity) > 0 ? -1 : 1;
  };
  auto tail = [&](bool with_similarity) {
    if (int c = compare_names(a.name, b.name); c != 0) return c < 0;
    if (with_similarity)
      if (int s = sim(); s != 0) return s < 0;
    return a.chunk < b.chunk;
  };
  switch (a.mode) {
    case 0:
      if (int c = compare_names(a.name, b.name); c != 0) return c < 0;
      if (int s = sim(); s != 0) return s < 0;
      return a.chunk < b.chunk;
    case 1:
      if (a.modified != b.modified) return a.modified > b.modified;
      return tail(true);
    case 2:
      if (int c = compare_journal(a.journal, b.journal); c != 0) return c < 0;
      return tail(true);
    default:
      if (int s = sim(); s != 0) return s < 0;
      return tail(false);
  }
}

}  // namespace

void push_semantic_candidate(std::size_t limit, std::vector<SemanticCandidate>& heap, SemanticCandidate candidate);
// Keeps the best 4 * limit candidates in no particular order; the caller sorts them at the end.
// Once full, the last one in semantic_before order is replaced if the newcomer comes before it.
// With a limit of 0 nothing is kept.
void push_semantic_candidate(std::size_t limit, std::vector<SemanticCandidate>& heap, SemanticCandidate candidate) {
  std::size_t capacity = 4 * limit;
  if (heap.size() < capacity) {
    heap.push_back(std::move(candidate));
    return;
  }
  auto worst = std::max_element(heap.begin(), heap.end(), semantic_before);
  if (worst != heap.end() && semantic_before(candidate, *worst)) *worst = std::move(candidate);
}

// Gives a FROM and WHERE text in which c, cr and o name the chunk, its revision and its object.
// Callers put a SELECT list in front and add further AND conditions behind, so the text must end
// where another AND can follow.
query::SqlPredicate passage_filter_sql(const QueryRequest& filter) {
  query::SqlPredicate out = query::eligibility_predicate(filter);
  // The EXISTS added below already asks for an active location in an enabled source, so the
  // general form of that test is taken out instead of being run twice.
  for (std::size_t at; (at = out.sql.find(kLiveClause)) != std::string::npos;)
    out.sql.erase(at, std::string_view(kLiveClause).size());
  out.sql = replace_all(out.sql, "FROM objects o", kChunkFrom);
  // One EXISTS covers scope, kind, source and roots, so a single location has to meet them
  // together. With separate tests, an object with two locations could pass although neither
  // location meets all the conditions. The parenthesis stays open until the roots have been added.
  out.sql +=
      " AND cr.status='ready' AND cr.enabled=1 AND EXISTS(SELECT 1 FROM locations cl JOIN location_sources clm ON "
      "clm.path=cl.path JOIN source_state cls ON cls.id=clm.source_id AND cls.enabled=1 JOIN content_scopes cs ON "
      "cs.enabled=1 AND (cl.path=cs.root OR substr(cl.path,1,length(cs.root)+1)=cs.root||'/') WHERE "
      "cl.object_id=o.id AND cl.active=1";
  if (!filter.kind.empty()) {
    out.params.emplace_back(filter.kind);
    out.sql += fmt::format(" AND cs.kind=?{}", out.params.size());
  }
  if (!filter.sources.empty()) {
    std::size_t first = out.params.size() + 1;
    for (auto id : filter.sources) out.params.emplace_back(id);
    out.sql += fmt::format(" AND clm.source_id IN({})", placeholders_from(first, filter.sources.size()));
  }
  append_roots(out, filter, "cl.path");
  out.sql += ")";
  if (filter.object_id) {
    out.params.emplace_back(*filter.object_id);
    out.sql += fmt::format(" AND o.id!=?{}", out.params.size());
  }
  return out;
}

// The join on the current revision means that a chunk left from an older revision counts as
// missing. The path read here is the first active one, whatever the filter; retrieve_body and
// read_citation put the result of eligible_path in its place.
Result<Passage> read_passage(Connection& db, std::int64_t chunk_id, double score) {
  auto* statement = HALVO_TRY(db.prepared(
      "SELECT c.object_id,c.id,cr.title,(SELECT path FROM locations WHERE object_id=c.object_id AND active=1 ORDER BY "
      "path LIMIT 1),c.revision,c.start_byte,c.end_byte,c.text,o.modified_at,cr.truncated,c.offset_basis,CASE WHEN "
      "EXISTS(SELECT 1 FROM facets f WHERE f.object_id=c.object_id AND f.facet='snippet') THEN 'snippet' ELSE 'note' "
      "END FROM chunks c JOIN content_revisions cr ON cr.object_id=c.object_id AND cr.revision=c.revision JOIN "
      "objects o ON o.id=c.object_id WHERE c.id=?1"));
  std::optional<Passage> found;
  HALVO_TRY_STATUS(statement->each_row({chunk_id}, [&](sqlite3_stmt* s) -> Status {
    Passage p;
    p.object_id = sqlite3_column_int64(s, 0);
    p.chunk_id = sqlite3_column_int64(s, 1);
    p.title = column_string(s, 2);
    p.path = column_string(s, 3);
    p.revision = column_string(s, 4);
    p.start_byte = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
    p.end_byte = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
    p.text = column_string(s, 7);
    p.modified_at = sqlite3_column_int64(s, 8);
    p.truncated = sqlite3_column_int64(s, 9) != 0;
    p.offset_basis = column_string(s, 10);
    p.object_kind = column_string(s, 11);
    p.score = score;
    found = std::move(p);
    return {};
  }));
  if (!found) return fail(fmt::format("Chunk {} is missing", chunk_id));
  return *found;
}

// Repeats the location test of passage_filter_sql, but returns the path instead of a yes or no; a
// change to one must be made in the other. Of several matching locations the first in path order
// is taken, so the answer is stable, and no match gives an empty optional rather than an error.
Result<std::optional<std::string>> eligible_path(Connection& db, std::int64_t object_id, const QueryRequest& filter) {
  query::SqlPredicate q;
  q.params.emplace_back(object_id);
  q.sql =
      "SELECT l.path FROM locations l JOIN location_sources lm ON lm.path=l.path JOIN source_state s ON "
      "s.id=lm.source_id WHERE l.object_id=?1 AND l.active=1 AND s.enabled=1 AND EXISTS(SELECT 1 FROM content_scopes "
      "cs WHERE cs.enabled=1 AND (l.path=cs.root OR substr(l.path,1,length(cs.root)+1)=cs.root||'/')";
  if (!filter.kind.empty()) {
    q.params.emplace_back(filter.kind);
    q.sql += fmt::format(" AND cs.kind=?{}", q.params.size());
  }
  // Closes the scope test here, because the source and root conditions that follow concern the
  // outer location row.
  q.sql += ")";
  if (!filter.sources.empty()) {
    std::size_t first = q.params.size() + 1;
    for (auto id : filter.sources) q.params.emplace_back(id);
    q.sql += fmt::format(" AND lm.source_id IN({})", placeholders_from(first, filter.sources.size()));
  }
  append_roots(q, filter, "l.path");
  q.sql += " ORDER BY l.path LIMIT 1";
  auto rows = HALVO_TRY(db.query(q.sql, q.params));
  if (rows.empty()) return std::optional<std::string>();
  return std::optional(detail::value_text(rows[0][0]));
}

// ---- caches ----

IdList cache_lookup(const std::string& scope, std::uint64_t generation, const std::string& entry) {
  // A null result means not cached, which differs from a cached empty list. The list is shared, so
  // it stays valid for the caller even if the entry is evicted right afterwards.
  auto& cache = the_cache();
  std::lock_guard lock(cache.lock);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
    if (it->scope == scope && it->generation == generation && it->entry == entry) {
      // Moves the entry to the end of the list without copying it. Eviction starts at the front,
      // so the least recently used entry goes first.
      cache.entries.splice(cache.entries.end(), cache.entries, it);
      return cache.entries.back().list;
    }
  return nullptr;
}

void cache_insert(const std::string& scope, const std::string& entry, std::uint64_t generation, IdList list,
                  std::uint64_t retrieval_generation_at_start) {
  // Counts 8 bytes for an id plus the length of the keys: a scope of 20 bytes, a term of 5 and 100
  // ids cost 825.
  std::uint64_t cost = scope.size() + entry.size() + 8 * list->size();
  // Such an entry could not fit even into an empty cache, and trying would throw out everything
  // else first.
  if (cost > kRetrievalCacheBytes) return;
  auto& cache = the_cache();
  std::lock_guard lock(cache.lock);
  // Checked under the lock. invalidate_retrieval_caches raises the counter before it takes this
  // lock, so a list from before the change is either refused here or removed by the clearing that
  // follows.
  if (generation_counter().load() != retrieval_generation_at_start) return;
  while (!cache.entries.empty() &&
         (cache.cost + cost > kRetrievalCacheBytes || cache.entries.size() >= kRetrievalCacheEntries)) {
    // The std::min keeps the unsigned total from wrapping below zero.
    cache.cost -= std::min(cache.cost, cache.entries.front().cost);
    cache.entries.pop_front();
  }
  cache.entries.push_back({scope, generation, entry, std::move(list), cost});
  cache.cost += cost;
}

std::uint64_t retrieval_generation() { return generation_counter().load(); }

void invalidate_retrieval_caches() {
  // Must come before the clearing: a search that is still running could otherwise put its old list
  // back into the emptied cache and pass the generation check.
  generation_counter().fetch_add(1);
  {
    auto& cache = the_cache();
    std::lock_guard lock(cache.lock);
    cache.entries.clear();
    cache.cost = 0;
  }
  auto& titles = the_titles();
  std::lock_guard lock(titles.lock);
  titles.index.reset();
}

// Lists the ids that pass the filter in ascending order. Both score_title_candidate and
// semantic_candidates walk the list with a cursor that moves forward, so the order is part of the
// contract.
Result<IdList> eligible_objects(Connection& db, const QueryRequest& request, const std::string& scope,
                                std::uint64_t metadata_generation, std::uint64_t retrieval_generation_at_start) {
  // Blanks the members that do not choose objects, so that searches with different words or
  // vectors share one cached list. The SQL is built from the original request, and it must not
  // come to depend on a member blanked here, or one entry would answer for two filters.
  QueryRequest copy = request;
  copy.query.clear();
  copy.sort.clear();
  copy.model.clear();
  copy.limit = 200;
  copy.vector.clear();
  copy.rank_passages = false;
  std::string entry = "eligible:" + eligibility_key_json(copy) + ":exclude:" +
                      (request.object_id ? fmt::format("Some({})", *request.object_id) : std::string("None"));
  // Keeps these entries apart from the term lists, which use the plain scope and are tied to the
  // content generation instead of the metadata generation.
  std::string metadata_scope = "metadata:" + scope;
  if (auto hit = cache_lookup(metadata_scope, metadata_generation, entry)) return hit;
  query::SqlPredicate filter = passage_filter_sql(request);
  // Takes the chunks out of the join, so that an object is not repeated for each of its chunks.
  // This works as long as the filter itself names no column of c.
  std::string sql = "SELECT o.id " +
                    replace_first(filter.sql, kChunkFrom, "FROM content_revisions cr JOIN objects o ON o.id=cr.object_id") +
                    " ORDER BY o.id";
  auto rows = HALVO_TRY(db.query(sql, filter.params));
  auto list = std::make_shared<std::vector<std::int64_t>>();
  for (const auto& r : rows) list->push_back(detail::value_int(r[0]));
  cache_insert(metadata_scope, entry, metadata_generation, list, retrieval_generation_at_start);
  return IdList(list);
}

namespace {

// Relevance order of the lexical candidates without reading every content revision: the title
// score and modification time come from small rows, and a revision's folded title is read only
// for the candidates that can still reach the result (it breaks ties and confirms the chunk is
// of the current revision). Gives the rows the full ranking statement gives, in its order.
Result<std::vector<std::int64_t>> rank_lexical_candidates(Connection& db, std::size_t capacity) {
  struct Candidate {
    std::int64_t chunk = 0, score = 0, modified = 0, object = 0;
    std::string folded_title;
  };
  std::vector<Candidate> all;
  // In SQLite a CROSS JOIN fixes the loop order, so the small temporary table drives the query and
  // the index finds the first chunk of each object.
  auto* first = HALVO_TRY(db.prepared(
      "SELECT c.id,lo.title_score,o.modified_at,o.id FROM lexical_objects lo CROSS JOIN chunks c INDEXED BY "
          "content_first_chunks ON c.object_id=lo.object_id AND c.ordinal=0 JOIN objects o ON o.id=c.object_id"));
  HALVO_TRY_STATUS(first->each_row({}, [&](sqlite3_stmt* s) -> Status {
    all.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                   sqlite3_column_int64(s, 3), {}});
    return {};
  }));
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.modified > b.modified;
  });
  auto* title = HALVO_TRY(db.prepared(
      "SELECT cr.title_folded FROM chunks c JOIN content_revisions cr ON cr.object_id=c.object_id AND "
          "cr.revision=c.revision WHERE c.id=?1"));
  std::vector<std::int64_t> out;
  // Works through groups with equal score and time and stops once enough chunks are out. With keys
  // (5,9), (5,9), (3,9) and a capacity of 1, the titles of the first two are read and one chunk is
  // kept; the third title is not read at all.
  for (std::size_t at = 0; at < all.size() && out.size() < capacity;) {
    std::size_t end = at;
    while (end < all.size() && all[end].score == all[at].score && all[end].modified == all[at].modified) ++end;
    std::vector<Candidate> group;
    for (std::size_t i = at; i < end; ++i) {
      bool current = false;
      HALVO_TRY_STATUS(title->each_row({all[i].chunk}, [&](sqlite3_stmt* s) -> Status {
        all[i].folded_title = column_string(s, 0);
        current = true;
        return {};
      }));
      // No row means that the chunk belongs to an older revision; it is dropped and takes up no
      // place in the result.
      if (current) group.push_back(std::move(all[i]));
    }
    std::sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
      NameKey x{a.folded_title, "", "", a.object}, y{b.folded_title, "", "", b.object};
      if (int c = compare_names(x, y); c != 0) return c < 0;
      return a.chunk < b.chunk;
    });
    for (const auto& c : group) {
      if (out.size() >= capacity) break;
      out.push_back(c.chunk);
    }
    at = end;
  }
  return out;
}

}  // namespace

// Returns chunk ids in the requested sort order. With lexical set, the objects come from the
// temporary table lexical_objects, which must have been filled beforehand and holds eligible
// objects alone, so the filter is not applied a second time. With current_revision set, the lowest
// ordinal of the current revision stands for the object; otherwise it is the chunk with ordinal 0.
Result<std::vector<std::int64_t>> rank_passages(Connection& db, const query::SqlPredicate& filter,
                                                const QueryRequest& request, std::size_t limit, bool lexical,
                                                bool current_revision) {
  int mode = sort_mode(request.sort);
  // A vector means that the list will be fused with a semantic one, so four times as many
  // candidates are kept to give fusion something to choose from.
  std::size_t wanted = request.vector.empty() ? limit : 4 * limit;
  if (lexical && mode == 3 && !current_revision) return rank_lexical_candidates(db, wanted);
  // Column positions are the same in each variant, since the row reader below goes by number.
  // Order by relevance does not use the title or the keyword and selects empty strings in their
  // place.
  std::string sql = fmt::format(
      "SELECT c.id,{},o.modified_at,o.journal_date,cr.title_folded,{},o.id {}{}{}",
      lexical ? "(SELECT title_score FROM lexical_objects WHERE object_id=o.id)" : "0",
      mode == 3 ? "'',''" : "cr.title,cr.keyword",
      lexical ? std::string("FROM chunks c INDEXED BY content_first_chunks JOIN content_revisions cr ON "
                            "cr.object_id=c.object_id AND cr.revision=c.revision JOIN objects o ON o.id=c.object_id "
                            "WHERE 1=1")
              : replace_first(filter.sql, "FROM chunks c JOIN", "FROM chunks c INDEXED BY content_first_chunks JOIN"),
      current_revision ? " AND c.id=(SELECT cc.id FROM chunks cc WHERE cc.object_id=o.id AND cc.revision=cr.revision "
                         "ORDER BY cc.ordinal LIMIT 1)"
                       : " AND c.ordinal=0",
      lexical ? " AND o.id IN(SELECT object_id FROM lexical_objects)" : "");
  auto* statement = HALVO_TRY(db.prepared(sql));
  // The lexical form leaves out the filter SQL and so has no parameters to bind.
  std::vector<SqlValue> params = lexical ? std::vector<SqlValue>{} : filter.params;
  HALVO_TRY_STATUS(check_parameters(*statement, params.size()));
  struct Candidate {
    std::int64_t chunk = 0, score = 0, modified = 0;
    std::optional<std::string> journal;
    NameKey name;
  };
  auto before = [mode](const Candidate& a, const Candidate& b) {
    auto names = [&] {
      if (int c = compare_names(a.name, b.name); c != 0) return c < 0;
      return a.chunk < b.chunk;
    };
    switch (mode) {
      case 0:
        return names();
      case 1:
        if (a.modified != b.modified) return a.modified > b.modified;
        return names();
      case 2:
        if (int c = compare_journal(a.journal, b.journal); c != 0) return c < 0;
        return names();
      default:
        // Without search words the score is 0 for each row, so the most recently modified objects
        // come first.
        if (a.score != b.score) return a.score > b.score;
        if (a.modified != b.modified) return a.modified > b.modified;
        return names();
    }
  };
  std::size_t capacity = wanted;
  std::vector<Candidate> kept;
  HALVO_TRY_STATUS(statement->each_row(params, [&](sqlite3_stmt* s) -> Status {
    Candidate c;
    c.name.object = sqlite3_column_int64(s, 7);
    if (mode == 3) {
      c.name.folded_title = column_string(s, 4);
    } else {
      c.name.title = column_string(s, 5);
      std::string keyword = column_string(s, 6);
      // A row with a keyword has its sort title folded afresh from the title. Other rows use the
      // stored folded title, cut at the end so that "plan " sorts like "plan".
      if (!keyword.empty()) {
        c.name.folded_title = fold_text(c.name.title);
      } else {
        c.name.folded_title = column_string(s, 4);
        while (!c.name.folded_title.empty() && std::isspace(static_cast<unsigned char>(c.name.folded_title.back())))
          c.name.folded_title.pop_back();
      }
    }
    c.chunk = sqlite3_column_int64(s, 0);
    c.score = sqlite3_column_int64(s, 1);
    c.modified = sqlite3_column_int64(s, 2);
    c.journal = column_optional_text(s, 3);
    kept.push_back(std::move(c));
    return {};
  }));
  // Paths need the connection, which the walk above holds; they are read for every row and
  // then only the best `capacity` candidates are kept, as a bounded selection would keep them.
  if (mode != 3)
    for (auto& c : kept) c.name.path = HALVO_TRY(eligible_path(db, c.name.object, request)).value_or("");
  // Sorting has to wait for the paths, because compare_names uses them to order objects with equal
  // titles.
  std::sort(kept.begin(), kept.end(), before);
  if (kept.size() > capacity) kept.resize(capacity);
  std::vector<std::int64_t> out;
  for (const auto& c : kept) out.push_back(c.chunk);
  return out;
}

// Outside a transaction a savepoint opens one, so the reads of a search see one state of the
// database; inside a transaction it nests. In both cases the writes to the temporary tables can be
// undone as a unit.
Status begin_lexical_savepoint(Connection& db) { return db.exec_batch("SAVEPOINT catalogue_lexical"); }

// When the release fails, the savepoint is rolled back and removed, so that it does not stay open
// on the connection, and the first error is returned. finished is set either way, which keeps
// rollback_lexical_savepoint from ending it a second time.
Status release_lexical_savepoint(Connection& db, bool& finished) {
  auto released = db.exec_batch("RELEASE catalogue_lexical");
  if (!released) {
    (void)db.exec_batch("ROLLBACK TO catalogue_lexical; RELEASE catalogue_lexical");
  }
  finished = true;
  return released;
}

void rollback_lexical_savepoint(Connection& db, bool finished) {
  if (!finished) (void)db.exec_batch("ROLLBACK TO catalogue_lexical; RELEASE catalogue_lexical");
}

namespace {

// The quoted full-text phrase of a raw term.
std::string quoted_term(std::string_view term) {
  // Inside quotes, full-text operators such as OR or * count as plain text. A quote within the
  // term is doubled, so a"b becomes "a""b".
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so "é" counts as one character
  // although it takes two bytes.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_subsequence(std::string_view title, std::string_view term) {
  return term.empty() || snapshot::subsequence_gap(title, term).has_value();
}

// State of one walk over the titles. folded_terms, bodies and body_at run in parallel, one element
// for each search word, and the cursors move forward only, so objects must be offered in ascending
// id order.
struct Lexical {
  std::vector<std::string> folded_terms;
  std::string whole;
  std::vector<IdList> bodies;
  std::vector<std::size_t> body_at;
  IdList eligible;
  std::size_t eligible_at = 0;
};

// done says that no later object can be eligible and the walk may stop. next says to go on,
// whether or not the object was stored.
enum class Candidate { done, next };

// Stores an object in lexical_objects if it is eligible and each search word occurs in its body or
// as a subsequence of its title. The words may be spread over both, so a title can supply one and
// the body another.
Result<Candidate> score_title_candidate(Lexical& lexical, Statement& insert, const CancelFlag& cancel,
                                        std::int64_t object, std::string_view title) {
  if (cancel && cancel->load()) return fail(kInterrupted);
  const auto& eligible = *lexical.eligible;
  while (lexical.eligible_at < eligible.size() && eligible[lexical.eligible_at] < object) ++lexical.eligible_at;
  if (lexical.eligible_at >= eligible.size()) return Candidate::done;
  if (eligible[lexical.eligible_at] != object) return Candidate::next;
  std::size_t in_title = 0;
  for (std::size_t t = 0; t < lexical.folded_terms.size(); ++t) {
    const auto& body = *lexical.bodies[t];
    auto& at = lexical.body_at[t];
    while (at < body.size() && body[at] < object) ++at;
    bool title_has = is_subsequence(title, lexical.folded_terms[t]);
    in_title += title_has;
    if (!(at < body.size() && body[at] == object) && !title_has) return Candidate::next;
  }
  std::int64_t score = 0;
  // Three bands keep the kinds of match apart: 0 when the body supplied each word, 1,000,000 when
  // the title has some of them, and 2,000,000 and upwards when it has them all.
  if (in_title < lexical.folded_terms.size()) {
    score = in_title > 0 ? 1'000'000 : 0;
  } else {
    score = 2'000'000;
    // A lower match class and a lower name score rank higher. Class 2 with score 30 gives
    // 2,000,000 + 100,000 - 20,000 - 30 = 2,079,970.
    if (auto named = snapshot::score_name(title, "", lexical.whole, lexical.folded_terms))
      score += 100'000 - 10'000 * static_cast<std::int64_t>(named->match_class) - static_cast<std::int64_t>(named->score);
  }
  // Bound in place: this runs once per candidate, for thousands of them on a common word.
  sqlite3_stmt* row = insert.handle();
  // SQLite refuses to bind values to a statement that has been stepped and not reset, so the
  // statement is reset before the binding and again after the step.
  sqlite3_reset(row);
  sqlite3_bind_int64(row, 1, object);
  sqlite3_bind_int64(row, 2, score);
  int rc = sqlite3_step(row);
  sqlite3_reset(row);
  if (rc != SQLITE_DONE) return fail(sqlite_error(sqlite3_db_handle(row)));
  return Candidate::next;
}

// Compares the query vector with the stored embeddings of the eligible objects and returns the
// best chunk of each object, best first. The statement is ordered by object id so that it can be
// walked side by side with the eligible list. Embeddings made from an older revision of a chunk
// are left out by the join.
Result<std::vector<SemanticCandidate>> semantic_candidates(Connection& db, const QueryRequest& request,
                                                           const std::vector<std::int64_t>& eligible,
                                                           double query_norm, std::size_t limit,
                                                           std::vector<std::string>& failures) {
  int mode = sort_mode(request.sort);
  std::string sql = fmt::format(
      "SELECT c.object_id,c.id,e.vector,{} FROM chunks c INDEXED BY content_first_chunks CROSS JOIN embeddings e ON "
      "e.chunk_id=c.id JOIN content_revisions cr ON cr.object_id=c.object_id AND cr.revision=c.revision{} WHERE "
      "e.model=?1 AND e.dimensions=?2 AND e.revision=c.revision ORDER BY c.object_id,c.ordinal",
      mode == 3 ? "0,NULL,''" : "o.modified_at,o.journal_date,cr.title",
      mode == 3 ? "" : " JOIN objects o ON o.id=c.object_id");
  auto* statement = HALVO_TRY(db.prepared(sql));
  struct Row {
    SemanticCandidate candidate;
  };
  std::vector<SemanticCandidate> rows;
  std::size_t at = 0;
  HALVO_TRY_STATUS(statement->each_row(
      {request.model, static_cast<std::int64_t>(request.vector.size())}, [&](sqlite3_stmt* s) -> Status {
        std::int64_t object = sqlite3_column_int64(s, 0);
        while (at < eligible.size() && eligible[at] < object) ++at;
        // Returning success skips this row and lets the walk go on; an error would end the whole
        // search.
        if (at >= eligible.size() || eligible[at] != object) return {};
        if (sqlite3_column_type(s, 2) != SQLITE_BLOB) return fail("Stored embedding is not a blob");
        auto* bytes = static_cast<const std::int8_t*>(sqlite3_column_blob(s, 2));
        auto length = static_cast<std::size_t>(sqlite3_column_bytes(s, 2));
        // A stored vector has one signed byte per dimension, so the size of the blob must equal
        // the number of query components. A row that differs is skipped and noted as a failure, up
        // to kMaxFailures, and the search goes on.
        if (length != request.vector.size()) {
          if (failures.size() < kMaxFailures) failures.push_back("Embedding dimensions mismatch");
          return {};
        }
        double dot = 0, norm = 0;
        for (std::size_t i = 0; i < length; ++i) {
          dot += static_cast<double>(request.vector[i]) * bytes[i];
          norm += static_cast<double>(bytes[i]) * bytes[i];
        }
        SemanticCandidate c;
        c.object = object;
        c.chunk = sqlite3_column_int64(s, 1);
        // Cosine similarity, with both norms still squared. For a query (1, 0) and stored bytes
        // (3, 4), dot is 3, norm is 25 and query_norm is 1, which gives 3 / 5 = 0.6. The scale of
        // the stored bytes cancels out. A zero vector gets 0 instead of a division by zero.
        c.similarity = norm == 0 || query_norm == 0 ? 0 : dot / std::sqrt(norm * query_norm);
        c.mode = mode;
        c.name.object = object;
        if (mode != 3) {
          c.modified = sqlite3_column_int64(s, 3);
          c.journal = column_optional_text(s, 4);
          c.name.title = column_string(s, 5);
          c.name.folded_title = fold_text(c.name.title);
        }
        rows.push_back(std::move(c));
        return {};
      }));
  std::vector<SemanticCandidate> heap;
  std::optional<SemanticCandidate> best;
  for (auto& row : rows) {
    // Rows of one object follow each other, so a new object id means that the best chunk of the
    // previous object is settled.
    if (best && best->object != row.object) {
      push_semantic_candidate(limit, heap, std::move(*best));
      best.reset();
    }
    // The path is looked up for the first row of an object and copied to its other rows, which
    // saves a query for each chunk.
    if (mode != 3 && (!best || best->object != row.object))
      row.name.path = HALVO_TRY(eligible_path(db, row.object, request)).value_or("");
    else if (best)
      row.name.path = best->name.path;
    if (!best || semantic_before(row, *best)) best = std::move(row);
  }
  // The last object has no successor to trigger the push in the loop.
  if (best) push_semantic_candidate(limit, heap, std::move(*best));
  std::sort(heap.begin(), heap.end(), semantic_before);
  return heap;
}

// Does the search itself, inside the savepoint opened by retrieve_lexical. generation is the
// in-memory counter from the start of the search; it is handed on so that results which have
// become stale meanwhile stay out of the caches.
Result<RetrievalResult> retrieve_body(Connection& db, const QueryRequest& request, std::uint64_t generation) {
  RetrievalResult result;
  auto epoch = HALVO_TRY(db.query("SELECT identity,generation,metadata_generation FROM content_epoch WHERE singleton=1"));
  // With no epoch row, the identity is empty and both generations are 0, and the search still
  // runs.
  std::string identity = epoch.empty() ? "" : detail::value_text(epoch[0][0]);
  std::int64_t content_generation = epoch.empty() ? 0 : detail::value_int(epoch[0][1]);
  std::int64_t metadata_generation = epoch.empty() ? 0 : detail::value_int(epoch[0][2]);
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // File name and identity together name the catalogue in the process-wide caches.
  std::string scope = std::string(file ? file : "") + ":" + identity;
  result.semantic = request.vector.empty() ? "not-requested" : "ready";
  query::SqlPredicate filter = passage_filter_sql(request);
  std::size_t limit = request.limit == 0 ? 1 : std::min<std::size_t>(request.limit, kMaxPassages);
  std::string text = query::trim_white_space(request.query);
  std::map<std::int64_t, double> fused;
  // Reciprocal rank fusion: a place in a list counts, not the score behind it, so title scores and
  // similarities need no common scale. A chunk that leads both lists gets 0.4 / 60 + 0.6 / 60,
  // about 0.0167, against 0.01 for one that leads the semantic list alone.
  auto fuse = [&](const std::vector<std::int64_t>& list, double weight) {
    for (std::size_t r = 0; r < list.size(); ++r) fused[list[r]] += weight / (static_cast<double>(r) + 60);
  };
  double lexical_weight = request.vector.empty() ? 1.0 : 0.4;

  // With neither words nor a vector, the search becomes a listing of what the filters admit, in
  // the requested order.
  if (text.empty() && request.vector.empty()) {
    fuse(HALVO_TRY(rank_passages(db, filter, request, limit, false, false)), 1.0);
  } else {
    std::vector<std::string> raw_terms = query::split_terms(text);
    std::string whole = fold_text(text);
    if (!text.empty()) {
      Lexical lexical;
      lexical.whole = whole;
      std::vector<std::string> quoted;
      for (const auto& t : raw_terms) {
        lexical.folded_terms.push_back(fold_text(t));
        quoted.push_back(quoted_term(t));
      }
      lexical.eligible = HALVO_TRY(eligible_objects(db, request, scope, static_cast<std::uint64_t>(metadata_generation),
                                                    generation));
      for (const auto& term : lexical.folded_terms) {
        // Keyed by the folded term and the content generation, with no filter involved, so
        // searches with different filters can share the list.
        IdList list = cache_lookup(scope, static_cast<std::uint64_t>(content_generation), term);
        if (!list) {
          std::vector<std::vector<SqlValue>> rows;
          // Terms of three or more characters go to the full-text table; shorter ones are looked
          // for with instr in the folded bodies. Both queries order by id, as the cursors in
          // Lexical require.
          if (char_count(term) >= 3)
            rows = HALVO_TRY(db.query("SELECT rowid FROM object_content_substrings WHERE object_content_substrings "
                                      "MATCH ?1 ORDER BY rowid",
                                      {quoted_term(term)}));
          else
            rows = HALVO_TRY(db.query("SELECT object_id FROM content_revisions INDEXED BY content_folded_bodies WHERE "
                                      "instr(body_folded,?1)>0 ORDER BY object_id",
                                      {term}));
          auto ids = std::make_shared<std::vector<std::int64_t>>();
          for (const auto& r : rows) ids->push_back(detail::value_int(r[0]));
          list = ids;
          cache_insert(scope, term, static_cast<std::uint64_t>(content_generation), list, generation);
        }
        lexical.bodies.push_back(list);
        lexical.body_at.push_back(0);
      }
      // Temporary tables outlive a search on the same connection, so they are created only when
      // absent and then emptied. They must exist before the insert below can be prepared.
      HALVO_TRY_STATUS(db.exec_batch(
          "CREATE TEMP TABLE IF NOT EXISTS lexical_objects(object_id INTEGER PRIMARY KEY,title_score INTEGER NOT "
          "NULL); CREATE TEMP TABLE IF NOT EXISTS lexical_ranks(chunk_id INTEGER PRIMARY KEY,score REAL); DELETE "
          "FROM lexical_objects; DELETE FROM lexical_ranks;"));
      auto* insert = HALVO_TRY(db.prepared("INSERT INTO lexical_objects VALUES(?1,?2)"));
      std::shared_ptr<const TitleIndex> titles;
      {
        auto& slot = the_titles();
        std::lock_guard lock(slot.lock);
        // An index of another catalogue or another content generation is ignored, and the titles
        // are read from the database instead.
        if (slot.index && slot.index->scope == scope && slot.index->generation == content_generation)
          titles = slot.index;
      }
      if (titles) {
        for (const auto& e : titles->entries) {
          auto next = HALVO_TRY(score_title_candidate(lexical, *insert, request.cancel, e.object,
                                                      std::string_view(titles->text).substr(e.offset, e.length)));
          if (next == Candidate::done) break;
        }
      } else {
        auto* read = HALVO_TRY(db.prepared(
            "SELECT object_id,title_folded FROM content_revisions WHERE status='ready' AND enabled=1 ORDER BY "
            "object_id"));
        // The index is built while the titles are scored, so that the next search of the same
        // content generation can do without this read.
        auto index = std::make_shared<TitleIndex>();
        index->scope = scope;
        index->generation = content_generation;
        bool building = true, done = false;
        std::vector<std::pair<std::int64_t, std::string>> rows;
        HALVO_TRY_STATUS(read->each_row({}, [&](sqlite3_stmt* s) -> Status {
          rows.emplace_back(sqlite3_column_int64(s, 0), column_string(s, 1));
          return {};
        }));
        for (auto& [object, title] : rows) {
          if (building) {
            // Counts 16 bytes for an entry, including the one about to be added. Past the budget
            // the index is given up, and scoring goes on without it.
            if (index->text.size() + title.size() + 16 * (index->entries.size() + 1) > kTitleIndexBytes) {
              building = false;
              index.reset();
            } else {
              index->entries.push_back({object, static_cast<std::uint32_t>(index->text.size()),
                                        static_cast<std::uint32_t>(title.size())});
              index->text += title;
            }
          }
          // After the last eligible object scoring stops, but the loop continues while the index
          // is being built, since later searches with other filters need the remaining titles too.
          if (!done) {
            auto next = HALVO_TRY(score_title_candidate(lexical, *insert, request.cancel, object, title));
            if (next == Candidate::done) done = true;
          }
          if (done && !building) break;
        }
        // Publishes the index only if it is complete and no invalidation has been seen since the
        // search began.
        if (building && index && retrieval_generation() == generation) {
          auto& slot = the_titles();
          std::lock_guard lock(slot.lock);
          slot.index = index;
        }
      }
      std::vector<std::int64_t> lexical_list;
      // Full-text rank chooses the chunk in this branch. With a sort, or with plain words and no
      // request for ranked passages, the first chunk of each object is enough and rank_passages
      // does the work.
      if ((!request.vector.empty() || request.rank_passages) && request.sort.empty()) {
        std::string match;
        // One word is enough for a chunk to get a rank. That the object as a whole has each word
        // was already settled when lexical_objects was filled.
        for (std::size_t i = 0; i < quoted.size(); ++i) match += (i ? " OR " : "") + quoted[i];
        // The plus sign keeps SQLite from using the rowid condition as an index constraint, so the
        // full-text match drives the query. A lower rank is a better match.
        HALVO_TRY_STATUS(db.run(
            "INSERT INTO lexical_ranks SELECT rowid,rank FROM chunks_fts WHERE chunks_fts MATCH ?1 AND +rowid "
            "IN(SELECT id FROM chunks WHERE object_id IN(SELECT object_id FROM lexical_objects))",
            {match}));
        // A left join keeps objects without a ranked chunk, such as those matched by title alone.
        std::string ranked = replace_first(filter.sql, "FROM chunks c", "FROM chunks c LEFT JOIN lexical_ranks lr ON lr.chunk_id=c.id");
        // The inner query picks one chunk per object: the best ranked, or the one with the lowest
        // ordinal if none has a rank. Title score orders the objects before the rank of the chunk
        // does.
        std::string sql = fmt::format(
            "SELECT c.id {} AND o.id IN(SELECT object_id FROM lexical_objects) AND c.id=(SELECT cc.id FROM chunks cc "
            "LEFT JOIN lexical_ranks rr ON rr.chunk_id=cc.id WHERE cc.object_id=o.id ORDER BY rr.score IS "
            "NULL,rr.score,cc.ordinal LIMIT 1) ORDER BY (SELECT title_score FROM lexical_objects WHERE "
            "object_id=o.id) DESC,lr.score IS NULL,lr.score,o.id,c.ordinal LIMIT {}",
            ranked, 4 * limit);
        for (const auto& r : HALVO_TRY(db.query(sql, filter.params))) lexical_list.push_back(detail::value_int(r[0]));
      } else {
        lexical_list = HALVO_TRY(rank_passages(db, filter, request, limit, true, false));
      }
      HALVO_TRY_STATUS(db.exec_batch("DELETE FROM lexical_objects; DELETE FROM lexical_ranks;"));
      fuse(lexical_list, lexical_weight);
    }
    if (!request.vector.empty()) {
      // Embeddings of different models cannot be compared, so the model must be known before
      // stored vectors are chosen.
      if (request.model.empty()) return fail("Semantic model provenance required");
      // Called for its check alone: a vector it rejects ends the search, and the quantized result
      // is not used.
      HALVO_TRY(quantize_embedding(request.vector));
      double norm = 0;
      for (float v : request.vector) norm += static_cast<double>(v) * v;
      auto eligible = HALVO_TRY(eligible_objects(db, request, scope, static_cast<std::uint64_t>(metadata_generation),
                                                 generation));
      auto semantic = HALVO_TRY(semantic_candidates(db, request, *eligible, norm, limit, result.failures));
      if (semantic.empty()) result.semantic = "no-current-embeddings";
      std::vector<std::int64_t> chunks;
      for (const auto& c : semantic) chunks.push_back(c.chunk);
      fuse(chunks, 0.6);
    }
    // Favours titles in mixed searches. The fused sum is at most 1 / 60, so a bonus of 1.0 for an
    // equal title or 0.5 for a title that begins with the query outweighs the rank in the lists.
    if (!request.vector.empty() && !text.empty()) {
      for (auto& [chunk, score] : fused) {
        Passage p = HALVO_TRY(read_passage(db, chunk, 0));
        std::string title = fold_text(p.title);
        if (title == whole)
          score += 1.0;
        else if (title.starts_with(whole))
          score += 0.5;
      }
    }
  }

  std::vector<std::pair<std::int64_t, double>> ordered(fused.begin(), fused.end());
  if (request.sort.empty()) {
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      if (auto c = std::strong_order(a.second, b.second); c != 0) return c > 0;
      return a.first < b.first;
    });
  } else if (!ordered.empty()) {
    std::string ids;
    // The ids are integers from the database, so they can be joined into the SQL text without
    // parameters.
    for (const auto& [chunk, score] : ordered) ids += (ids.empty() ? "" : ",") + std::to_string(chunk);
    struct Info {
      std::int64_t modified;
      std::optional<std::string> journal;
      NameKey name;
    };
    std::map<std::int64_t, Info> info;
    auto statement = HALVO_TRY(Statement::prepare(
        db, "SELECT c.id,o.id,o.modified_at,o.journal_date,cr.title FROM chunks c JOIN objects o ON o.id=c.object_id "
            "JOIN content_revisions cr ON cr.object_id=c.object_id AND cr.revision=c.revision WHERE c.id IN(" +
                ids + ")"));
    HALVO_TRY_STATUS(statement.each_row({}, [&](sqlite3_stmt* s) -> Status {
      Info i{sqlite3_column_int64(s, 2), column_optional_text(s, 3), {}};
      i.name.title = column_string(s, 4);
      i.name.folded_title = fold_text(i.name.title);
      i.name.object = sqlite3_column_int64(s, 1);
      info[sqlite3_column_int64(s, 0)] = std::move(i);
      return {};
    }));
    for (auto& [chunk, i] : info) i.name.path = HALVO_TRY(eligible_path(db, i.name.object, request)).value_or("");
    // The comparison below looks chunks up with at(), which throws for an absent id, so chunks
    // that the join did not return have to go first.
    std::erase_if(ordered, [&](const auto& e) { return !info.contains(e.first); });
    int mode = sort_mode(request.sort);
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
      const Info& x = info.at(a.first);
      const Info& y = info.at(b.first);
      if (mode == 1 && x.modified != y.modified) return x.modified > y.modified;
      if (mode == 2)
        if (int c = compare_journal(x.journal, y.journal); c != 0) return c < 0;
      if (int c = compare_names(x.name, y.name); c != 0) return c < 0;
      if (auto c = std::strong_order(a.second, b.second); c != 0) return c > 0;
      return a.first < b.first;
    });
  }
  // Fusion counts chunks, so an object may appear with one chunk from the words and another from
  // the vector. The first one in the final order is kept, and the others do not use up the limit.
  std::unordered_set<std::int64_t> objects;
  for (const auto& [chunk, score] : ordered) {
    if (result.passages.size() >= limit) break;
    Passage p = HALVO_TRY(read_passage(db, chunk, score));
    if (objects.contains(p.object_id)) continue;
    if (auto path = HALVO_TRY(eligible_path(db, p.object_id, request))) p.path = *path;
    // Records the request with the passage, so that read_citation can apply the same filters
    // later. The cancel flag is dropped, because it belongs to this search and not to the passage.
    p.eligibility = PassageEligibility{request, request.kind};
    p.eligibility->filters.cancel.reset();
    objects.insert(p.object_id);
    result.passages.push_back(std::move(p));
  }
  // Adds up to 20 documents in enabled scopes that are not ready, and below up to 20 source
  // errors. They describe the state of the index and do not depend on the filters of the request.
  for (const auto& r : HALVO_TRY(db.query(
           "SELECT DISTINCT cr.title||': '||cr.status FROM content_revisions cr INDEXED BY content_failure_records "
           "WHERE cr.status!='ready' AND EXISTS(SELECT 1 FROM locations l JOIN content_scopes cs ON cs.enabled=1 AND "
           "(l.path=cs.root OR substr(l.path,1,length(cs.root)+1)=cs.root||'/') WHERE l.object_id=cr.object_id AND "
           "l.active=1) LIMIT 20")))
    result.failures.push_back(detail::value_text(r[0]));
  for (const auto& r : HALVO_TRY(db.query("SELECT DISTINCT s.last_error FROM source_state s JOIN content_scopes cs ON "
                                          "cs.root=s.root AND cs.enabled=1 WHERE s.last_error IS NOT NULL LIMIT 20")))
    result.failures.push_back(detail::value_text(r[0]));
  return result;
}

}  // namespace

// Runs a whole retrieval, the semantic part included, inside a savepoint. Cancellation is tested
// before the work, after a failure and again at the end, so a cancelled search reports the
// interruption rather than a secondary error or a result nobody waits for.
Result<RetrievalResult> retrieve_lexical(Connection& db, const QueryRequest& request) {
  if (request.cancelled()) return fail(kInterrupted);
  query::ProgressGuard progress(db, request.cancel);
  // Read before the database is queried. An invalidation during the search then makes the numbers
  // differ, and the lists are not cached.
  std::uint64_t generation = request.pinned_generation.value_or(retrieval_generation());
  HALVO_TRY_STATUS(content::ensure_content_schema(db));
  HALVO_TRY_STATUS(begin_lexical_savepoint(db));
  bool finished = false;
  auto result = retrieve_body(db, request, generation);
  if (!result) {
    rollback_lexical_savepoint(db, finished);
    if (request.cancelled()) return fail(kInterrupted);
    return result;
  }
  HALVO_TRY_STATUS(release_lexical_savepoint(db, finished));
  if (request.cancelled()) return fail(kInterrupted);
  return result;
}

Result<RetrievalResult> search_with_installed_policy(ServiceAccess& service, const QueryRequest& request) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  std::lock_guard lock(*service.lock);
  QueryRequest parsed = HALVO_TRY(query::parse_filter(request));
  // The installed policy replaces what the request carried, after the filter text has been parsed.
  parsed.ignored_patterns = service.installed.ignored_patterns;
  parsed.excluded_directories.clear();
  for (const auto& dir : service.installed.excluded_directories) parsed.excluded_directories.push_back(dir.string());
  auto result = HALVO_TRY(retrieve_lexical(*service.db, parsed));
  // Runs after the limit was applied, so the result can hold fewer passages than were asked for.
  keep_citable(result.passages, service.exclusion);
  return result;
}

void keep_citable(std::vector<Passage>& passages, const sources::ExclusionConfiguration& policy) {
  std::erase_if(passages, [&](const Passage& p) { return sources::is_excluded(p.path, policy); });
}

// Reads cited passages again and returns them only if each one still matches both the index and
// the file on disk. A single passage that is excluded, changed or unavailable fails the whole
// call.
Result<std::vector<Passage>> read_citation(ServiceAccess& service, const std::vector<Passage>& cited,
                                           const CancelFlag& cancel) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  std::lock_guard lock(*service.lock);
  Connection& db = *service.db;
  for (const auto& p : cited)
    if (sources::is_excluded(p.path, service.exclusion))
      return fail("Citation source is excluded by the current search policy");
  query::ProgressGuard progress(db, cancel);
  // One read transaction, so that every passage is checked against the same catalogue.
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  // Wrapped in a lambda so that an early return on failure still reaches the statement that ends
  // the transaction.
  auto read = [&]() -> Result<std::vector<Passage>> {
    std::vector<Passage> out;
    for (const auto& p : cited) {
      QueryRequest filters = p.eligibility ? p.eligibility->filters : QueryRequest{};
      // Restored separately, because a request that came through JSON has lost its kind.
      filters.kind = p.eligibility ? p.eligibility->kind : std::string();
      query::SqlPredicate q = passage_filter_sql(filters);
      q.params.emplace_back(p.chunk_id);
      auto rows = HALVO_TRY(db.query(fmt::format("SELECT c.id {} AND c.id=?{}", q.sql, q.params.size()), q.params));
      if (rows.empty()) return fail(fmt::format("Source {} is missing or no longer approved", p.title));
      Passage current = HALVO_TRY(read_passage(db, p.chunk_id, p.score));
      current.path = HALVO_TRY(eligible_path(db, p.object_id, filters)).value_or("");
      // Compares the content and position with what was cited, so a chunk id that now stands for
      // other text is not accepted.
      if (current.revision != p.revision || current.object_id != p.object_id || current.chunk_id != p.chunk_id ||
          current.text != p.text || current.start_byte != p.start_byte || current.end_byte != p.end_byte ||
          current.offset_basis != p.offset_basis)
        return fail(fmt::format("Source {} changed; retrieve again", p.title));
      // stat follows symbolic links, so a link to a regular file passes, while a directory or a
      // missing file does not.
      struct stat st {};
      if (current.path.empty() || ::stat(current.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(fmt::format("Source {} is unavailable", p.title));
      // Checks the file itself. An edit that the index has not yet taken in shows up here,
      // although the comparison with the database succeeded.
      std::string revision = HALVO_TRY(content::validate_content_revision(current.path));
      if (revision != p.revision) return fail(fmt::format("Source {} changed; indexing pending", p.title));
      current.eligibility = p.eligibility;
      current.relationship = p.relationship;
      out.push_back(std::move(current));
    }
    return out;
  };
  auto out = read();
  auto ended = db.exec_batch(out ? "COMMIT" : "ROLLBACK");
  if (!out) return out;
  // A commit that fails can leave the transaction open, so it is rolled back before the error is
  // returned and the connection can be used again.
  if (!ended) {
    (void)db.exec_batch("ROLLBACK");
    return fail(ended.error());
  }
  return out;
}

Status store_embeddings(ServiceAccess& service, const BacklogItem& chunk, const std::vector<float>& values,
                        const std::string& model) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  std::lock_guard lock(*service.lock);
  return store_chunk_embedding(*service.db, model, chunk, values);
}

namespace {
Result<query::SqlPredicate> scope_filter(const QueryRequest& scope) {
  // Parsed as in a search, so a scope may be written with the same filter prefix.
  QueryRequest parsed = HALVO_TRY(query::parse_filter(scope));
  return passage_filter_sql(parsed);
}
}  // namespace

// Returns the number of chunks in scope, then how many of them have an embedding of this model for
// their present revision. Ten chunks of which four are embedded give {10, 4}; an embedding of an
// older revision does not count.
Result<Coverage> embedding_coverage(ServiceAccess& service, const QueryRequest& scope, const std::string& model) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  std::lock_guard lock(*service.lock);
  query::SqlPredicate q = HALVO_TRY(scope_filter(scope));
  q.params.emplace_back(model);
  auto rows = HALVO_TRY(service.db->query(
      fmt::format("SELECT count(*),COALESCE(sum(EXISTS(SELECT 1 FROM embeddings e WHERE e.chunk_id=c.id AND "
                  "e.revision=c.revision AND e.model=?{})),0) {}",
                  q.params.size(), q.sql),
      q.params));
  if (rows.empty()) return Coverage{};
  return Coverage{static_cast<std::uint64_t>(detail::value_int(rows[0][0])),
                  static_cast<std::uint64_t>(detail::value_int(rows[0][1]))};
}

// Returns the chunks that embedding_coverage does not count as embedded, at most kBacklogBatch at
// a time. Once their embeddings are stored they drop out of the query, so calling again gives the
// next batch. The revision goes along with the text, so that it is known which state of the chunk
// was embedded.
Result<std::vector<BacklogItem>> embedding_backlog(ServiceAccess& service, const QueryRequest& scope,
                                                   const std::string& model) {
  HALVO_TRY_STATUS(content::require_installed_configuration(*service.queue));
  std::lock_guard lock(*service.lock);
  query::SqlPredicate q = HALVO_TRY(scope_filter(scope));
  q.params.emplace_back(model);
  auto rows = HALVO_TRY(service.db->query(
      fmt::format("SELECT c.id,c.revision,c.text {} AND NOT EXISTS(SELECT 1 FROM embeddings e WHERE e.chunk_id=c.id "
                  "AND e.revision=c.revision AND e.model=?{}) ORDER BY o.id,c.ordinal LIMIT {}",
                  q.sql, q.params.size(), kBacklogBatch),
      q.params));
  std::vector<BacklogItem> out;
  for (const auto& r : rows)
    out.push_back({detail::value_int(r[0]), detail::value_text(r[1]), detail::value_text(r[2])});
  return out;
}

}  // namespace halvo::catalogue::retrieval
