/*
 * Creates and upgrades the tables, full-text indexes and triggers that hold extracted document
 * content. ensure_content_schema is the entry point: it returns early when a stored marker and the
 * substring index are present, and otherwise runs the upgrade in one transaction that writes the
 * marker last. The upgrade adds missing columns, installs a generated batch of triggers and
 * rebuilds the folded-text index. Those triggers keep two counters in content_epoch, one for
 * content changes and one for changes in metadata around that content.
 */
#include "platform/catalogue/content_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/catalogue/folding.h"

namespace halvo::catalogue::content {
namespace {

// The fts5 tables are external-content indexes: they read their text from content_revisions or
// chunks, and the triggers keep them in step. Their 'delete' command must be given the old values
// exactly as indexed, hence the old.* columns. chunks has no update trigger, so changed text has
// to be written as a delete and an insert. Setting objects.deleted to 1 removes the object's
// chunks, revision and links; embeddings go with their chunks through the cascade, which needs
// foreign keys enabled.
constexpr const char* kContentTables =
    "CREATE TABLE IF NOT EXISTS content_scopes(root TEXT PRIMARY KEY,kind TEXT NOT NULL,journal INTEGER NOT NULL DEFAULT 0,enabled INTEGER NOT NULL DEFAULT 1);\n"
    "CREATE TABLE IF NOT EXISTS content_revisions(object_id INTEGER PRIMARY KEY REFERENCES objects(id),revision TEXT NOT NULL,metadata_revision TEXT NOT NULL,title TEXT NOT NULL,title_folded TEXT NOT NULL DEFAULT '',body TEXT NOT NULL,body_folded TEXT NOT NULL DEFAULT '',status TEXT NOT NULL,truncated INTEGER NOT NULL DEFAULT 0,keyword TEXT NOT NULL DEFAULT '',enabled INTEGER NOT NULL DEFAULT 1);\n"
    "CREATE TABLE IF NOT EXISTS chunks(id INTEGER PRIMARY KEY,object_id INTEGER NOT NULL REFERENCES objects(id),revision TEXT NOT NULL,ordinal INTEGER NOT NULL,start_byte INTEGER NOT NULL,end_byte INTEGER NOT NULL,text TEXT NOT NULL,offset_basis TEXT NOT NULL DEFAULT 'extracted-text:utf8',UNIQUE(object_id,ordinal));\n"
    "CREATE INDEX IF NOT EXISTS chunks_object ON chunks(object_id,revision);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS object_content_fts USING fts5(title,body,keyword,content='content_revisions',content_rowid='object_id',tokenize='unicode61 remove_diacritics 2');\n"
    "CREATE TRIGGER IF NOT EXISTS content_fts_insert AFTER INSERT ON content_revisions BEGIN INSERT INTO object_content_fts(rowid,title,body,keyword) VALUES(new.object_id,new.title,new.body,new.keyword); END;\n"
    "CREATE TRIGGER IF NOT EXISTS content_fts_delete AFTER DELETE ON content_revisions BEGIN INSERT INTO object_content_fts(object_content_fts,rowid,title,body,keyword) VALUES('delete',old.object_id,old.title,old.body,old.keyword); END;\n"
    "CREATE TRIGGER IF NOT EXISTS content_fts_update AFTER UPDATE ON content_revisions BEGIN INSERT INTO object_content_fts(object_content_fts,rowid,title,body,keyword) VALUES('delete',old.object_id,old.title,old.body,old.keyword); INSERT INTO object_content_fts(rowid,title,body,keyword) VALUES(new.object_id,new.title,new.body,new.keyword); END;\n"
    "\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS object_content_substrings USING fts5(body_folded,content='content_revisions',content_rowid='object_id',tokenize='trigram');\n"
    "CREATE TRIGGER IF NOT EXISTS content_substrings_insert AFTER INSERT ON content_revisions BEGIN INSERT INTO object_content_substrings(rowid,body_folded) VALUES(new.object_id,new.body_folded); END;\n"
    "CREATE TRIGGER IF NOT EXISTS content_substrings_delete AFTER DELETE ON content_revisions BEGIN INSERT INTO object_content_substrings(object_content_substrings,rowid,body_folded) VALUES('delete',old.object_id,old.body_folded); END;\n"
    "CREATE TRIGGER IF NOT EXISTS content_substrings_update AFTER UPDATE ON content_revisions BEGIN INSERT INTO object_content_substrings(object_content_substrings,rowid,body_folded) VALUES('delete',old.object_id,old.body_folded); INSERT INTO object_content_substrings(rowid,body_folded) VALUES(new.object_id,new.body_folded); END;\n"
    "\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(text,content='chunks',content_rowid='id',tokenize='unicode61 remove_diacritics 2');\n"
    "CREATE TRIGGER IF NOT EXISTS chunks_insert AFTER INSERT ON chunks BEGIN INSERT INTO chunks_fts(rowid,text) VALUES(new.id,new.text); END;\n"
    "CREATE TRIGGER IF NOT EXISTS chunks_delete AFTER DELETE ON chunks BEGIN INSERT INTO chunks_fts(chunks_fts,rowid,text) VALUES('delete',old.id,old.text); END;\n"
    "CREATE TABLE IF NOT EXISTS embeddings(chunk_id INTEGER PRIMARY KEY REFERENCES chunks(id) ON DELETE CASCADE,model TEXT NOT NULL,dimensions INTEGER NOT NULL,revision TEXT NOT NULL,scale REAL NOT NULL,vector BLOB NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS embeddings_model ON embeddings(model,dimensions,chunk_id);\n"
    "CREATE TRIGGER IF NOT EXISTS content_object_deleted AFTER UPDATE OF deleted ON objects WHEN new.deleted=1 BEGIN DELETE FROM chunks WHERE object_id=new.id; DELETE FROM content_revisions WHERE object_id=new.id; DELETE FROM source_links WHERE object_id=new.id; END;\n"
    "CREATE TABLE IF NOT EXISTS source_links(object_id INTEGER NOT NULL REFERENCES objects(id),target_path TEXT NOT NULL,target_object INTEGER REFERENCES objects(id),revision TEXT NOT NULL DEFAULT '',PRIMARY KEY(object_id,target_path));\n"
    "CREATE INDEX IF NOT EXISTS source_links_target ON source_links(target_path,target_object);\n";

// Derives the condition for a delete trigger, where only old.* exists, from the insert form:
// "cr.object_id=new.object_id" becomes "cr.object_id=old.object_id". The look at the preceding
// character keeps words that merely end in "new" intact.
std::string replace_new(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "new.") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      out += "old.";
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Insert, delete and update conditions of one table from the insert form.
struct MetadataTable {
  const char* table;
  std::string insert_condition;  // empty: no WHEN
  std::string update_event;      // "UPDATE" or "UPDATE OF ..."
  std::string update_prefix;     // a change test put before the EXISTS forms, with " AND "
};

// Puts each statement on a line of its own, because install_content_triggers reads the batch line
// by line. The epoch table and its single row come before the triggers that update them.
std::string build_trigger_batch() {
  const std::string per_object = "(EXISTS(SELECT 1 FROM content_revisions cr WHERE cr.object_id=new.object_id))";
  // An update can move a row from one object to another, so it counts if either object has
  // content.
  std::string per_object_update =
      "(EXISTS(SELECT 1 FROM content_revisions cr WHERE cr.object_id=old.object_id) OR "
      "EXISTS(SELECT 1 FROM content_revisions cr WHERE cr.object_id=new.object_id))";
  // "(x=new.id)" becomes "(x=old.id OR x=new.id)". The outermost parentheses are cut off by
  // position, so the form passed in must be wrapped in one pair.
  auto both = [](const std::string& insert_form) {
    // "(A)" for new. becomes "(A_old OR A_new)".
    std::string inner = insert_form.substr(1, insert_form.size() - 2);
    return "(" + replace_new(inner) + " OR " + inner + ")";
  };
  // INSERT OR IGNORE keeps the identity (32 hex digits from 16 random bytes) and the counters when
  // the batch is run again.
  std::vector<std::string> lines = {
      "CREATE INDEX IF NOT EXISTS content_first_chunks ON chunks(object_id,ordinal,revision);",
      "CREATE INDEX IF NOT EXISTS content_folded_bodies ON content_revisions(object_id,body_folded);",
      "CREATE INDEX IF NOT EXISTS content_ready_titles ON content_revisions(status,enabled,object_id,title_folded);",
      "CREATE INDEX IF NOT EXISTS content_failure_records ON content_revisions(object_id,title,status) WHERE status!='ready';",
      "CREATE TABLE IF NOT EXISTS content_epoch(singleton INTEGER PRIMARY KEY CHECK(singleton=1),identity TEXT NOT NULL,generation INTEGER NOT NULL,metadata_generation INTEGER NOT NULL DEFAULT 0);",
      "INSERT OR IGNORE INTO content_epoch(singleton,identity,generation) VALUES(1,lower(hex(randomblob(16))),0);",
  };
  // `generation` moves only with content_revisions. `metadata_generation` below moves with those
  // rows too, and also with tags, facets, paths, sources and scopes.
  const char* epoch = "UPDATE content_epoch SET generation=generation+1 WHERE singleton=1;";
  // These names begin with content_epoch_, so installing does not drop them first; a changed body
  // here would not replace an existing trigger.
  for (auto [name, event] : {std::pair{"insert", "INSERT"}, std::pair{"update", "UPDATE"}, std::pair{"delete", "DELETE"}})
    lines.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS content_epoch_{} AFTER {} ON content_revisions BEGIN {} END;",
                                name, event, epoch));
  const char* body = "UPDATE content_epoch SET metadata_generation=metadata_generation+1 WHERE singleton=1;";
  // add("tags_insert", "INSERT ON tags", c) yields "CREATE TRIGGER IF NOT EXISTS
  // content_metadata_tags_insert AFTER INSERT ON tags WHEN c BEGIN ... END;". The prefix and the
  // place of the name matter, since the installer recognises the line by one and reads the other.
  auto add = [&](const std::string& name, const std::string& event, const std::string& condition) {
    lines.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS content_metadata_{} AFTER {}{} BEGIN {} END;", name, event,
                                condition.empty() ? "" : " WHEN " + condition, body));
  };
  add("content_revisions_insert", "INSERT ON content_revisions", "");
  add("content_revisions_delete", "DELETE ON content_revisions", "");
  add("content_revisions_update", "UPDATE ON content_revisions", "");
  // The condition keeps the counter still when the tagged object has no extracted content.
  add("object_tags_insert", "INSERT ON object_tags", per_object);
  add("object_tags_delete", "DELETE ON object_tags", replace_new(per_object));
  add("object_tags_update", "UPDATE ON object_tags", per_object_update);
  // A tag reaches content through the objects that carry it, so editing a tag without such objects
  // counts for nothing.
  const std::string per_tag =
      "(EXISTS(SELECT 1 FROM object_tags ot JOIN content_revisions cr ON cr.object_id=ot.object_id WHERE ot.tag_id=new.id))";
  add("tags_insert", "INSERT ON tags", per_tag);
  add("tags_delete", "DELETE ON tags", replace_new(per_tag));
  add("tags_update", "UPDATE ON tags", both(per_tag));
  add("facets_insert", "INSERT ON facets", per_object);
  add("facets_delete", "DELETE ON facets", replace_new(per_object));
  add("facets_update", "UPDATE ON facets", per_object_update);
  // location_sources has no object id of its own; the path leads to the location and from there to
  // the object.
  const std::string per_path =
      "(EXISTS(SELECT 1 FROM locations l JOIN content_revisions cr ON cr.object_id=l.object_id WHERE l.path=new.path))";
  add("location_sources_insert", "INSERT ON location_sources", per_path);
  add("location_sources_delete", "DELETE ON location_sources", replace_new(per_path));
  add("location_sources_update", "UPDATE ON location_sources", both(per_path));
  const std::string per_id = "(EXISTS(SELECT 1 FROM content_revisions cr WHERE cr.object_id=new.id))";
  add("objects_insert", "INSERT ON objects", per_id);
  add("objects_delete", "DELETE ON objects", replace_new(per_id));
  // UPDATE OF fires when a listed column is assigned, even with the same value, so the condition
  // compares old and new; IS NOT makes that work for NULL. Renaming an object alone does not move
  // the counter. upgrade() looks for this trigger's name when it judges the layout.
  add("objects_update_v2", "UPDATE OF deleted,modified_at,journal_date ON objects",
      "(old.deleted IS NOT new.deleted OR old.modified_at IS NOT new.modified_at OR old.journal_date IS NOT new.journal_date) AND " +
          both(per_id));
  add("locations_insert", "INSERT ON locations", per_object);
  add("locations_delete", "DELETE ON locations", replace_new(per_object));
  add("locations_update", "UPDATE OF object_id,path,active ON locations",
      "(old.object_id IS NOT new.object_id OR old.path IS NOT new.path OR old.active IS NOT new.active) AND " +
          per_object_update);
  // Goes from a source through its claimed paths to locations and their objects, so enabling or
  // disabling a source counts only if it covers extracted content.
  const std::string per_source =
      "(EXISTS(SELECT 1 FROM location_sources ls JOIN locations l ON l.path=ls.path JOIN content_revisions cr ON cr.object_id=l.object_id WHERE ls.source_id=new.id))";
  add("source_state_insert", "INSERT ON source_state", per_source);
  add("source_state_delete", "DELETE ON source_state", replace_new(per_source));
  add("source_state_update", "UPDATE OF enabled,content_enabled,root ON source_state",
      "(old.enabled IS NOT new.enabled OR old.content_enabled IS NOT new.content_enabled OR old.root IS NOT new.root) AND " +
          both(per_source));
  add("content_scopes_insert", "INSERT ON content_scopes", "");
  add("content_scopes_delete", "DELETE ON content_scopes", "");
  // Scopes are not tied to single objects, so a real change of one counts without looking for
  // content.
  add("content_scopes_update", "UPDATE OF enabled,root,kind ON content_scopes",
      "old.enabled IS NOT new.enabled OR old.root IS NOT new.root OR old.kind IS NOT new.kind");
  std::string batch;
  for (auto& line : lines) batch += line + "\n";
  return batch;
}

