#include "platform/catalogue/crawl_batch.h"

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/catalogue/folding.h"

namespace halvo::catalogue::service {
namespace {

std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/" || path.empty()) return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Undoes the set-wise statements of a batch that turned out not to be new, or that failed.
void undo(Connection& db) { (void)db.exec_batch("ROLLBACK TO halvo_crawl_batch; RELEASE halvo_crawl_batch"); }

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
      "modified_at INTEGER NOT NULL,natural_key BLOB NOT NULL,document INTEGER NOT NULL,object_id INTEGER);"));
  return CrawlBatch{};
}

void CrawlBatch::add(std::string path, Observed observed) {
  std::string name(final_component(path));
  // The observation records nothing for these either.
  if (name.empty() || !is_valid_utf8(path)) return;
  shared_identity_ |= !identities_.insert(observed.native_identity).second;
  shared_path_ |= !paths_.insert(path).second;
  entries_.push_back({std::move(path), std::move(name), std::move(observed)});
}

Status CrawlBatch::record(Connection& db, std::int64_t source_id, std::int64_t stamp, std::int64_t revision,
                          bool set_wise, const ObserveOne& observe_one, FailureList& failures) {
  Status done;
  bool recorded = false;
  if (set_wise && !entries_.empty() && !shared_path_) {
    auto attempt = record_set_wise(db, source_id, stamp, revision);
    // A failed set-wise pass is undone and the paths are taken one by one, so that only a
    // path that cannot be recorded is left out.
    recorded = attempt && *attempt;
  }
  if (!recorded) done = record_one_by_one(db, revision, observe_one, failures);
  entries_.clear();
  identities_.clear();
  paths_.clear();
  shared_identity_ = shared_path_ = false;
  return done;
}

Status CrawlBatch::record_one_by_one(Connection& db, std::int64_t revision, const ObserveOne& observe_one,
                                     FailureList& failures) {
  for (const auto& entry : entries_) {
    auto observed = observe_one(entry.path, entry.observed);
    if (!observed) {
      failures.push(observed.error().message);
      continue;
    }
    if (revision != 0)
      HALVO_TRY_STATUS(db.run("UPDATE locations SET event_cursor=?1 WHERE path=?2", {revision, entry.path}));
  }
  return {};
}

// The rows the observation would write for paths and files the catalogue does not hold yet:
// one object per file (the first path's place in the order, the last path's name, as a later
// path of the same file renames it), one location per path, its source and its facets.
Result<bool> CrawlBatch::record_set_wise(Connection& db, std::int64_t source_id, std::int64_t stamp,
                                         std::int64_t revision) {
  HALVO_TRY_STATUS(db.exec_batch("SAVEPOINT halvo_crawl_batch"));
  auto work = [&]() -> Result<bool> {
    auto insert = HALVO_TRY(Statement::prepare(
        db,
        "INSERT INTO temp.crawl_seen(path,name,native_identity,revision,is_directory,modified_at,natural_key,document) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
    sqlite3_stmt* row = insert.handle();
    for (const auto& entry : entries_) {
      const Observed& o = entry.observed;
      std::string key = natural_key(entry.name);
      HALVO_TRY_STATUS(bind_text(db.handle(), row, 1, entry.path));
      HALVO_TRY_STATUS(bind_text(db.handle(), row, 2, entry.name));
      HALVO_TRY_STATUS(bind_text(db.handle(), row, 3, o.native_identity));
      HALVO_TRY_STATUS(bind_text(db.handle(), row, 4, o.revision));
      sqlite3_bind_int64(row, 5, o.is_directory ? 1 : 0);
      sqlite3_bind_int64(row, 6, o.modified_at);
      sqlite3_bind_blob(row, 7, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_int64(row, 8, !o.is_directory && is_document_extension(entry.name) ? 1 : 0);
      int rc = sqlite3_step(row);
      sqlite3_reset(row);
      if (rc != SQLITE_DONE) return fail(sqlite_error(db.handle()));
    }
    // Any path or file the catalogue already knows needs the observation's own decisions.
    auto known = HALVO_TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM temp.crawl_seen s CROSS JOIN main.locations l ON l.path=s.path) OR EXISTS(SELECT 1 "
        "FROM temp.crawl_seen s CROSS JOIN main.objects o ON o.native_identity=s.native_identity)"));
    if (known.value_or(1) != 0) return false;
    if (shared_identity_)
      HALVO_TRY_STATUS(db.run(
          "INSERT INTO main.objects(source_id,native_identity,name,is_directory,modified_at,revision) SELECT ?1,"
          "last.native_identity,last.name,last.is_directory,last.modified_at,last.revision FROM(SELECT min(seq) AS "
          "first,max(seq) AS final FROM temp.crawl_seen GROUP BY native_identity) g JOIN temp.crawl_seen last ON "
          "last.seq=g.final ORDER BY g.first",
          {source_id}));
    else
      HALVO_TRY_STATUS(db.run(
          "INSERT INTO main.objects(source_id,native_identity,name,is_directory,modified_at,revision) SELECT ?1,"
          "native_identity,name,is_directory,modified_at,revision FROM temp.crawl_seen ORDER BY seq",
          {source_id}));
    HALVO_TRY_STATUS(db.exec_batch(
        "UPDATE temp.crawl_seen SET object_id=(SELECT id FROM main.objects o WHERE "
        "o.native_identity=crawl_seen.native_identity)"));
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO main.locations(object_id,path,active,generation,source_id,display_name,natural_key,event_cursor) "
        "SELECT object_id,path,1,?2,?1,name,natural_key,?3 FROM temp.crawl_seen ORDER BY seq",
        {source_id, stamp, revision}));
    HALVO_TRY_STATUS(db.run(
        "INSERT OR IGNORE INTO main.location_sources(path,source_id) SELECT path,?1 FROM temp.crawl_seen ORDER BY seq",
        {source_id}));
    HALVO_TRY_STATUS(db.exec_batch(
        "INSERT OR IGNORE INTO main.facets(object_id,facet) SELECT object_id,facet FROM(SELECT seq,0 AS kind,object_id,"
        "CASE WHEN is_directory THEN 'folder' ELSE 'file' END AS facet FROM temp.crawl_seen UNION ALL SELECT seq,1,"
        "object_id,'document' FROM temp.crawl_seen WHERE document) ORDER BY seq,kind"));
    return true;
  };
  auto done = work();
  if (done && *done) {
    Status finished = db.exec_batch("DELETE FROM temp.crawl_seen; RELEASE halvo_crawl_batch");
    if (finished) return true;
    done = fail(finished.error());
  }
  // Rolling back to the savepoint also empties the batch table.
  undo(db);
  return done;
}

}  // namespace halvo::catalogue::service
