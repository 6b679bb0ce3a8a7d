// The name listing: date order straight from the database, or the filename engine over the
// snapshots with the database confirming each hit and supplying its metadata.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue_query/internal.h"
#include "platform/catalogue_query/query.h"

namespace halvo::catalogue::query {
namespace {

// list_names cuts this prefix off a finished predicate to reuse the bare condition in its
// date-order join, and removes kLiveClause where it needs object ids without the location test.
constexpr const char* kPredicatePrefix = "FROM objects o WHERE ";
constexpr const char* kLiveClause =
    " AND EXISTS(SELECT 1 FROM locations l JOIN location_sources ls ON ls.path=l.path JOIN source_state s ON "
    "s.id=ls.source_id WHERE l.object_id=o.id AND l.active=1 AND s.enabled=1)";
// A live object: not deleted, with an active place in an enabled source.
constexpr const char* kBasePredicate =
    "FROM objects o WHERE o.deleted=0 AND EXISTS(SELECT 1 FROM locations l JOIN location_sources ls ON "
    "ls.path=l.path JOIN source_state s ON s.id=ls.source_id WHERE l.object_id=o.id AND l.active=1 AND s.enabled=1)";
// Both cuts match exact text, so the build has to stop if an edit makes the base predicate differ
// from these pieces. Otherwise remove_all would find nothing and silently leave the clause in.
static_assert(std::string_view(kBasePredicate).starts_with(kPredicatePrefix) &&
              std::string_view(kBasePredicate).ends_with(kLiveClause));

std::string placeholders(std::size_t first, std::size_t count) {
  // Numbers count from first, as SQLite's parameters count from 1: placeholders(3, 2) gives
  // "?3,?4". A count of zero gives empty text.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}?{}", i ? "," : "", first + i);
  return out;
}

std::string remove_all(std::string text, std::string_view piece) {
  // The piece must not be empty: find would match it at once each time and the loop would not end.
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

Result<std::vector<std::int64_t>> ids_of(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  auto rows = HALVO_TRY(db.query(sql, params));
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(detail::value_int(r[0]));
  return out;
}

Status lock_catalogue(std::timed_mutex& lock, const QueryRequest& request) {
  // Polling once a millisecond, instead of blocking, lets a waiting query notice cancellation. On
  // success the mutex is left locked and the caller must adopt it; on failure it is not held.
  while (!lock.try_lock()) {
    if (request.cancelled()) return fail("Query interrupted by cancellation");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// SQLite calls this while a statement runs, and a nonzero result interrupts that statement.
int progress_interrupt(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

}  // namespace

ProgressGuard::ProgressGuard(Connection& db, const CancelFlag& cancel) {
  // Without a cancel flag no handler is set and db_ stays unset, which is how the destructor knows
  // there is nothing to remove. Otherwise the flag is polled about every 4096 virtual machine
  // steps, so even one long statement can be stopped.
  if (!cancel) return;
  db_ = db.handle();
  flag_ = cancel;
  sqlite3_progress_handler(db_, 4096, progress_interrupt, flag_.get());
}
ProgressGuard::~ProgressGuard() {
  // The handler belongs to the connection and would outlive this guard, leaving SQLite with a
  // pointer to a flag that may be gone.
  if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

SqlPredicate eligibility_predicate(const QueryRequest& request) {
  SqlPredicate out;
  out.sql = kBasePredicate;
  // Stores a value and returns its parameter number, which keeps text and values in step. With
  // tags "a" and "b" in "or" mode and the type "file", the tags get ?1 and ?2 and the type gets
  // ?3.
  auto next = [&](SqlValue v) {
    out.params.push_back(std::move(v));
    return out.params.size();
  };
  constexpr const char* kAnyTagClause =
      " AND EXISTS(SELECT 1 FROM object_tags ot JOIN tags t ON ot.tag_id=t.id WHERE ot.object_id=o.id AND "
      "t.provenance!='suggested' AND t.name IN(";
  constexpr const char* kEachTagClause =
      " AND EXISTS(SELECT 1 FROM object_tags ot JOIN tags t ON ot.tag_id=t.id WHERE ot.object_id=o.id AND "
      "t.provenance!='suggested' AND t.name=?";
  if (!request.tags.empty()) {
    // In "or" mode one clause accepts an object with at least one of the tags. Any other mode adds
    // a clause per tag, so the object must carry them all.
    if (request.tag_mode == "or") {
      std::size_t first = out.params.size() + 1;
      for (const auto& t : request.tags) next(t);
      out.sql += fmt::format("{}{}))", kAnyTagClause, placeholders(first, request.tags.size()));
    } else {
      for (const auto& t : request.tags) out.sql += fmt::format("{}{})", kEachTagClause, next(t));
    }
  }
  // Each type adds its own clause, so an object must have every facet asked for.
  for (const auto& type : request.types)
    out.sql += fmt::format(" AND EXISTS(SELECT 1 FROM facets f WHERE f.object_id=o.id AND f.facet=?{})", next(type));
  if (!request.sources.empty()) {
    std::size_t first = out.params.size() + 1;
    for (auto id : request.sources) next(id);
    out.sql += fmt::format(
        " AND EXISTS(SELECT 1 FROM locations l JOIN location_sources ls ON ls.path=l.path JOIN source_state s ON "
        "s.id=ls.source_id WHERE l.object_id=o.id AND l.active=1 AND s.enabled=1 AND ls.source_id IN({}))",
        placeholders(first, request.sources.size()));
  }
  // The bounds are inclusive. A null date compares as null in SQL, so an object without a journal
  // date drops out as soon as either journal bound is set.
  if (request.modified_after) out.sql += fmt::format(" AND o.modified_at>=?{}", next(*request.modified_after));
  if (request.modified_before) out.sql += fmt::format(" AND o.modified_at<=?{}", next(*request.modified_before));
  if (request.journal_after) out.sql += fmt::format(" AND o.journal_date>=?{}", next(*request.journal_after));
  if (request.journal_before) out.sql += fmt::format(" AND o.journal_date<=?{}", next(*request.journal_before));
  return out;
}

Result<bool> location_is_active(Connection& db, std::int64_t object_id, const std::string& path) {
  auto v = HALVO_TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM locations l JOIN objects o ON o.id=l.object_id JOIN location_sources ls ON "
      "ls.path=l.path JOIN source_state s ON s.id=ls.source_id WHERE l.object_id=?1 AND l.path=?2 AND l.active=1 "
      "AND o.deleted=0 AND s.enabled=1)",
      {object_id, path}));
  return v.value_or(0) != 0;
}

Result<std::vector<ObjectHit>> metadata_page(Connection& db,
                                             const std::vector<std::pair<std::int64_t, std::string>>& selected) {
  // Each location takes three parameters, so the page size also bounds the length of the
  // statement. Callers with more locations have to split them, as list_names does.
  if (selected.size() > kMetadataPageSize) return fail("Metadata page exceeds 200 selected locations");
  if (selected.empty()) return std::vector<ObjectHit>{};
  std::string values;
  std::vector<SqlValue> params;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // The ordinal travels through the query to bring each row back to its place in the selection.
    // The second location, i = 1, uses ?4, ?5 and ?6 and carries ordinal 1.
    values += fmt::format("{}(?{},?{},?{})", i ? "," : "", 3 * i + 1, 3 * i + 2, 3 * i + 3);
    params.emplace_back(static_cast<std::int64_t>(i));
    params.emplace_back(selected[i].first);
    params.emplace_back(selected[i].second);
  }
  std::string sql = fmt::format(
      "WITH selected(ordinal,object_id,path) AS (VALUES {}) SELECT s.ordinal,o.id,"
      "COALESCE((SELECT ls.source_id FROM location_sources ls JOIN source_state st ON st.id=ls.source_id WHERE "
      "ls.path=s.path AND st.enabled=1 ORDER BY st.names_enabled DESC,ls.source_id LIMIT 1),o.source_id),"
      "o.is_directory,o.modified_at,o.journal_date,o.revision,"
      "CASE WHEN EXISTS(SELECT 1 FROM facets f WHERE f.object_id=o.id AND f.facet='app') THEN (SELECT a.native_id "
      "FROM app_aliases a WHERE a.object_id=o.id AND a.active=1 ORDER BY a.native_id LIKE '/%',a.native_id LIMIT 1) "
      "END,CASE WHEN EXISTS(SELECT 1 FROM facets f WHERE f.object_id=o.id AND f.facet='app') THEN (SELECT "
      "a.display_name FROM app_aliases a WHERE a.object_id=o.id AND a.active=1 ORDER BY a.native_id LIKE '/%',"
      "a.native_id LIMIT 1) END FROM selected s JOIN objects o ON o.id=s.object_id ORDER BY s.ordinal",
      values);
  auto rows = HALVO_TRY(db.query(sql, params));
  // A slot stays empty until a row fills it. The join drops an object that no longer exists, and
  // the final loop then fails the page instead of returning a shorter list whose places no longer
  // match the selection.
  std::vector<std::optional<ObjectHit>> hits(selected.size());
  for (const auto& r : rows) {
    auto ordinal = static_cast<std::size_t>(detail::value_int(r[0]));
    if (ordinal >= selected.size()) return fail("Unselected metadata object");
    ObjectHit hit;
    hit.path = selected[ordinal].second;
    hit.name = detail::last_component_name(hit.path);
    if (!is_valid_utf8(hit.name)) hit.name.clear();
    hit.object_id = detail::value_int(r[1]);
    hit.source_id = detail::value_int(r[2]);
    hit.is_directory = detail::value_int(r[3]) != 0;
    hit.modified_at = detail::value_int(r[4]);
    if (!std::holds_alternative<std::monostate>(r[5])) hit.journal_date = detail::value_text(r[5]);
    hit.revision = detail::value_text(r[6]);
    if (!std::holds_alternative<std::monostate>(r[7])) hit.application_id = detail::value_text(r[7]);
    // An application reads as the name its desktop entry gives, not as its file's name.
    if (std::holds_alternative<std::string>(r[8]) && is_valid_utf8(detail::value_text(r[8])) &&
        !detail::value_text(r[8]).empty())
      hit.name = detail::value_text(r[8]);
    hits[ordinal] = std::move(hit);
  }
  // Ids are bound once each even if an object was selected at several paths. The ids and the
  // placeholder list serve both attach queries.
  std::vector<SqlValue> ids;
  std::set<std::int64_t> wanted;
  for (const auto& [id, path] : selected)
    if (wanted.insert(id).second) ids.emplace_back(id);
  std::string in = placeholders(1, ids.size());
  auto attach = [&](const std::string& query, bool facets) -> Status {
    auto list = HALVO_TRY(db.query(query, ids));
    for (const auto& r : list) {
      std::int64_t id = detail::value_int(r[0]);
      if (!wanted.contains(id)) return fail("Unselected metadata object");
      // There is no break here, because the same object may appear at more than one path and each
      // of its hits needs the facets and tags.
      for (auto& h : hits)
        if (h && h->object_id == id) (facets ? h->types : h->tags).push_back(detail::value_text(r[1]));
    }
    return {};
  };
  HALVO_TRY_STATUS(attach(fmt::format("SELECT object_id,facet FROM facets WHERE object_id IN({}) ORDER BY object_id,facet", in), true));
  HALVO_TRY_STATUS(attach(fmt::format("SELECT DISTINCT ot.object_id,t.name FROM object_tags ot JOIN tags t ON "
                                      "t.id=ot.tag_id WHERE ot.object_id IN({}) AND t.provenance!='suggested' ORDER "
                                      "BY ot.object_id,t.name",
                                      in),
                          false));
  std::vector<ObjectHit> out;
  for (auto& h : hits) {
    if (!h) return fail("Missing selected metadata");
    out.push_back(std::move(*h));
  }
  return out;
}

bool path_in_roots(std::string_view path, const std::vector<std::string>& roots) {
  // No roots means no restriction, so a caller that wants nothing to match cannot say so with an
  // empty list.
  if (roots.empty()) return true;
  for (std::string_view root : roots) {
    if (root == "/") {
      if (path.starts_with("/")) return true;
      continue;
    }
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) {
      if (path.starts_with("/")) return true;
      continue;
    }
    // The character after the root must be a slash, so /srv/doc takes in /srv/doc/a but not
    // /srv/docs/a. Trailing slashes were stripped above, which makes "/srv/doc/" behave the same.
    if (path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')) return true;
  }
  return false;
}

void prune_vanished_hits(const ReadOnlyCatalogue& catalogue, std::vector<ObjectHit>& hits) {
  if (catalogue.mode != ViewMode::follower) return;
  std::erase_if(hits, [](const ObjectHit& hit) {
    // Applications are kept without a look at the disk.
    if (std::find(hit.types.begin(), hit.types.end(), "app") != hit.types.end()) return false;
    struct stat st {};
    // Only a definite "no such file" removes a hit; one that cannot be examined, for example for
    // lack of permission, stays. This runs after the limit was applied, so a listing can end up
    // shorter than the limit although more names matched.
    return ::lstat(hit.path.c_str(), &st) != 0 && errno == ENOENT;
  });
}

std::string query_trace_line(const ReadOnlyCatalogue& catalogue, const std::string& raw_query,
                             const QueryRequest& request, const ListingResult& result,
                             std::uint64_t elapsed_nanoseconds) {
  auto text = [](std::string_view s) {
    // Paths need not be UTF-8, so invalid bytes are replaced before the text is written as JSON.
    return json::write(json::Value(replace_invalid_utf8(s))).value_or("\"\"");
  };
  auto list = [&](const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + text(items[i]);
    return out + "]";
  };
  std::string hits = "[";
  for (std::size_t i = 0; i < result.hits.size(); ++i)
    hits += fmt::format("{}{{\"objectId\":{},\"path\":{}}}", i ? "," : "", result.hits[i].object_id,
                        text(result.hits[i].path));
  hits += "]";
  // Each query becomes one JSON object on one line. "count" is result.rows, which list_names sets
  // to the number of locations in the main snapshot, not the number of hits. Microseconds are cut
  // off, so 1999 nanoseconds count as 1.
  return fmt::format(
      "{{\"mode\":\"{}\",\"database\":{},\"names\":{},\"manifest\":{},\"snapshotGeneration\":{},\"eventEpoch\":{},"
      "\"rawQuery\":{},\"session\":{},\"limit\":{},\"includeApps\":{},\"roots\":{},\"generation\":{},\"count\":{},"
      "\"error\":{},\"indexing\":{},\"settling\":{},\"elapsedMicros\":{},\"hits\":{}}}\n",
      catalogue.mode == ViewMode::follower ? "readOnlyFollower" : "frozenReadOnly", text(catalogue.database.path),
      text(catalogue.names_path), catalogue.manifest_path ? text(*catalogue.manifest_path) : "null",
      catalogue.names.snapshot.generation(), catalogue.event_epoch, text(raw_query), request.session, request.limit,
      request.include_apps, list(request.roots), result.generation, result.rows,
      result.notice ? text(*result.notice) : "null", result.indexing, result.settling, elapsed_nanoseconds / 1000,
      hits);
}

void write_query_trace(const ReadOnlyCatalogue& catalogue, const std::string& raw_query, const QueryRequest& request,
                       const ListingResult& result, std::uint64_t elapsed_nanoseconds) {
  const char* target = std::getenv("HALVO_CATALOGUE_QUERY_TRACE");
  if (!target || !is_valid_utf8(target)) return;
  // The trace holds raw queries and private paths: owner-only, appended to, never through a
  // link, and never waiting on a pipe someone put in its place.
  int fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Anything but a regular file is left unwritten. Failures to open or write are ignored too, so
  // tracing cannot turn a good answer into an error.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    (void)write_all(fd, query_trace_line(catalogue, raw_query, request, result, elapsed_nanoseconds));
  ::close(fd);
}

Result<ListingResult> list_names(ReadOnlyCatalogue& catalogue, const QueryRequest& caller_request) {
  QueryRequest request = HALVO_TRY(parse_filter(caller_request));
  auto started = std::chrono::steady_clock::now();
  // The clock is already running, so the traced time includes the wait for this lock. The lock is
  // adopted on the next line, which releases it on every early return below.
  HALVO_TRY_STATUS(lock_catalogue(catalogue.lock, request));
  std::unique_lock lock(catalogue.lock, std::adopt_lock);
  Connection& db = catalogue.database.connection;
  const SearchPolicy& policy = catalogue.policy;

  // From here on request holds the effective filter, filled in from the policy, while
  // caller_request keeps what was asked.
  if (request.roots.empty()) request.roots = policy.roots;
  request.ignored_patterns = policy.ignored_patterns;
  request.ignored_patterns.insert(request.ignored_patterns.end(), policy.excluded_names.begin(),
                                  policy.excluded_names.end());
  request.excluded_directories = policy.excluded_directories;
  // A limit outside 1 to 199 is replaced, not refused: 0 and 500 both become kMaxNameHits.
  request.limit = request.limit >= 1 && request.limit <= 199 ? request.limit : kMaxNameHits;
  // Declared after the lock, so it is destroyed first: the handler is taken off while this query
  // still has the connection to itself.
  ProgressGuard progress(db, request.cancel);

  ListingResult result;
  result.rows = catalogue.names.snapshot.location_count();
  result.generation = catalogue.reader_generation;
  result.snapshot_bytes = catalogue.names.snapshot.bytes().size();

  // Allowed sources: enabled, and a names source of the policy (or the applications source).
  auto enabled = HALVO_TRY(ids_of(db, "SELECT id FROM source_state WHERE enabled=1", {}));
  std::set<std::int64_t> named;
  std::vector<std::string> enabled_roots;
  for (const auto& root : policy.roots)
    if (auto id = HALVO_TRY(db.query_int(
            "SELECT id FROM source_state WHERE root=?1 AND names_enabled=1 AND enabled=1", {root})))
      named.insert(*id);
  if (auto apps = HALVO_TRY(db.query_int("SELECT id FROM source_state WHERE root='halvo://apps' AND enabled=1")))
    named.insert(*apps);
  // A source must be enabled and also be a policy root or the applications source. An enabled
  // source from neither group contributes nothing to the listing.
  std::set<std::int64_t> allowed;
  for (auto id : enabled)
    if (named.contains(id)) allowed.insert(id);
  // The policy's roots that are enabled names sources: where the requested roots must lie.
  for (const auto& root : policy.roots)
    if (HALVO_TRY(db.query_int("SELECT id FROM source_state WHERE root=?1 AND enabled=1 AND names_enabled=1", {root})))
      enabled_roots.push_back(root);
  request.enabled_roots = enabled_roots;
  if (!caller_request.roots.empty() || !request.roots.empty()) {
    bool overlaps = false;
    for (const auto& r : request.roots)
      for (const auto& e : enabled_roots)
        if (path_within(r, e) || path_within(e, r)) overlaps = true;
    if (!overlaps && !request.roots.empty()) result.notice = "Search folder is unavailable.";
  }

  std::string whole = fold_text(trim_white_space(request.query));
  std::vector<std::string> terms = split_terms(whole);

  if (request.sort == "journal" || request.sort == "modified") {
    // With no allowed source the date order returns no hits, without running a statement.
    if (!allowed.empty()) {
      SqlPredicate predicate = eligibility_predicate(request);
      if (!predicate.sql.starts_with(kPredicatePrefix)) return fail("Invalid catalogue eligibility predicate");
      // What remains refers to o alone, so it fits a join that starts from locations. The allowed
      // ids are numbered after the predicate's own parameters: with two of those and three allowed
      // sources they become ?3, ?4 and ?5.
      std::string condition = predicate.sql.substr(std::string_view(kPredicatePrefix).size());
      std::size_t first = predicate.params.size() + 1;
      for (auto id : allowed) predicate.params.emplace_back(id);
      // Gives the lowest allowed source of a location, or null if it has none. The text is used
      // twice in the statement, and its numbered parameters let both places share one set of bound
      // values.
      std::string source = fmt::format(
          "(SELECT min(ls.source_id) FROM location_sources ls JOIN source_state s ON s.id=ls.source_id WHERE "
          "ls.path=l.path AND s.enabled=1 AND ls.source_id IN({}))",
          placeholders(first, allowed.size()));
      bool journal = request.sort == "journal";
      // INDEXED BY makes SQLite refuse to prepare the statement when the named index cannot be
      // used. A schema change therefore shows up as an error and not as a slow sort.
      std::string sql = fmt::format(
          "SELECT l.object_id,l.path,{0},EXISTS(SELECT 1 FROM facets f WHERE f.object_id=l.object_id AND "
          "f.facet='app'),l.display_name FROM locations l INDEXED BY {1} JOIN objects o ON o.id=l.object_id WHERE "
          "l.active=1 AND {2} AND {0} IS NOT NULL ORDER BY {3} DESC,l.natural_key,l.display_name,l.path,l.object_id",
          source, journal ? "locations_journal_order" : "locations_modified_order", condition,
          journal ? "l.journal_date" : "l.modified_at");
      auto statement = HALVO_TRY(Statement::prepare(db, sql));
      sources::ExclusionConfiguration exclusion{policy.roots, policy.excluded_directories, policy.ignored_patterns,
                                                policy.excluded_names};
      std::set<std::int64_t> listed_sources(request.sources.begin(), request.sources.end());
      std::unordered_set<std::int64_t> seen;
      std::vector<std::pair<std::int64_t, std::string>> kept;
      // The index walk is in listing order, so the statement stops at the limit instead of
      // stepping through every remaining location.
      HALVO_TRY_STATUS(statement.each_row_while(predicate.params, [&](sqlite3_stmt* row) -> Result<bool> {
        std::int64_t object = sqlite3_column_int64(row, 0);
        auto column_text = [&](int c) {
          // The text is fetched before its length, since the fetch may convert the value and
          // change its size. A null column gives a null pointer and length 0, hence empty text.
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
          return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row, c)));
        };
        std::string path = column_text(1);
        std::int64_t source_id = sqlite3_column_int64(row, 2);
        bool is_app = sqlite3_column_int64(row, 3) != 0;
        // Returning true skips this row and goes on to the next; false ends the walk.
        if (!allowed.contains(source_id)) return true;
        if (!listed_sources.empty() && !listed_sources.contains(source_id)) return true;
        // An application may lie outside the requested roots when include_apps is set, but the
        // locations filter below still applies to it.
        if (!path_in_roots(path, request.roots) && !(is_app && request.include_apps)) return true;
        if (!path_in_roots(path, request.locations)) return true;
        // The score only decides whether the name matches at all; the order stays by date.
        if (!terms.empty() &&
            !snapshot::score_name(fold_text(column_text(4)), fold_text(detail::last_component_name(path)), whole, terms))
          return true;
        if (!is_app && sources::is_excluded(path, exclusion)) return true;
        // Tested last, so a path that a filter rejected does not use up its object. An object with
        // several acceptable paths is listed once, at the first of them in date order.
        if (!seen.insert(object).second) return true;
        kept.emplace_back(object, path);
        return kept.size() < request.limit;
      }));
      result.hits = HALVO_TRY(metadata_page(db, kept));
    }
  } else {
    // Other types are dropped, not refused, so a request naming none of these three runs without a
    // type filter.
    std::erase_if(request.types, [](const std::string& t) { return t != "file" && t != "folder" && t != "app"; });
    // Unset means no restriction, while a set without members means no object qualifies. An
    // unknown tag gives such an empty set. The difference reaches the searches as a null pointer
    // or a pointer to the set.
    std::optional<ObjectIdSet> eligible;
    if (!request.tags.empty()) {
      auto words = HALVO_TRY(Statement::prepare(
          db, "SELECT w.block,w.bits FROM tags t JOIN tag_words w ON w.tag_id=t.id WHERE t.name=?1 AND "
              "t.provenance!='suggested' ORDER BY w.block"));
      for (const auto& tag : request.tags) {
        ObjectIdSet set;
        HALVO_TRY_STATUS(words.each_row({tag}, [&](sqlite3_stmt* row) -> Status {
          set.add_block(sqlite3_column_int64(row, 0), static_cast<std::uint64_t>(sqlite3_column_int64(row, 1)));
          return {};
        }));
        if (!eligible)
          eligible = std::move(set);
        else
          eligible->combine(set, request.tag_mode != "or");
      }
    }
    if (!request.types.empty() || request.modified_after || request.modified_before || request.journal_after ||
        request.journal_before) {
      QueryRequest copy = request;
      // Tags are already in the id set and sources become roots below, so neither is repeated in
      // this query. The live clause is cut out as well, because confirm tests the exact location
      // of each hit later.
      copy.tags.clear();
      copy.sources.clear();
      SqlPredicate predicate = eligibility_predicate(copy);
      std::string sql = "SELECT o.id " + remove_all(predicate.sql, kLiveClause) + " ORDER BY o.id";
      auto ids = HALVO_TRY(ids_of(db, sql, predicate.params));
      ObjectIdSet set;
      for (auto id : ids) set.insert(id);
      if (eligible)
        eligible->combine(set, true);
      else
        eligible = std::move(set);
    }
    if (!request.sources.empty()) {
      // Set even if none of the requested sources turns out to be enabled. The roots then stay
      // empty, and the flag is what tells this apart from a request without a source filter.
      request.source_filter = true;
      request.source_roots.clear();
      request.source_apps = false;
      for (auto id : request.sources) {
        auto rows = HALVO_TRY(db.query("SELECT root FROM source_state WHERE id=?1 AND enabled=1", {id}));
        for (const auto& r : rows) {
          std::string root = detail::value_text(r[0]);
          if (root.starts_with("/"))
            request.source_roots.push_back(root);
          else
            request.source_apps = true;
        }
      }
      request.sources.clear();
    }
    std::set<std::int64_t> reduced = allowed;
    // When applications have a snapshot of their own, their source is taken out of the main and
    // overlay searches so that it is searched in one place.
    if (catalogue.apps) reduced.erase(catalogue.apps_source_id);
    const ObjectIdSet* eligible_set = eligible ? &*eligible : nullptr;

    struct Found {
      SnapshotHit hit;
      std::int64_t object;
      std::string path;
    };
    std::vector<Found> confirmed;
    // A snapshot can lag behind the database, so each hit is checked against the current rows. The
    // row number has meaning only in the snapshot that produced it, so source must be the one that
    // was searched.
    auto confirm = [&](const NamesSource& source, const std::vector<SnapshotHit>& hits) -> Status {
      for (const auto& h : hits) {
        if (request.cancelled()) return fail("Query interrupted by cancellation");
        std::string path = row_path(source.snapshot, h.row);
        std::int64_t object = source.snapshot.row(h.row).object_id;
        if (HALVO_TRY(location_is_active(db, object, path))) confirmed.push_back({h, object, std::move(path)});
      }
      return {};
    };
    // The main search is given the replay paths, the ones an overlay is built to cover. The
    // overlay and applications searches get an empty list.
    auto main_hits = HALVO_TRY(search_names_snapshot_hits(catalogue.names.snapshot, *catalogue.names.caches, request,
                                                          eligible_set, reduced, catalogue.replay_paths));
    HALVO_TRY_STATUS(confirm(catalogue.names, main_hits));
    if (catalogue.overlay) {
      auto hits = HALVO_TRY(search_names_snapshot_hits(catalogue.overlay->snapshot, *catalogue.overlay->caches,
                                                       request, eligible_set, reduced, {}));
      HALVO_TRY_STATUS(confirm(*catalogue.overlay, hits));
    }
    if (catalogue.apps) {
      QueryRequest apps_request = request;
      // The applications search drops the enabled folder roots and, with include_apps, the
      // requested ones too. It takes the full allowed set, because reduced no longer holds the
      // applications source.
      apps_request.enabled_roots.clear();
      if (request.include_apps) apps_request.roots.clear();
      auto hits = HALVO_TRY(search_names_snapshot_hits(catalogue.apps->snapshot, *catalogue.apps->caches,
                                                       apps_request, eligible_set, allowed, {}));
      HALVO_TRY_STATUS(confirm(*catalogue.apps, hits));
    }
    std::vector<ObjectHit> hits;
    // metadata_page refuses more than its page size, so the hits go through in slices and keep
    // their order. At 200 a page, 450 hits are loaded as 200, 200 and 50.
    for (std::size_t at = 0; at < confirmed.size(); at += kMetadataPageSize) {
      std::vector<std::pair<std::int64_t, std::string>> page;
      for (std::size_t i = at; i < std::min(confirmed.size(), at + kMetadataPageSize); ++i)
        page.emplace_back(confirmed[i].object, confirmed[i].path);
      auto part = HALVO_TRY(metadata_page(db, page));
      for (auto& h : part) hits.push_back(std::move(h));
    }
    // Final order: each hit classed again by its own name and file name against the whole
    // query (a hit that only its folder's name found has no class of its own: class 0, score 0),
    // then natural order of the names, raw names and paths.
    std::vector<std::size_t> order(hits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::string> folded(hits.size());
    std::vector<snapshot::NameScore> scores(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      folded[i] = fold_text(hits[i].name);
      scores[i] = snapshot::score_name(folded[i], fold_text(detail::last_component_name(hits[i].path)), whole, terms)
                      .value_or(snapshot::NameScore{});
    }
    // Relevance puts the lower class first and then the lower score; sorting by "name" skips both.
    // Names are compared folded, then raw, then by path, so equal names still come out in a fixed
    // order.
    bool relevance = request.sort != "name";
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (relevance) {
        if (scores[a].match_class != scores[b].match_class) return scores[a].match_class < scores[b].match_class;
        if (scores[a].score != scores[b].score) return scores[a].score < scores[b].score;
      }
      if (int c = natural_compare(folded[a], folded[b]); c != 0) return c < 0;
      if (hits[a].name != hits[b].name) return hits[a].name < hits[b].name;
      return hits[a].path < hits[b].path;
    });
    // Duplicates are dropped after sorting, so an object found at several paths keeps its best
    // placed one. They do not count towards the limit. Each index occurs once in order, which
    // makes moving the hit out harmless.
    std::unordered_set<std::int64_t> seen;
    for (std::size_t i : order) {
      if (result.hits.size() >= request.limit) break;
      if (seen.insert(hits[i].object_id).second) result.hits.push_back(std::move(hits[i]));
    }
  }

  // Read again after the search, so a change that landed while it ran can still mark the result as
  // settling.
  auto [event, replay] = HALVO_TRY(readonly::names_revisions(catalogue.database));
  result.settling = HALVO_TRY(readonly::is_stale(catalogue.view, catalogue.database, event, replay));
  prune_vanished_hits(catalogue, result.hits);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The trace gets the query text as the caller typed it, but the request as adjusted above, with
  // default roots and limit filled in.
  write_query_trace(catalogue, caller_request.query, request, result,
                    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  return result;
}

}  // namespace halvo::catalogue::query
