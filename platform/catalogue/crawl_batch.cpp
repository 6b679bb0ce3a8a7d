#include "platform/catalogue/crawl_batch.h"

#include <fmt/format.h>

#include <string_view>
#include <algorithm>
#include <functional>
#include <utility>

#include "foundation/utf8.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/folding.h"

namespace halvo::catalogue::service {
namespace {

// The shortest run of new paths recorded with the per-row triggers lifted.
constexpr std::size_t kLiftTriggersFrom = 64;

std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/" || path.empty()) return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Status bind_text(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text) {
  if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
    return fail(sqlite_error(db));
  return {};
}

}  // namespace

bool is_document_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension = ascii_lowercase(name.substr(dot + 1));
  for (const char* e : {"md", "markdown", "txt", "pdf", "rtf", "docx"})
    if (extension == e) return true;
  return false;
}

Observed observed_from(const struct stat& st) {
  return {fmt::format("{}:{}:0:0", st.st_dev, st.st_ino),
          fmt::format("{}:{}:{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size), S_ISDIR(st.st_mode),
          static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

Result<CrawlBatch> CrawlBatch::open(Connection& db) {
  HALVO_TRY_STATUS(db.exec_batch(
      "DROP TABLE IF EXISTS temp.crawl_seen; CREATE TEMP TABLE crawl_seen(seq INTEGER PRIMARY KEY,path TEXT NOT NULL,"
      "name TEXT NOT NULL,native_identity TEXT NOT NULL,revision TEXT NOT NULL,is_directory INTEGER NOT NULL,"
      "modified_at INTEGER NOT NULL,natural_key BLOB NOT NULL,document INTEGER NOT NULL,known INTEGER NOT NULL,"
      "object_id INTEGER);"));
  return CrawlBatch{};
}

void CrawlBatch::add(std::string path, Observed observed) {
  std::string name(final_component(path));
  // The observation records nothing for these either.
  if (name.empty() || !is_valid_utf8(path)) return;
  entries_.push_back({std::move(path), std::move(name), std::move(observed)});
}

Status CrawlBatch::record(Connection& db, std::int64_t source_id, std::int64_t stamp, std::int64_t revision,
                          bool set_wise, const ObserveOne& observe_one, FailureList& failures) {
  auto work = [&]() -> Status {
    if (entries_.empty()) return {};
    std::vector<bool> known(entries_.size(), true);
    if (set_wise) {
      auto found = known_entries(db);
      // Should the table fail, the observation takes every path.
      if (found) known = std::move(*found);
    }
    // Runs of new paths between the known ones, in the order examined, so that objects are
    // numbered as one-by-one observation numbers them.
    std::size_t i = 0;
    while (i < entries_.size()) {
      if (known[i]) {
        HALVO_TRY_STATUS(record_one(db, entries_[i], revision, observe_one, failures));
        ++i;
        continue;
      }
      std::size_t last = i;
      while (last + 1 < entries_.size() && !known[last + 1]) ++last;
      if (!record_run(db, i, last, source_id, stamp, revision))
        for (std::size_t k = i; k <= last; ++k)
          HALVO_TRY_STATUS(record_one(db, entries_[k], revision, observe_one, failures));
      i = last + 1;
    }
    return {};
  };
  Status done = work();
  entries_.clear();
  if (set_wise) (void)db.exec_batch("DELETE FROM temp.crawl_seen");
  return done;
}

Status CrawlBatch::record_one(Connection& db, const Entry& entry, std::int64_t revision, const ObserveOne& observe_one,
                              FailureList& failures) {
  auto observed = observe_one(entry.path, entry.observed);
  if (!observed) {
    failures.push(observed.error().message);
    return {};
  }
  if (revision != 0) return db.run("UPDATE locations SET event_cursor=?1 WHERE path=?2", {revision, entry.path});
  return {};
}

// Marks every entry whose path or identity another entry of the batch also has. Equal hashes
// stand for equal texts: a rare false match only sends both entries through the observation,
// which decides them exactly.
std::vector<bool> CrawlBatch::shared_entries() const {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
  keys.reserve(2 * entries_.size());
  std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The two kinds apart: a path never meets an identity by its hash.
    keys.emplace_back(hash(entries_[i].path) << 1, static_cast<std::uint32_t>(i));
    keys.emplace_back(hash(entries_[i].observed.native_identity) << 1 | 1, static_cast<std::uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<bool> shared(entries_.size(), false);
  for (std::size_t k = 1; k < keys.size(); ++k)
    if (keys[k].first == keys[k - 1].first) shared[keys[k].second] = shared[keys[k - 1].second] = true;
  return shared;
}

Result<std::vector<bool>> CrawlBatch::known_entries(Connection& db) {
  const std::vector<bool> shared_in_batch = shared_entries();
  HALVO_TRY_STATUS(db.exec_batch("DELETE FROM temp.crawl_seen"));
  auto insert = HALVO_TRY(Statement::prepare(
      db,
      "INSERT INTO temp.crawl_seen(seq,path,name,native_identity,revision,is_directory,modified_at,natural_key,document,"
      "known) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
  sqlite3_stmt* row = insert.handle();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const Observed& o = entry.observed;
    std::string key = natural_key(entry.name);
    const bool shared = shared_in_batch[i];
    sqlite3_bind_int64(row, 1, static_cast<std::int64_t>(i));
    HALVO_TRY_STATUS(bind_text(db.handle(), row, 2, entry.path));
    HALVO_TRY_STATUS(bind_text(db.handle(), row, 3, entry.name));
    HALVO_TRY_STATUS(bind_text(db.handle(), row, 4, o.native_identity));
    HALVO_TRY_STATUS(bind_text(db.handle(), row, 5, o.revision));
    sqlite3_bind_int64(row, 6, o.is_directory ? 1 : 0);
    sqlite3_bind_int64(row, 7, o.modified_at);
    sqlite3_bind_blob(row, 8, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(row, 9, !o.is_directory && is_document_extension(entry.name) ? 1 : 0);
    sqlite3_bind_int64(row, 10, shared ? 1 : 0);
    int rc = sqlite3_step(row);
    sqlite3_reset(row);
    if (rc != SQLITE_DONE) return fail(sqlite_error(db.handle()));
  }
  HALVO_TRY_STATUS(db.exec_batch(
      "UPDATE temp.crawl_seen SET known=1 WHERE known=0 AND (EXISTS(SELECT 1 FROM main.locations l WHERE "
      "l.path=crawl_seen.path) OR EXISTS(SELECT 1 FROM main.objects o WHERE o.native_identity=crawl_seen.native_identity))"));
  std::vector<bool> known(entries_.size(), false);
  auto rows = HALVO_TRY(db.query("SELECT seq FROM temp.crawl_seen WHERE known"));
  for (auto& r : rows)
    if (auto* seq = std::get_if<std::int64_t>(&r[0]); seq && *seq >= 0 && static_cast<std::size_t>(*seq) < known.size())
      known[static_cast<std::size_t>(*seq)] = true;
  return known;
}

// The rows the observation writes for paths and files the catalogue does not hold yet, each
// file at one path: an object, a location, its source and its facets.
bool CrawlBatch::record_run(Connection& db, std::size_t first, std::size_t last, std::int64_t source_id,
                            std::int64_t stamp, std::int64_t revision) {
  if (!db.exec_batch("SAVEPOINT halvo_crawl_run")) return false;
  auto work = [&]() -> Status {
    std::int64_t from = static_cast<std::int64_t>(first), to = static_cast<std::int64_t>(last);
    // Each schema change makes the connection prepare its statements again: a short run
    // between hard links keeps the triggers, which then write what the statements wrote.
    schema::LiftedTriggers lifted;
    if (last - first + 1 >= kLiftTriggersFrom) lifted = HALVO_TRY(schema::lift_row_triggers(db));
    std::int64_t before = HALVO_TRY(db.query_int("SELECT coalesce(max(id),0) FROM main.objects")).value_or(0);
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO main.objects(source_id,native_identity,name,is_directory,modified_at,revision) SELECT ?1,"
        "native_identity,name,is_directory,modified_at,revision FROM temp.crawl_seen WHERE seq BETWEEN ?2 AND ?3 ORDER "
        "BY seq",
        {source_id, from, to}));
    // One statement under the write lock numbers its rows one after another from the highest
    // id: when the last id says so, each path's object is `base`+seq, its place in the run;
    // otherwise each is looked up by its identity.
    std::int64_t base = before + 1 - from;
    if (sqlite3_last_insert_rowid(db.handle()) != before + (to - from + 1))
      HALVO_TRY_STATUS(db.run(
          "UPDATE temp.crawl_seen SET object_id=(SELECT id FROM main.objects o WHERE "
          "o.native_identity=crawl_seen.native_identity) WHERE seq BETWEEN ?1 AND ?2",
          {from, to}));
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO main.locations(object_id,path,active,generation,source_id,display_name,natural_key,event_cursor,"
        "modified_at,journal_date) SELECT coalesce(object_id,?6+seq),path,1,?2,?1,name,natural_key,?3,modified_at,NULL "
        "FROM temp.crawl_seen WHERE seq BETWEEN ?4 AND ?5 ORDER BY seq",
        {source_id, stamp, revision, from, to, base}));
    // In path order, so that each key lands beside the last one in the table's path index
    // rather than somewhere across it; a row's place in the table itself says nothing.
    HALVO_TRY_STATUS(db.run(
        "INSERT OR IGNORE INTO main.location_sources(path,source_id) SELECT path,?1 FROM temp.crawl_seen WHERE seq "
        "BETWEEN ?2 AND ?3 ORDER BY path",
        {source_id, from, to}));
    // The kinds one after the other rather than merged into the observation's order: a facet's
    // place in its table is no part of what it says, and merging took a sort of the batch.
    HALVO_TRY_STATUS(db.run(
        "INSERT OR IGNORE INTO main.facets(object_id,facet) SELECT coalesce(object_id,?3+seq),CASE WHEN is_directory "
        "THEN 'folder' ELSE 'file' END FROM temp.crawl_seen WHERE seq BETWEEN ?1 AND ?2",
        {from, to, base}));
    std::int64_t facets_added = sqlite3_changes64(db.handle());
    HALVO_TRY_STATUS(db.run(
        "INSERT OR IGNORE INTO main.facets(object_id,facet) SELECT coalesce(object_id,?3+seq),'document' FROM "
        "temp.crawl_seen WHERE seq BETWEEN ?1 AND ?2 AND document",
        {from, to, base}));
    facets_added += sqlite3_changes64(db.handle());
    // The revision counts every facet added, as the trigger's bump per row does.
    if (lifted.facet_added)
      HALVO_TRY_STATUS(db.run("UPDATE catalogue_revisions SET revision=revision+?1 WHERE domain='facets'",
                              {facets_added}));
    HALVO_TRY_STATUS(schema::restore_row_triggers(db, lifted));
    return db.exec_batch("RELEASE halvo_crawl_run");
  };
  if (work()) return true;
  (void)db.exec_batch("ROLLBACK TO halvo_crawl_run; RELEASE halvo_crawl_run");
  return false;
}

}  // namespace halvo::catalogue::service
