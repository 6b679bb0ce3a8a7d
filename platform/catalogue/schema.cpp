/*
 * Creates the catalogue database or brings an older one to the current schema, and lets bulk
 * writers take its search indexes and row triggers away and put them back. open_and_migrate reads
 * user_version and runs each later step in order; a step commits its changes together with its new
 * version number, so an interrupted upgrade resumes at the step that did not finish. The drop and
 * lift functions remove only objects whose stored SQL equals the definitions kept here, so those
 * texts must stay identical to what the migrations create. Triggers in the schema keep revision
 * counters, packed tag bits and copied dates in step with their tables.
 */
#include <algorithm>
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "foundation/utf8.h"
#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/folding.h"

namespace halvo::catalogue::schema {
namespace {

// Run at each open and not just at creation: WAL mode persists in the file, but the other three
// settings belong to the connection. SQLite ignores a change of foreign_keys inside a transaction,
// so this must come before any migration's BEGIN. The negative cache size counts KiB, which makes
// 4 MiB.
constexpr const char* kConnectionBatch =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-4096; PRAGMA mmap_size=0;";

// The base schema, left open: the column completion of older files runs inside the same
// transaction, so a crash can never leave a version-5 file without those columns.
constexpr const char* kBaseBatch = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS source_state(
  id INTEGER PRIMARY KEY,
  root TEXT NOT NULL UNIQUE,
  enabled INTEGER NOT NULL DEFAULT 1,
  names_enabled INTEGER NOT NULL DEFAULT 0,
  content_enabled INTEGER NOT NULL DEFAULT 0,
  generation INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  event_cursor INTEGER NOT NULL DEFAULT 0,
  volume_identity TEXT,
  root_identity TEXT);
CREATE TABLE IF NOT EXISTS objects(
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source_state(id),
  native_identity TEXT NOT NULL,
  name TEXT NOT NULL,
  is_directory INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  journal_date TEXT,
  revision TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS objects_identity ON objects(native_identity, deleted);
CREATE INDEX IF NOT EXISTS objects_modified ON objects(modified_at, id) WHERE deleted=0;
CREATE INDEX IF NOT EXISTS objects_journal ON objects(journal_date, id) WHERE deleted=0;
CREATE INDEX IF NOT EXISTS objects_source ON objects(source_id, deleted, id);
CREATE TABLE IF NOT EXISTS locations(
  object_id INTEGER NOT NULL REFERENCES objects(id),
  path TEXT PRIMARY KEY,
  active INTEGER NOT NULL DEFAULT 1,
  generation INTEGER NOT NULL,
  source_id INTEGER NOT NULL REFERENCES source_state(id));
CREATE TABLE IF NOT EXISTS location_sources(
  path TEXT NOT NULL REFERENCES locations(path),
  source_id INTEGER NOT NULL REFERENCES source_state(id),
  PRIMARY KEY(path, source_id));
CREATE INDEX IF NOT EXISTS location_sources_source ON location_sources(source_id, path);
CREATE INDEX IF NOT EXISTS locations_object ON locations(object_id, active);
CREATE INDEX IF NOT EXISTS locations_source ON locations(source_id, active, generation);
CREATE TABLE IF NOT EXISTS facets(
  object_id INTEGER NOT NULL REFERENCES objects(id),
  facet TEXT NOT NULL,
  PRIMARY KEY(object_id, facet));
CREATE INDEX IF NOT EXISTS facets_type ON facets(facet, object_id);
CREATE TABLE IF NOT EXISTS tags(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE BINARY,
  provenance TEXT NOT NULL,
  UNIQUE(name, provenance));
CREATE TABLE IF NOT EXISTS object_tags(
  object_id INTEGER NOT NULL REFERENCES objects(id),
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  PRIMARY KEY(object_id, tag_id));
CREATE INDEX IF NOT EXISTS tags_members ON object_tags(tag_id, object_id);
CREATE TABLE IF NOT EXISTS metadata_errors(
  object_id INTEGER NOT NULL REFERENCES objects(id),
  domain TEXT NOT NULL,
  message TEXT NOT NULL,
  PRIMARY KEY(object_id, domain));
CREATE TABLE IF NOT EXISTS relationships(
  source_object INTEGER NOT NULL REFERENCES objects(id),
  target_object INTEGER NOT NULL REFERENCES objects(id),
  kind TEXT NOT NULL,
  provenance TEXT NOT NULL,
  PRIMARY KEY(source_object, target_object, kind, provenance));
CREATE TABLE IF NOT EXISTS catalogue_revisions(
  domain TEXT PRIMARY KEY,
  revision INTEGER NOT NULL);
INSERT OR IGNORE INTO catalogue_revisions VALUES('tags',0),('facets',0);
CREATE TABLE IF NOT EXISTS tag_words(
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  block INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY(tag_id, block)) WITHOUT ROWID;
INSERT OR REPLACE INTO tag_words SELECT tag_id,object_id>>6,sum(1<<(object_id&63)) FROM object_tags GROUP BY tag_id,object_id>>6;
CREATE TRIGGER IF NOT EXISTS tag_members_added AFTER INSERT ON object_tags BEGIN
  INSERT INTO tag_words VALUES(NEW.tag_id,NEW.object_id>>6,1<<(NEW.object_id&63))
    ON CONFLICT(tag_id,block) DO UPDATE SET bits=bits|excluded.bits;
  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='tags';
END;
CREATE TRIGGER IF NOT EXISTS tag_members_removed AFTER DELETE ON object_tags BEGIN
  UPDATE tag_words SET bits=bits&~(1<<(OLD.object_id&63)) WHERE tag_id=OLD.tag_id AND block=OLD.object_id>>6;
  DELETE FROM tag_words WHERE tag_id=OLD.tag_id AND block=OLD.object_id>>6 AND bits=0;
  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='tags';
END;
CREATE TRIGGER IF NOT EXISTS tag_identity_changed AFTER UPDATE ON tags BEGIN
  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='tags';
END;
CREATE TRIGGER IF NOT EXISTS facet_added AFTER INSERT ON facets BEGIN
  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='facets';
END;
CREATE TRIGGER IF NOT EXISTS facet_removed AFTER DELETE ON facets BEGIN
  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='facets';
END;
CREATE TABLE IF NOT EXISTS dirty_locations(path TEXT PRIMARY KEY);
)sql";

// The counter row and the version number commit together, as in each later step. If the process
// stops before COMMIT, the file still says 5 and the step runs again.
constexpr const char* kVersion6 =
    "BEGIN; INSERT OR IGNORE INTO catalogue_revisions VALUES('dirty',0); PRAGMA user_version=6; COMMIT;";

// Fills the new column from the location with the same path. A dirty path that has no location
// keeps NULL.
constexpr const char* kVersion7 =
    "BEGIN; ALTER TABLE dirty_locations ADD COLUMN object_id INTEGER; "
    "UPDATE dirty_locations SET object_id=(SELECT l.object_id FROM locations l WHERE l.path=dirty_locations.path); "
    "PRAGMA user_version=7; COMMIT;";

// Leaves its transaction open for backfill_locations and kVersion8Finish, which commits. The NOT
// NULL columns need defaults because SQLite refuses to add such a column without one; the backfill
// then replaces them.
constexpr const char* kVersion8Columns =
    "BEGIN IMMEDIATE; "
    "ALTER TABLE locations ADD COLUMN display_name TEXT NOT NULL DEFAULT ''; "
    "ALTER TABLE locations ADD COLUMN natural_key BLOB NOT NULL DEFAULT X''; "
    "ALTER TABLE locations ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0; "
    "ALTER TABLE locations ADD COLUMN journal_date TEXT;";

// Runs after the backfill, so each index is built once from the final values. The dates are copied
// from objects into locations because an index can cover only one table, and these two sort by
// date and name together. The triggers keep the copies true when a location is inserted, points to
// another object, or its object's dates change. IS NOT compares journal dates because they may be
// NULL, where != would give NULL and the trigger would not fire.
constexpr const char* kVersion8Finish = R"sql(
CREATE INDEX locations_modified_order ON locations(modified_at DESC, natural_key, display_name, path, object_id) WHERE active=1;
CREATE INDEX locations_journal_order ON locations(journal_date DESC, natural_key, display_name, path, object_id) WHERE active=1;
CREATE TRIGGER location_dates_inserted AFTER INSERT ON locations BEGIN
  UPDATE locations SET modified_at=(SELECT modified_at FROM objects WHERE id=NEW.object_id),
    journal_date=(SELECT journal_date FROM objects WHERE id=NEW.object_id) WHERE path=NEW.path;
END;
CREATE TRIGGER location_identity_changed AFTER UPDATE OF object_id ON locations BEGIN
  UPDATE locations SET modified_at=(SELECT modified_at FROM objects WHERE id=NEW.object_id),
    journal_date=(SELECT journal_date FROM objects WHERE id=NEW.object_id) WHERE path=NEW.path;
END;
CREATE TRIGGER object_dates_changed AFTER UPDATE OF modified_at,journal_date ON objects
  WHEN OLD.modified_at!=NEW.modified_at OR OLD.journal_date IS NOT NEW.journal_date BEGIN
  UPDATE locations SET modified_at=NEW.modified_at,journal_date=NEW.journal_date WHERE object_id=NEW.id;
END;
PRAGMA user_version=8;
COMMIT;
)sql";

// Both counters start at 0. The ALTER and the plain CREATE would fail on a second run, so the step
// relies on the version test in open_and_migrate.
constexpr const char* kVersion9 =
    "BEGIN IMMEDIATE; "
    "ALTER TABLE locations ADD COLUMN event_cursor INTEGER NOT NULL DEFAULT 0; "
    "CREATE TABLE names_replay(path TEXT PRIMARY KEY,event_cursor INTEGER NOT NULL); "
    "INSERT OR IGNORE INTO catalogue_revisions VALUES('names-replay',0),('names-event',0); "
    "PRAGMA user_version=9; COMMIT;";

// The ranges are prefix tests that an index can serve: ";" is the byte after ":", so everything
// from "app:" up to "app;" begins with "app:". "app-native:" falls outside that range because "-"
// sorts before ":". substr counts from 1, so starting at 5 turns "app:org.x" into "org.x". Native
// applications take their location's path as id instead, and OR IGNORE keeps the first row for an
// id that occurs twice.
constexpr const char* kVersion10 = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE app_aliases(
  native_id TEXT PRIMARY KEY,
  object_id INTEGER NOT NULL REFERENCES objects(id),
  display_name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1);
CREATE INDEX app_aliases_object ON app_aliases(object_id, active);
INSERT OR IGNORE INTO app_aliases SELECT substr(native_identity,5),id,name,NOT deleted FROM objects
  WHERE native_identity>='app:' AND native_identity<'app;';
INSERT OR IGNORE INTO app_aliases SELECT l.path,o.id,o.name,l.active FROM objects o JOIN locations l ON l.object_id=o.id
  WHERE o.native_identity>='app-native:' AND o.native_identity<'app-native;';
PRAGMA user_version=10;
COMMIT;
)sql";