// sqlite_master lists tables, indexes and triggers alike, so one lookup by name serves all three.
Result<bool> exists(Connection& db, const char* name) {
  auto v = HALVO_TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name=?1)", {std::string(name)}));
  return v.value_or(0) == 1;
}

Result<std::vector<std::string>> columns(Connection& db, const char* pragma) {
  auto rows = HALVO_TRY(db.query(pragma));
  std::vector<std::string> names;
  for (auto& row : rows)
    if (auto* s = std::get_if<std::string>(&row[1])) names.push_back(*s);
  return names;
}

bool has(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs inside the transaction opened by ensure_content_schema, so a failure at any step lets the
// caller undo the earlier ones.
Status upgrade(Connection& db) {
  // Asked again now that the write lock is held: another connection may have finished the upgrade
  // after the caller's first check.
  if (HALVO_TRY(content_substrings_current(db))) return {};
  bool rebuild_only = false;
  if (HALVO_TRY(exists(db, "content_revisions"))) {
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the column is added here,
    // before triggers that increment it are installed.
    if (HALVO_TRY(exists(db, "content_epoch")) &&
        !has(HALVO_TRY(columns(db, "PRAGMA table_info(content_epoch)")), "metadata_generation"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE content_epoch ADD COLUMN metadata_generation INTEGER NOT NULL DEFAULT 0"));
    // One missing index, table or trigger from this list is enough to have the whole trigger batch
    // installed again further down.
    bool current_layout = HALVO_TRY(exists(db, "content_epoch")) && HALVO_TRY(exists(db, "content_ready_titles")) &&
                          HALVO_TRY(exists(db, "content_folded_bodies")) && HALVO_TRY(exists(db, "content_first_chunks")) &&
                          HALVO_TRY(exists(db, "content_failure_records")) &&
                          HALVO_TRY(exists(db, "content_metadata_objects_update_v2"));
    auto links = HALVO_TRY(columns(db, "PRAGMA table_info(source_links)"));
    if (!has(links, "target_object"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE source_links ADD COLUMN target_object INTEGER REFERENCES objects(id)"));
    if (!has(links, "revision"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE source_links ADD COLUMN revision TEXT NOT NULL DEFAULT ''"));
    if (!HALVO_TRY(exists(db, "source_links_target")))
      HALVO_TRY_STATUS(db.exec_batch("CREATE INDEX source_links_target ON source_links(target_path,target_object)"));
    if (!has(HALVO_TRY(columns(db, "PRAGMA table_info(chunks)")), "offset_basis"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE chunks ADD COLUMN offset_basis TEXT NOT NULL DEFAULT 'extracted-text:utf8'"));
    auto revisions = HALVO_TRY(columns(db, "PRAGMA table_info(content_revisions)"));
    if (!has(revisions, "body_folded"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE content_revisions ADD COLUMN body_folded TEXT NOT NULL DEFAULT ''"));
    if (has(revisions, "title_folded")) {
      if (!current_layout) HALVO_TRY_STATUS(install_content_triggers(db));
      // With the substring table present, refilling it is all that remains. Without it
      // rebuild_only stays false and the full table batch runs.
      if (HALVO_TRY(exists(db, "object_content_substrings"))) {
        HALVO_TRY_STATUS(rebuild_content_substrings(db));
        rebuild_only = true;
      }
    } else {
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE content_revisions ADD COLUMN title_folded TEXT NOT NULL DEFAULT ''"));
    }
  }
  if (!rebuild_only) {
    // Read before the batch creates the table. A new index over existing content_revisions rows
    // starts empty, and its triggers see later changes only, so it needs one 'rebuild'.
    bool had_fts = HALVO_TRY(exists(db, "object_content_fts"));
    HALVO_TRY_STATUS(db.exec_batch(kContentTables));
    HALVO_TRY_STATUS(install_content_triggers(db));
    if (!had_fts) HALVO_TRY_STATUS(db.exec_batch("INSERT INTO object_content_fts(object_content_fts) VALUES('rebuild')"));
    HALVO_TRY_STATUS(rebuild_content_substrings(db));
    if (!has(HALVO_TRY(columns(db, "PRAGMA table_info(content_revisions)")), "title_folded"))
      HALVO_TRY_STATUS(db.exec_batch("ALTER TABLE content_revisions ADD COLUMN title_folded TEXT NOT NULL DEFAULT ''"));
  }
  // Written last and in the same transaction, so the marker can be found only if the steps before
  // it succeeded.
  return db.exec_batch(
      "INSERT INTO catalogue_revisions(domain,revision) VALUES('content-substrings-v1',1) "
      "ON CONFLICT(domain) DO UPDATE SET revision=1");
}

}  // namespace

// Built on the first call and kept; C++ makes the initialisation of a local static happen once
// even with several threads.
const std::string& content_trigger_batch() {
  static const std::string batch = build_trigger_batch();
  return batch;
}

// The marker alone is not enough: if the substring table is gone, the answer is no and the upgrade
// runs again.
Result<bool> content_substrings_current(Connection& db) {
  auto v = HALVO_TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM catalogue_revisions WHERE domain='content-substrings-v1' AND revision=1) "
      "AND EXISTS(SELECT 1 FROM sqlite_master WHERE name='object_content_substrings')"));
  return v.value_or(0) == 1;
}

// Drops the metadata triggers before running the batch, as IF NOT EXISTS would otherwise keep an
// existing trigger with its former body. The one dropped by name here is absent from the batch, so
// the loop would not reach it.
Status install_content_triggers(Connection& db) {
  HALVO_TRY_STATUS(db.exec_batch("DROP TRIGGER IF EXISTS content_metadata_objects_update;"));
  std::istringstream lines(content_trigger_batch());
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("CREATE TRIGGER IF NOT EXISTS content_metadata_")) continue;
    // The sixth word is the name: CREATE, TRIGGER, IF, NOT and EXISTS come before it.
    std::istringstream words(line);
    std::string word, name;
    int count = 0;
    while (count < 6 && words >> word) {
      ++count;
      if (count == 6) name = word;
    }
    // Stops with an error instead of building a DROP statement with an empty name.
    if (count < 6) return fail("Invalid content trigger declaration");
    // The name comes from our own fixed batch, never from outside.
    HALVO_TRY_STATUS(db.exec_batch(fmt::format("DROP TRIGGER IF EXISTS {};", name).c_str()));
  }
  return db.exec_batch(content_trigger_batch().c_str());
}

// Refills the index from the stored body_folded values, then corrects those values where folding
// the body gives another result. The order matters: each correction fires the update trigger,
// whose 'delete' needs the old text to be in the index already.
Status rebuild_content_substrings(Connection& db) {
  HALVO_TRY_STATUS(db.exec_batch("INSERT INTO object_content_substrings(object_content_substrings) VALUES('rebuild')"));
  auto rows = HALVO_TRY(db.query("SELECT object_id,body,body_folded FROM content_revisions"));
  auto update = HALVO_TRY(Statement::prepare(db, "UPDATE content_revisions SET body_folded=?1 WHERE object_id=?2"));
  for (auto& row : rows) {
    auto* body = std::get_if<std::string>(&row[1]);
    auto* stored = std::get_if<std::string>(&row[2]);
    std::string folded = fold_text(body ? *body : std::string());
    // Rows already right are left alone, since an update would fire the triggers on
    // content_revisions for nothing.
    if (stored && *stored == folded) continue;
    HALVO_TRY(update.execute({folded, row[0]}));
  }
  // Rank 1 makes fts5 compare the index with the content table as well. A mismatch is returned as
  // an error, so the upgrade is rolled back.
  return db.exec_batch(
      "INSERT INTO object_content_substrings(object_content_substrings,rank) VALUES('integrity-check',1)");
}

// This first check takes no write lock, so opening a catalogue that is already current does not
// wait for other writers.
Status ensure_content_schema(Connection& db) {
  if (HALVO_TRY(content_substrings_current(db))) return {};
  HALVO_TRY_STATUS(db.exec_batch("BEGIN IMMEDIATE"));
  // The result is kept instead of being returned through the macro, so that ROLLBACK runs first.
  // SQLite undoes table, index and trigger changes along with the data.
  auto result = upgrade(db);
  if (!result) {
    db.exec_batch("ROLLBACK");
    return result;
  }
  // A COMMIT refused because the database is busy leaves the transaction open, so it is ended
  // before the error is returned.
  if (auto commit = db.exec_batch("COMMIT"); !commit) {
    db.exec_batch("ROLLBACK");
    return commit;
  }
  return {};
}

}  // namespace halvo::catalogue::content