// Text and blobs give their bytes unchanged; NULL and numbers give an empty string, so a caller
// that must tell NULL from empty has to test for it first.
std::string text_of(const SqlValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* b = std::get_if<Blob>(&value)) return b->bytes;
  return {};
}

// Each index as SQLite keeps its definition, so that one built again reads exactly as the
// migration's and a changed definition is never dropped by mistake.
constexpr std::pair<const char*, const char*> kSearchIndexes[] = {
    {"objects_modified", "ON objects(modified_at, id) WHERE deleted=0"},
    {"objects_journal", "ON objects(journal_date, id) WHERE deleted=0"},
    {"objects_source", "ON objects(source_id, deleted, id)"},
    {"location_sources_source", "ON location_sources(source_id, path)"},
    {"locations_source", "ON locations(source_id, active, generation)"},
    {"facets_type", "ON facets(facet, object_id)"},
    {"locations_modified_order",
     "ON locations(modified_at DESC, natural_key, display_name, path, object_id) WHERE active=1"},
    {"locations_journal_order",
     "ON locations(journal_date DESC, natural_key, display_name, path, object_id) WHERE active=1"},
};

// The two triggers as the schema keeps them (its "IF NOT EXISTS" dropped).
constexpr const char* kLocationDatesTrigger =
    "CREATE TRIGGER location_dates_inserted AFTER INSERT ON locations BEGIN\n"
    "  UPDATE locations SET modified_at=(SELECT modified_at FROM objects WHERE id=NEW.object_id),\n"
    "    journal_date=(SELECT journal_date FROM objects WHERE id=NEW.object_id) WHERE path=NEW.path;\n"
    "END";
// Must match the trigger in kBaseBatch character for character, line breaks and indentation
// included; otherwise trigger_is answers false and the trigger is never lifted.
constexpr const char* kFacetAddedTrigger =
    "CREATE TRIGGER facet_added AFTER INSERT ON facets BEGIN\n"
    "  UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='facets';\n"
    "END";

// False both when the trigger is absent and when its text differs, so lift_row_triggers leaves a
// changed trigger in place.
Result<bool> trigger_is(Connection& db, const char* name, const char* definition) {
  auto stored = HALVO_TRY(db.query("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1", {std::string(name)}));
  return !stored.empty() && text_of(stored[0][0]) == definition;
}

// Looks at names only: an index of the same name with another definition counts as present, which
// agrees with drop_search_indexes leaving it alone. The returned pointers lead into the constant
// list and stay valid.
Result<std::vector<const std::pair<const char*, const char*>*>> missing_search_indexes(Connection& db) {
  std::vector<const std::pair<const char*, const char*>*> missing;
  for (const auto& index : kSearchIndexes) {
    auto found = HALVO_TRY(
        db.query_int("SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?1", {std::string(index.first)}));
    if (found.value_or(0) == 0) missing.push_back(&index);
  }
  return missing;
}


// The last component of a path that is neither empty, "." nor ".."; empty when none.
std::string last_component(const std::string& path) {
  // "/a/./b/" gives "b", "/a/../b" gives "b", and "/a/.." gives nothing.
  std::string last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // ".." is remembered like a name, so that one at the end replaces the name before it and is
    // caught after the loop. Skipping it here would make "/a/.." yield "a".
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last == "..") return {};
  return last;
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a file from before these
// columns gets them here. On a new file both are found and nothing happens. Runs inside the
// transaction kBaseBatch opened.
Status complete_source_state(Connection& db) {
  auto rows = HALVO_TRY(db.query("PRAGMA table_info(source_state)"));
  std::vector<std::string> names;
  for (const auto& row : rows)
    if (row.size() > 1) names.push_back(text_of(row[1]));
  // Fixed pairs: neither name nor declaration comes from outside.
  for (auto [name, declaration] : {std::pair{"names_enabled", "INTEGER NOT NULL DEFAULT 0"},
                                   std::pair{"root_identity", "TEXT"}}) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    HALVO_TRY_STATUS(db.exec_batch(fmt::format("ALTER TABLE source_state ADD COLUMN {} {}", name, declaration).c_str()));
  }
  return {};
}

// Done in code because the sort key comes from natural_key, which SQL cannot call here. All rows
// are read into memory before the first update, so the updates cannot disturb the query.
Status backfill_locations(Connection& db) {
  auto rows = HALVO_TRY(db.query(
      "SELECT l.path,o.name,o.native_identity,o.modified_at,o.journal_date FROM locations l "
      "JOIN objects o ON o.id=l.object_id ORDER BY l.path"));
  auto update = HALVO_TRY(Statement::prepare(
      db, "UPDATE locations SET display_name=?1,natural_key=?2,modified_at=?3,journal_date=?4 WHERE path=?5"));
  for (auto& row : rows) {
    std::string path = text_of(row[0]);
    std::string identity = text_of(row[2]);
    std::string display;
    // An application shows its object's name; any other location shows the last part of its path,
    // so "/home/u/notes.txt" gets "notes.txt".
    if (identity.starts_with("app:") || identity.starts_with("app-native:")) {
      display = text_of(row[1]);
    } else {
      display = last_component(path);
      // A name that is not valid UTF-8 is stored as empty, with the key of the empty text; the row
      // still gets its dates.
      if (!is_valid_utf8(display)) display.clear();
    }
    // NULL has to stay NULL: text_of alone would store an empty string, which the object's own
    // NULL date would no longer equal.
    SqlValue journal = std::holds_alternative<std::monostate>(row[4]) ? SqlValue{} : SqlValue{text_of(row[4])};
    HALVO_TRY(update.execute({display, Blob{natural_key(display)}, row[3], journal, path}));
  }
  return {};
}

}  // namespace

// Returns true if at least one index was dropped. build_search_indexes is the counterpart that
// creates them again.
Result<bool> drop_search_indexes(Connection& db) {
  bool dropped = false;
  for (const auto& [name, definition] : kSearchIndexes) {
    auto stored = HALVO_TRY(
        db.query("SELECT sql FROM sqlite_master WHERE type='index' AND name=?1", {std::string(name)}));
    // SQLite stores the statement without its IF NOT EXISTS, so the text compared is of the form
    // "CREATE INDEX facets_type ON facets(facet, object_id)". An index that is absent or differs
    // in any character is skipped.
    if (stored.empty() || text_of(stored[0][0]) != fmt::format("CREATE INDEX {} {}", name, definition)) continue;
    // Fixed names from the list above, never outside text.
    HALVO_TRY_STATUS(db.exec_batch(fmt::format("DROP INDEX {}", name).c_str()));
    dropped = true;
  }
  return dropped;
}

// While the triggers are away, a new location keeps the column default dates unless the insert
// supplies them, and new facets do not raise the 'facets' revision. The caller has to make up for
// both, and must pass the result to restore_row_triggers.
Result<LiftedTriggers> lift_row_triggers(Connection& db) {
  LiftedTriggers lifted;
  if (HALVO_TRY(trigger_is(db, "location_dates_inserted", kLocationDatesTrigger))) {
    HALVO_TRY_STATUS(db.exec_batch("DROP TRIGGER location_dates_inserted"));
    lifted.location_dates = true;
  }
  if (HALVO_TRY(trigger_is(db, "facet_added", kFacetAddedTrigger))) {
    HALVO_TRY_STATUS(db.exec_batch("DROP TRIGGER facet_added"));
    lifted.facet_added = true;
  }
  return lifted;
}

// Recreates just what was lifted. The statements have no IF NOT EXISTS, so restoring the same
// result twice fails.
Status restore_row_triggers(Connection& db, const LiftedTriggers& lifted) {
  if (lifted.location_dates) HALVO_TRY_STATUS(db.exec_batch(kLocationDatesTrigger));
  if (lifted.facet_added) HALVO_TRY_STATUS(db.exec_batch(kFacetAddedTrigger));
  return {};
}

// Creates whatever is absent, whether dropped by drop_search_indexes or left out by an interrupted
// run; with nothing missing it does nothing. The text has the same form as the one the drop
// compares, so a rebuilt index can be dropped again.
Status build_search_indexes(Connection& db) {
  for (const auto* index : HALVO_TRY(missing_search_indexes(db)))
    HALVO_TRY_STATUS(db.exec_batch(fmt::format("CREATE INDEX {} {}", index->first, index->second).c_str()));
  return {};
}

Result<CatalogueDatabase> open_and_migrate(const std::string& path) {
  HALVO_TRY_STATUS(create_catalogue_file(path));
  CatalogueDatabase database{path, HALVO_TRY(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))};
  Connection& db = database.connection;
  // Set before the switch to WAL and the migrations, which need locks another process may hold for
  // a while.
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  HALVO_TRY_STATUS(db.exec_batch(kConnectionBatch));
  // A new file reports 0 and so passes through every step; one at 7 starts with the step to 8.
  std::int64_t version = HALVO_TRY(db.query_int("PRAGMA user_version")).value_or(0);
  if (version > kCatalogueSchemaVersion)
    return fail(fmt::format("Catalogue schema {} is newer than this app supports", version));
  if (version < 5) {
    HALVO_TRY_STATUS(db.exec_batch(kBaseBatch));
    HALVO_TRY_STATUS(complete_source_state(db));
    // Before version 3 a location had only its own source_id, so that source becomes its first
    // entry in location_sources. On a new file there are no locations and nothing is copied.
    if (version < 3)
      HALVO_TRY_STATUS(db.exec_batch(
          "INSERT OR IGNORE INTO location_sources(path,source_id) SELECT path,source_id FROM locations"));
    // Ends the transaction kBaseBatch began; until here the file keeps its old version number.
    HALVO_TRY_STATUS(db.exec_batch("PRAGMA user_version=5; COMMIT;"));
  }
  if (version < 6) HALVO_TRY_STATUS(db.exec_batch(kVersion6));
  if (version < 7) HALVO_TRY_STATUS(db.exec_batch(kVersion7));
  // The three calls share one transaction. A failure in the middle returns before COMMIT, so no
  // file is marked 8 with unfilled names or dates.
  if (version < 8) {
    HALVO_TRY_STATUS(db.exec_batch(kVersion8Columns));
    HALVO_TRY_STATUS(backfill_locations(db));
    HALVO_TRY_STATUS(db.exec_batch(kVersion8Finish));
  }
  if (version < 9) HALVO_TRY_STATUS(db.exec_batch(kVersion9));
  if (version < 10) HALVO_TRY_STATUS(db.exec_batch(kVersion10));
  auto has_content = HALVO_TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='content_revisions')"));
  // The content schema is maintained only where its table already exists, so opening a catalogue
  // without one does not add it.
  if (has_content.value_or(0) == 1) HALVO_TRY_STATUS(content::ensure_content_schema(db));
  // A file at version 10 gets no schema statement here: search indexes a first crawl cut short
  // left dropped are built by the next crawl, which builds whatever is missing.
  return database;
}

}  // namespace halvo::catalogue::schema
