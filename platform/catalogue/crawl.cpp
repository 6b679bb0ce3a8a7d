/*
 * Walks folder trees and keeps the catalogue's SQLite tables of objects (files and folders) and
 * locations (their paths) in step with the disk. crawl_sources picks the source that owns each
 * root and passes it to crawl_root, which walks a temporary queue, records paths in batched
 * transactions, then marks places it did not meet as absent. apply_observations handles a list of
 * changed paths: folders still present go through crawl_sources, while single files and vanished
 * paths are written in one transaction afterwards. Single-path recording goes through
 * observe_inside, which decides whether a path keeps, gains, splits or merges an object. The
 * generation stamp, the event cursor and the connection's open transaction are shared by these
 * steps, so their order matters.
 */
#include "platform/catalogue/crawl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/crawl_batch.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/sources.h"

namespace halvo::catalogue {
namespace {

// Stands in for a missing crawl cursor in the sweep at the end of crawl_root: each event_cursor is
// at or below it, so the comparison excludes no row.
constexpr std::int64_t kNoBound = INT64_MAX;

// A lone "/" survives because the loop stops at one character; "/a//" becomes "/a".
std::string trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Returns a view into the argument, so the caller's string must outlive the result. "/a/b/" gives
// "b", "b" gives "b", and both "/" and the empty string give an empty view, which observe_inside
// takes as a path it cannot record.
std::string_view final_component(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed == "/" || trimmed.empty()) return {};
  auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// Component-wise equality of two paths ("/a/b/" equals "/a/b").
// Compared in place: the crawl asks this of every path against each of the catalogue's files.
bool same_path(std::string_view a, std::string_view b) {
  auto trimmed = [](std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
  };
  return trimmed(a) == trimmed(b);
}

// Accepts decimal digits with one optional leading "+", and nothing else: empty text, a lone "+",
// a sign after the first or a value above max is refused.
bool parses_unsigned(std::string_view digits, std::uint64_t max) {
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps even when max is UINT64_MAX. With max
    // 4294967295 and value 429496729, a next digit of 5 passes because (max-5)/10 is 429496729,
    // while 6 is refused because (max-6)/10 is 429496728.
    if (value > (max - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

// "/a/b/" gives "/a" and "/a" gives "/". The root is its own parent, and a relative name without a
// slash has none.
std::optional<std::string> parent_directory(std::string_view path) {
  std::string trimmed = trim_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

std::string error_text(int error) { return std::strerror(error); }

using service::Observed;

// NULL, text and any other non-integer value read as 0, so callers can test a flag column without
// checking its type first.
std::int64_t int_of(const SqlValue& v) {
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return 0;
}

// The observation's conditional update: only a changed row is written.
Status update_object(Connection& db, std::int64_t id, const Observed& o, std::string_view name) {
  // IS NOT compares NULL as an ordinary value, where != would yield NULL and miss a change to or
  // from NULL. Setting deleted to 0 also brings a retired object back when its file is seen again.
  return db.run(
      "UPDATE objects SET native_identity=?1,name=?2,is_directory=?3,modified_at=?4,revision=?5,deleted=0 WHERE id=?6 "
      "AND (native_identity IS NOT ?1 OR name IS NOT ?2 OR is_directory IS NOT ?3 OR modified_at IS NOT ?4 OR revision "
      "IS NOT ?5 OR deleted!=0)",
      {o.native_identity, std::string(name), std::int64_t{o.is_directory}, o.modified_at, o.revision, id});
}

Result<bool> has_content_schema(Connection& db) {
  auto exists = HALVO_TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='content_revisions')"));
  return exists.value_or(0) != 0;
}

// A different file now sits at `path` while `current` lives on elsewhere: the other places
// move to a copy of `current`, which keeps this path.
Status split_object(Connection& db, std::int64_t current, const std::string& path) {
  // The copy is made while the row still holds the old file's identity and revision. The caller
  // runs update_object on the current row afterwards, so the old identity goes with the copy and
  // the new one stays with this path.
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO objects(source_id,native_identity,name,is_directory,modified_at,journal_date,revision,deleted) SELECT "
      "source_id,native_identity,name,is_directory,modified_at,journal_date,revision,0 FROM objects WHERE id=?1",
      {current}));
  // Read at once, because the next insert on this connection would replace the value.
  std::int64_t copy = sqlite3_last_insert_rowid(db.handle());
  // Must come before the locations move: it finds the affected paths through their present
  // object_id, which the next statement changes.
  HALVO_TRY_STATUS(record_dirty_locations(db, current, path, copy));
  HALVO_TRY_STATUS(db.run("UPDATE locations SET object_id=?1 WHERE object_id=?2 AND path!=?3", {copy, current, path}));
  for (const char* sql : {"INSERT INTO facets SELECT ?1,facet FROM facets WHERE object_id=?2",
                          "INSERT INTO object_tags SELECT ?1,tag_id FROM object_tags WHERE object_id=?2",
                          "INSERT INTO relationships SELECT ?1,target_object,kind,provenance FROM relationships WHERE "
                          "source_object=?2",
                          "INSERT INTO metadata_errors SELECT ?1,domain,message FROM metadata_errors WHERE object_id=?2"})
    HALVO_TRY_STATUS(db.run(sql, {copy, current}));
  // The remaining statements name content tables, so a catalogue without the content schema
  // finishes here.
  if (!HALVO_TRY(has_content_schema(db))) return {};
  // These statements take ?1 as the original and ?2 as the copy, the reverse of the list above.
  // Their order matters: embeddings are matched to the copy's new chunk ids by ordinal and
  // revision, so the chunks must be there first, and stale source relationships can be told only
  // after source_links point at the copy.
  for (const char* sql :
       {"INSERT INTO content_revisions(object_id,revision,metadata_revision,title,title_folded,body,body_folded,status,"
        "truncated,keyword,enabled) SELECT ?2,revision,'',title,title_folded,body,body_folded,status,truncated,keyword,"
        "enabled FROM content_revisions WHERE object_id=?1",
        "INSERT INTO chunks(object_id,revision,ordinal,start_byte,end_byte,text,offset_basis) SELECT ?2,revision,ordinal,"
        "start_byte,end_byte,text,offset_basis FROM chunks WHERE object_id=?1",
        "INSERT INTO embeddings(chunk_id,model,dimensions,revision,scale,vector) SELECT target.id,e.model,e.dimensions,"
        "e.revision,e.scale,e.vector FROM chunks original JOIN embeddings e ON e.chunk_id=original.id JOIN chunks target "
        "ON target.object_id=?2 AND target.ordinal=original.ordinal AND target.revision=original.revision WHERE "
        "original.object_id=?1",
        "INSERT INTO source_links(object_id,target_path,target_object,revision) SELECT ?2,target_path,target_object,"
        "revision FROM source_links WHERE object_id=?1",
        "UPDATE source_links SET target_object=?2 WHERE target_object=?1 AND target_path IN(SELECT path FROM locations "
        "WHERE object_id=?2 AND active=1)",
        "DELETE FROM relationships WHERE provenance='source' AND target_object=?1 AND NOT EXISTS(SELECT 1 FROM "
        "source_links sl WHERE sl.object_id=relationships.source_object AND sl.target_object=relationships.target_object)",
        "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) SELECT ?2,target_object,kind,"
        "provenance FROM relationships WHERE source_object=?1 AND provenance='source'"})
    HALVO_TRY_STATUS(db.run(sql, {current, copy}));
  // Derives relationships from the links that now start or end at the copy. Rows already made by
  // the statements above are ignored.
  return db.run(
      "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) SELECT object_id,target_object,"
      "'references_document','source' FROM source_links WHERE target_object=?1 OR object_id=?1",
      {copy});
}

// The file seen here is the one `other` stood for: `current` takes over and `other` retires.
Status merge_object(Connection& db, std::int64_t current, std::int64_t other, const std::string& path) {
  // Recorded while the rows still belong to the retiring object, since the first update below
  // moves them to the current one.
  HALVO_TRY_STATUS(record_dirty_locations(db, other, path, current));
  auto paths = HALVO_TRY(db.query("SELECT path FROM locations WHERE object_id=?1 ORDER BY path", {other}));
  for (auto& row : paths) {
    const std::string& p = std::get<std::string>(row[0]);
    struct stat st {};
    // Only ENOENT proves the place is gone. After another error, such as a refused permission, the
    // place stays active and moves to the surviving object as it is.
    if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT)
      HALVO_TRY_STATUS(db.run("UPDATE locations SET active=0 WHERE path=?1", {p}));
  }
  // OR IGNORE lets both objects hold the same facet, tag or relationship without failing the
  // merge. The CASE expressions swap whichever end of a relationship named the retiring object, or
  // both ends, for the survivor.
  for (const char* sql :
       {"UPDATE locations SET object_id=?1 WHERE object_id=?2",
        "INSERT OR IGNORE INTO facets SELECT ?1,facet FROM facets WHERE object_id=?2",
        "INSERT OR IGNORE INTO object_tags SELECT ?1,tag_id FROM object_tags WHERE object_id=?2",
        "INSERT OR IGNORE INTO relationships SELECT CASE WHEN source_object=?2 THEN ?1 ELSE source_object END,CASE WHEN "
        "target_object=?2 THEN ?1 ELSE target_object END,kind,provenance FROM relationships WHERE source_object=?2 OR "
        "target_object=?2"})
    HALVO_TRY_STATUS(db.run(sql, {current, other}));
  // The rewritten copies are in place by now, so the rows that still name the retired object can
  // go.
  HALVO_TRY_STATUS(db.run("DELETE FROM relationships WHERE source_object=?1 OR target_object=?1", {other}));
  HALVO_TRY_STATUS(relink_source_links(db, other, current));
  // The prefix takes the identity out of reach of the lookup in observe_inside, so the file
  // resolves to the survivor from now on. Object 7 with identity X becomes "retired-merge:7:X",
  // and the id keeps two retired rows with one identity distinct.
  return db.run("UPDATE objects SET deleted=1,native_identity='retired-merge:'||id||':'||native_identity WHERE id=?1",
                {other});
}

// Does the work of one observation inside the transaction or savepoint opened by observe_examined.
// An empty result without an error means that nothing present was recorded: the name is empty, the
// text is not valid UTF-8, or a later event has marked the path absent.
Result<std::optional<std::int64_t>> observe_inside(WriterContext& context, std::int64_t source_id,
                                                   const std::string& path, std::int64_t stamp, const Observed& o) {
  Connection& db = context.db;
  std::string_view name = final_component(path);
  if (name.empty() || !is_valid_utf8(name) || !is_valid_utf8(path)) return std::optional<std::int64_t>{};
  // An event newer than the crawl's starting cursor knows more about this path than the walk does.
  // The row keeps its object and its active flag, and takes only the new generation and the link
  // to this source.
  if (context.crawl_cursor) {
    auto seen = HALVO_TRY(db.query("SELECT object_id,active FROM locations WHERE path=?1 AND event_cursor>?2",
                                   {path, *context.crawl_cursor}));
    if (!seen.empty()) {
      HALVO_TRY_STATUS(db.run("UPDATE locations SET generation=?1 WHERE path=?2", {stamp, path}));
      HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO location_sources(path,source_id) VALUES(?1,?2)", {path, source_id}));
      if (int_of(seen[0][1]) != 0) return std::optional<std::int64_t>{int_of(seen[0][0])};
      return std::optional<std::int64_t>{};
    }
  }
  auto current = HALVO_TRY(db.query_int(
      "SELECT o.id FROM objects o JOIN locations l ON l.object_id=o.id WHERE l.path=?1 AND l.active=1 AND o.deleted=0 "
      "LIMIT 1",
      {path}));
  // Several rows may carry one identity. Live objects sort before deleted ones, then those that
  // have a location, then the lowest id, so a deleted object is reused only when no live one
  // matches.
  auto same_identity = HALVO_TRY(db.query_int(
      "SELECT id FROM objects WHERE native_identity=?1 ORDER BY deleted,EXISTS(SELECT 1 FROM locations l WHERE "
      "l.object_id=objects.id) DESC,id LIMIT 1",
      {o.native_identity}));
  std::int64_t object = 0;
  // No live object holds this path. A known identity means a moved file or a further link to it,
  // so its object is reused and keeps its tags and relationships; otherwise a new object is made.
  if (!current) {
    if (same_identity) {
      object = *same_identity;
      HALVO_TRY_STATUS(update_object(db, object, o, name));
    } else {
      HALVO_TRY_STATUS(db.run(
          "INSERT INTO objects(source_id,native_identity,name,is_directory,modified_at,revision) VALUES(?1,?2,?3,?4,?5,?6)",
          {source_id, o.native_identity, std::string(name), std::int64_t{o.is_directory}, o.modified_at, o.revision}));
      object = sqlite3_last_insert_rowid(db.handle());
    }
  } else {
    object = *current;
    auto identity = HALVO_TRY(db.query("SELECT native_identity FROM objects WHERE id=?1", {object}));
    auto elsewhere = HALVO_TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM locations WHERE object_id=?1 AND active=1 AND path!=?2)", {object, path}));
    std::string stored = identity.empty() ? std::string() : std::get<std::string>(identity[0][0]);
    // A split is needed only when the identity changed and the old object has another active
    // place. With no other place, the object simply takes the new identity, as when an editor
    // saves by replacing the file.
    if (elsewhere.value_or(0) != 0 && stored != o.native_identity) HALVO_TRY_STATUS(split_object(db, object, path));
    // Runs before update_object, so that the other row has given up this identity by the time the
    // current object takes it.
    if (same_identity && *same_identity != object) HALVO_TRY_STATUS(merge_object(db, object, *same_identity, path));
    HALVO_TRY_STATUS(update_object(db, object, o, name));
  }
  std::string display(name);
  // A path reached by two sources stays with its first source while that source is enabled. Its
  // generation then does not advance for the second source, so whether the path is still present
  // is judged by its owner's own crawl. Once the owner is disabled, the observing source takes
  // over both columns.
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO locations(object_id,path,active,generation,source_id,display_name,natural_key) "
      "VALUES(?1,?2,1,?3,?4,?5,?6) ON CONFLICT(path) DO UPDATE SET object_id=excluded.object_id,active=1,"
      "display_name=excluded.display_name,natural_key=excluded.natural_key,generation=CASE WHEN "
      "locations.source_id!=excluded.source_id AND EXISTS(SELECT 1 FROM source_state s WHERE s.id=locations.source_id "
      "AND s.names_enabled=1 AND s.enabled=1) THEN locations.generation ELSE excluded.generation END,source_id=CASE WHEN "
      "EXISTS(SELECT 1 FROM source_state s WHERE s.id=locations.source_id AND s.names_enabled=1 AND s.enabled=1) THEN "
      "locations.source_id ELSE excluded.source_id END",
      {object, path, stamp, source_id, display, Blob{natural_key(display)}}));
  HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO location_sources(path,source_id) VALUES(?1,?2)", {path, source_id}));
  HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO facets(object_id,facet) VALUES(?1,?2)",
                          {object, std::string(o.is_directory ? "folder" : "file")}));
  if (!o.is_directory && service::is_document_extension(name))
    HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO facets(object_id,facet) VALUES(?1,'document')", {object}));
  return std::optional<std::int64_t>{object};
}

}  // namespace

// Each failure is counted, but its text is kept only while both the message and byte limits allow.
// Cutting at a character boundary keeps a long message from ending in half a UTF-8 sequence. A
// message too large for the remaining bytes is dropped, though a shorter one after it may still
// fit.
void FailureList::push(std::string_view message) {
  ++count_;
  std::string_view kept = message.substr(0, floor_char_boundary(message, kMaxFailureMessageBytes));
  if (messages_.size() >= kMaxStoredFailures || bytes_ + kept.size() > kMaxFailureBytes) return;
  messages_.emplace_back(kept);
  bytes_ += kept.size();
}

std::string FailureList::summary() const {
  std::string out = fmt::format("{} indexing failures: {}", count_, fmt::join(messages_, "; "));
  // The difference is the number of failures whose text was not kept: 40 counted with 32 kept
  // gives 8 additional ones.
  std::uint64_t rest = count_ - messages_.size();
  if (rest > 0) out += fmt::format("; {} additional failures", rest);
  return out;
}

// push counts each message it is given, so only the other list's failures without text are added
// afterwards. If it counted 10 and kept 4, the loop adds 4 and the last line adds 6.
void FailureList::absorb(const FailureList& other) {
  for (const auto& message : other.messages_) push(message);
  count_ += other.count_ - other.messages_.size();
}

// Recognises the catalogue's own files, so that a crawl does not index the database it is writing.
// Fixed names are compared whole; pending files, which carry numbers in their names, are matched
// by folder, prefix and shape.
bool is_catalogue_artifact(const CatalogueArtifacts& artifacts, std::string_view path) {
  for (const auto& file : artifacts.files)
    if (same_path(file, path)) return true;
  std::string_view name = final_component(path);
  auto parent = parent_directory(path);
  for (const auto& prefix : artifacts.pending_prefixes) {
    if (parent_directory(prefix) != parent) continue;
    std::string_view prefix_name = final_component(prefix);
    if (!name.starts_with(prefix_name)) continue;
    std::string_view rest = name.substr(prefix_name.size());
    // At most one suffix is removed, and what remains must be two unsigned numbers joined by a
    // dash, the first within 32 bits and the second within 64. After the prefix, "812-44.strings"
    // is reduced to "812-44" and matches; "812" has no dash and "8-1-2" fails on its second part,
    // so neither does.
    if (rest.ends_with(".new"))
      rest.remove_suffix(4);
    else if (rest.ends_with(".strings"))
      rest.remove_suffix(8);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    if (parses_unsigned(rest.substr(0, dash), 0xFFFFFFFFull) && parses_unsigned(rest.substr(dash + 1), UINT64_MAX))
      return true;
  }
  return false;
}

namespace service {
// Lists the names under both the given and the resolved path, because a walk may reach the same
// folder by either spelling. If the path cannot be resolved, for instance because the database
// does not exist yet, only the given spelling is used.
CatalogueArtifacts catalogue_artifacts(const std::string& database_path) {
  std::vector<std::string> paths{database_path};
  std::error_code error;
  auto canonical = std::filesystem::canonical(database_path, error);
  if (!error && canonical.string() != database_path) paths.push_back(canonical.string());
  CatalogueArtifacts artifacts;
  for (const auto& path : paths) {
    artifacts.files.push_back(path);
    artifacts.files.push_back(path + "-wal");
    artifacts.files.push_back(path + "-shm");
    artifacts.files.push_back(with_extension(path, "priority"));
    for (const char* extension : {"names", "overlay", "apps"}) {
      std::string file = with_extension(path, extension);
      artifacts.files.push_back(file);
      artifacts.files.push_back(file + ".new");
      artifacts.files.push_back(file + ".strings");
    }
    artifacts.pending_prefixes.push_back(with_extension(path, "names.pending-"));
  }
  return artifacts;
}
}  // namespace service

// Notes every place of the object except path, with the object it will belong to. Call it before
// the locations are changed. The limit of 8193 is one more than the table may hold, enough to show
// that the bound is passed without copying the places of a very large object.
Status record_dirty_locations(Connection& db, std::int64_t object, const std::string& path, std::int64_t new_object) {
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO dirty_locations(path,object_id) SELECT path,?3 FROM locations WHERE object_id=?1 AND path!=?2 LIMIT "
      "8193 ON CONFLICT(path) DO UPDATE SET object_id=excluded.object_id",
      {object, path, new_object}));
  // Past 8192 rows the list is emptied and the 'dirty' revision moves on instead, so the single
  // revision stands for all the changes. Exactly 8192 rows are still kept.
  if (HALVO_TRY(db.query_int("SELECT count(*)>8192 FROM dirty_locations")).value_or(0) != 0)
    return db.exec_batch(
        "UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='dirty'; DELETE FROM dirty_locations;");
  return {};
}

// Points links at the new object, then derives the 'source' relationships of both objects again
// from source_links. Equal ids or a catalogue without that table leave nothing to do.
Status relink_source_links(Connection& db, std::int64_t old_object, std::int64_t new_object) {
  if (old_object == new_object) return {};
  if (HALVO_TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='source_links')")).value_or(0) == 0)
    return {};
  HALVO_TRY_STATUS(db.run("UPDATE source_links SET target_object=?2 WHERE target_object=?1", {old_object, new_object}));
  HALVO_TRY_STATUS(db.run(
      "DELETE FROM relationships WHERE provenance='source' AND (target_object=?1 OR source_object=?1 OR "
      "source_object=?2)",
      {old_object, new_object}));
  // Only links read from the current revision of ready, enabled content in a live object count.
  // Relationships pointing to the new object were not deleted above, so those still there are
  // ignored rather than inserted twice.
  return db.run(
      "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) SELECT sl.object_id,"
      "sl.target_object,'references_document','source' FROM source_links sl JOIN content_revisions cr ON "
      "cr.object_id=sl.object_id AND cr.revision=sl.revision AND cr.status='ready' AND cr.enabled=1 JOIN objects o ON "
      "o.id=sl.object_id AND o.deleted=0 WHERE sl.target_object IS NOT NULL AND sl.object_id!=?1 AND (sl.object_id=?2 OR "
      "sl.target_object=?2)",
      {old_object, new_object});
}

// Joins the errors of at most 32 sources in id order and cuts the result to
// kSourceErrorCharacters. No error at all gives an empty optional, not an empty string.
Result<std::optional<std::string>> source_error_summary(Connection& db) {
  auto rows = HALVO_TRY(db.query(
      "SELECT last_error FROM source_state WHERE names_enabled=1 AND last_error IS NOT NULL ORDER BY id LIMIT 32"));
  if (rows.empty()) return std::optional<std::string>{};
  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) joined += "; ";
    if (auto* text = std::get_if<std::string>(&rows[i][0])) joined += *text;
  }
  return std::optional<std::string>{std::string(first_characters(joined, kSourceErrorCharacters))};
}

namespace service {

// Opens a batch and leaves its transaction open for commit_names_batch. The result is the new
// names-event revision, or 0 when events are not recorded, and the later steps take 0 to mean that
// no cursor is to be written.
Result<std::int64_t> begin_names_batch(WriterContext& context, bool record_names_events) {
  // The yield comes before BEGIN IMMEDIATE, so this connection does not hold the write lock while
  // it gives way.
  if (!record_names_events) HALVO_TRY_STATUS(priority::yield_to_foreground(context.database_path));
  HALVO_TRY_STATUS(context.db.exec_batch("BEGIN IMMEDIATE"));
  if (!record_names_events) return std::int64_t{0};
  auto revision = HALVO_TRY(context.db.query_int(
      "UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-event' RETURNING revision"));
  return revision.value_or(0);
}

Status stamp_event_cursor(WriterContext& context, const std::string& path, std::int64_t revision) {
  if (revision == 0) return {};
  return context.db.run("UPDATE locations SET event_cursor=?1 WHERE path=?2", {revision, path});
}

namespace {

// The replay log's rows and bytes, kept by this connection's own triggers as anything on it
// writes the log, and counted afresh only when another connection has committed since: the
// bound is checked on every recorded path, and summing the log each time grew with it.
Status refresh_replay_tally(Connection& db) {
  // A failed query here is expected on a connection's first use, when the temporary table does not
  // exist yet. The table starts empty, which leads to a full count below.
  auto kept = db.query("SELECT data_version FROM temp.names_replay_tally");
  if (!kept) {
    HALVO_TRY_STATUS(db.exec_batch(
        "CREATE TEMP TABLE IF NOT EXISTS names_replay_tally(rows INTEGER NOT NULL,bytes INTEGER NOT NULL,"
        "data_version INTEGER NOT NULL);"
        "CREATE TEMP TRIGGER IF NOT EXISTS names_replay_tally_added AFTER INSERT ON main.names_replay BEGIN "
        "UPDATE names_replay_tally SET rows=rows+1,bytes=bytes+length(CAST(NEW.path AS BLOB)); END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS names_replay_tally_removed AFTER DELETE ON main.names_replay BEGIN "
        "UPDATE names_replay_tally SET rows=rows-1,bytes=bytes-length(CAST(OLD.path AS BLOB)); END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS names_replay_tally_renamed AFTER UPDATE OF path ON main.names_replay BEGIN "
        "UPDATE names_replay_tally SET bytes=bytes+length(CAST(NEW.path AS BLOB))-length(CAST(OLD.path AS BLOB)); END;"));
    kept = HALVO_TRY(db.query("SELECT data_version FROM temp.names_replay_tally"));
  }
  // SQLite changes data_version on this connection only when another one has committed. Writes
  // made here leave it alone, and the triggers account for those.
  auto version = HALVO_TRY(db.query_int("PRAGMA data_version")).value_or(0);
  if (!kept->empty() && std::holds_alternative<std::int64_t>((*kept)[0][0]) &&
      std::get<std::int64_t>((*kept)[0][0]) == version)
    return {};
  HALVO_TRY_STATUS(db.run("DELETE FROM temp.names_replay_tally"));
  // The cast to BLOB makes length count bytes; on text it counts characters, so "é" would add 1
  // instead of 2. coalesce turns the NULL sum of an empty log into 0.
  return db.run(
      "INSERT INTO temp.names_replay_tally SELECT count(*),coalesce(sum(length(CAST(path AS BLOB))),0),?1 FROM "
      "main.names_replay",
      {version});
}

}  // namespace

// Stamps the location and adds the path to the replay log, both with the batch's revision. The
// location update changes nothing for a path without a row, but the log still takes it. Call it
// inside the batch's transaction, so that cursor, log and revision are committed together.
Status record_names_replay(WriterContext& context, const std::string& path, std::int64_t revision) {
  Connection& db = context.db;
  HALVO_TRY_STATUS(db.run("UPDATE locations SET event_cursor=?1 WHERE path=?2", {revision, path}));
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO names_replay(path,event_cursor)VALUES(?1,?2) ON CONFLICT(path)DO UPDATE SET "
      "event_cursor=excluded.event_cursor",
      {path, revision}));
  // Comes after the insert and is right either way: the triggers have already counted the new row,
  // or a fresh count includes it.
  HALVO_TRY_STATUS(refresh_replay_tally(db));
  static const std::string over_bound =
      fmt::format("SELECT rows>{} OR bytes>{} FROM temp.names_replay_tally", kMaxReplayRows, kMaxReplayBytes);
  auto over = HALVO_TRY(db.query_int(over_bound));
  if (over.value_or(0) == 0) return {};
  // Over the bound, this path leaves the log again and the removal trigger lowers the tally, so
  // the log stays within its limits. The 'names-replay' revision then moves on to show that the
  // log is no longer complete.
  HALVO_TRY_STATUS(db.run("DELETE FROM names_replay WHERE path=?1", {path}));
  return db.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'");
}

Status commit_names_batch(WriterContext& context, const std::string& path, std::int64_t revision) {
  if (revision != 0) HALVO_TRY_STATUS(record_names_replay(context, path, revision));
  return context.db.exec_batch("COMMIT");
}

namespace {

// Records one path from the status already taken of it (not following a final link).
Result<std::optional<std::int64_t>> observe_examined(WriterContext& context, std::int64_t source_id,
                                                     const std::string& path, std::int64_t stamp,
                                                     const Observed& observed) {
  Connection& db = context.db;
  // Autocommit is on only when no transaction is open. Within a batch a savepoint is used instead,
  // so a path that fails undoes its own writes and leaves the rest of the batch intact.
  bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0;
  // Once per path: the connection's prepared statements, not a parse each time.
  HALVO_TRY_STATUS(db.run(own_transaction ? "BEGIN IMMEDIATE" : "SAVEPOINT halvo_observation"));
  auto result = observe_inside(context, source_id, path, stamp, observed);
  if (!result) {
    (void)db.exec_batch(own_transaction ? "ROLLBACK" : "ROLLBACK TO halvo_observation; RELEASE halvo_observation");
    return result;
  }
  Status finished = db.run(own_transaction ? "COMMIT" : "RELEASE halvo_observation");
  // A failed COMMIT, on a busy database for instance, can leave the transaction open, so it is
  // rolled back here. In the savepoint case, ROLLBACK TO undoes the writes but keeps the
  // savepoint, which is why RELEASE follows it.
  if (!finished) {
    (void)db.exec_batch(own_transaction ? "ROLLBACK" : "ROLLBACK TO halvo_observation; RELEASE halvo_observation");
    return fail(finished.error());
  }
  return result;
}

}  // namespace

// Uses lstat, so a symbolic link is recorded as itself and not as its target. A path without a
// status is returned as an error and writes nothing.
Result<std::optional<std::int64_t>> observe_path(WriterContext& context, std::int64_t source_id,
                                                 const std::string& path, std::int64_t stamp) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(path + ": " + error_text(errno));
  return observe_examined(context, source_id, path, stamp, observed_from(st));
}

namespace {

// Marks the rows seen by one crawl. It is compared only for equality with locations.generation, so
// a clock set back between crawls does not upset the sweep; a clock before 1970 gives 0.
std::int64_t crawl_stamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return ns < 0 ? 0 : static_cast<std::int64_t>(ns);
}

// Follows links, unlike the lstat used for the entries below a root, and gives false on any error.
bool path_is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Either signal ends the walk: a newer generation than the request's own, or the cancel flag. A
// null pointer switches off its test.
bool superseded(const CrawlRequest& request) {
  return (request.current_generation && request.current_generation->load() != request.generation) ||
         (request.cancel && request.cancel->load());
}

// The crawl's page cache holds the database with room for it to grow, so that the index pages
// a large tree touches stay in memory between batches; other work keeps the usual small cache.
constexpr std::int64_t kUsualCacheKiB = 4096;
constexpr std::int64_t kCrawlCacheLimitKiB = 1 << 20;
// A fresh catalogue's first crawl needs less: its tables grow at their end and are not read
// again, so the pages a batch comes back to are those of the few indexes kept during the walk,
// about a third of the file. A cache the size of the file up to 256 MiB holds them; twice the
// file up to 1 GiB only took memory from the kernel's cache of the log and the file, and at
// 1,000,000 files the commits and their checkpoints then waited on the disk (2-7.6 s of
// commits against 1.6 s).
constexpr std::int64_t kFirstCrawlCacheLimitKiB = 256 * 1024;

Status size_cache_to_database(Connection& db, bool first_crawl) {
  std::int64_t pages = HALVO_TRY(db.query_int("PRAGMA page_count")).value_or(0);
  std::int64_t page_bytes = HALVO_TRY(db.query_int("PRAGMA page_size")).value_or(4096);
  std::int64_t kib = first_crawl ? std::clamp<std::int64_t>(pages * (page_bytes / 1024), kUsualCacheKiB,
                                                            kFirstCrawlCacheLimitKiB)
                                 : std::clamp<std::int64_t>(2 * pages * (page_bytes / 1024), kUsualCacheKiB,
                                                            kCrawlCacheLimitKiB);
  return db.exec_batch(fmt::format("PRAGMA cache_size=-{}", kib).c_str());
}

// While a root is crawled the write-ahead log is copied back into the database only every
// 128 MiB rather than at the connection's usual interval: a crawl's batches touch index pages
// all over the file, and each copy rewrites nearly all of them. The usual interval returns
// after the crawl, with one copy that does not wait for readers.
constexpr std::int64_t kCrawlCheckpointPages = 32768;

// The crawl's own tables (the batch of examined paths, the paths to examine) stay in memory up
// to this much rather than going through a temporary file at SQLite's usual 2 MiB; beyond it
// they still spill to the file, so a vast tree cannot take the memory.
constexpr std::int64_t kUsualTempCacheKiB = 2000;
constexpr std::int64_t kCrawlTempCacheKiB = 65536;

Status prepare_connection_for_crawl(Connection& db) {
  HALVO_TRY_STATUS(db.exec_batch(fmt::format("PRAGMA wal_autocheckpoint={}; PRAGMA temp.cache_size=-{};",
                                             kCrawlCheckpointPages, kCrawlTempCacheKiB)
                                     .c_str()));
  return size_cache_to_database(db, false);
}

void restore_connection_after_crawl(Connection& db, std::int64_t usual_checkpoint_pages) {
  (void)db.exec_batch(fmt::format("PRAGMA cache_size=-{}; PRAGMA temp.cache_size=-{}; PRAGMA wal_autocheckpoint={};",
                                  kUsualCacheKiB, kUsualTempCacheKiB, usual_checkpoint_pages)
                          .c_str());
  // A checkpoint cannot run inside a transaction, so it is skipped if a failed crawl left one
  // open. Errors are ignored because the log can be copied back later.
  if (sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

// Walks one root of one source. Database errors end the crawl; path faults go to `failures`.
Status crawl_root(WriterContext& context, const CrawlRequest& request, std::int64_t source_id, const std::string& root,
                  std::int64_t stamp, FailureList& failures) {
  Connection& db = context.db;
  // Temporary tables outlast a crawl on the same connection, so one left by the previous root is
  // dropped first. UNIQUE stops a path from being queued twice at once, but a path already taken
  // out may be queued again.
  HALVO_TRY_STATUS(db.exec_batch(
      "DROP TABLE IF EXISTS crawl_queue; CREATE TEMP TABLE crawl_queue(id INTEGER PRIMARY KEY,path TEXT NOT NULL UNIQUE);"));
  bool root_is_directory = path_is_directory(root);
  if (root_is_directory) HALVO_TRY_STATUS(db.run("INSERT INTO crawl_queue(path) VALUES(?1)", {root}));
  const char* home = std::getenv("HOME");
  if (home && root == home) {
    // Queued after the home folder and therefore taken before it, since the highest id is popped
    // first. A cloud folder that is configured as a root of its own is not added here.
    for (const char* cloud : {"Library/CloudStorage", "Library/Mobile Documents"}) {
      std::string joined = root + (root.ends_with("/") ? "" : "/") + cloud;
      bool configured = false;
      for (const auto& r : request.configuration.roots) configured |= same_path(r, joined);
      if (path_is_directory(joined) && !configured)
        HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO crawl_queue(path) VALUES(?1)", {joined}));
    }
  }
  sources::ExclusionConfiguration exclusion{request.configuration.roots, request.configuration.excluded_directories,
                                            request.configuration.ignored_patterns};
  // HOME read once for the walk rather than once for every path.
  std::optional<std::string> home_folder;
  if (home && is_valid_utf8(home)) home_folder = home;
  auto batch = HALVO_TRY(CrawlBatch::open(db));
  auto observe_one = [&](const std::string& path, const Observed& observed) {
    return observe_examined(context, source_id, path, stamp, observed);
  };
  auto pop = HALVO_TRY(Statement::prepare(db, "SELECT id,path FROM crawl_queue ORDER BY id DESC LIMIT 1"));
  auto drop = HALVO_TRY(Statement::prepare(db, "DELETE FROM crawl_queue WHERE id=?1"));
  auto queue = HALVO_TRY(Statement::prepare(db, "INSERT OR IGNORE INTO crawl_queue(path) VALUES(?1)"));

  HALVO_TRY_STATUS(prepare_connection_for_crawl(db));
  std::int64_t revision = HALVO_TRY(begin_names_batch(context, request.record_names_events));
  // A fresh catalogue's first crawl builds the indexes only searches read once, at its end.
  bool indexes_deferred = false;
  // Both tables must be empty. Once a first crawl has committed rows, a later crawl finds them and
  // keeps the indexes in place.
  if (request.set_wise &&
      HALVO_TRY(db.query_int("SELECT NOT EXISTS(SELECT 1 FROM objects) AND NOT EXISTS(SELECT 1 FROM locations)"))
              .value_or(0) != 0)
    indexes_deferred = HALVO_TRY(schema::drop_search_indexes(db));
  auto batch_started = std::chrono::steady_clock::now();
  std::size_t counted = 0;
  // The queue is empty for a root that is a file, so the loop below ends at once and the root is
  // recorded here. An error on it ends the crawl rather than going to failures.
  if (!root_is_directory) {
    HALVO_TRY(observe_path(context, source_id, root, stamp));
    HALVO_TRY_STATUS(stamp_event_cursor(context, root, revision));
  }
  // The queue holds every path still to examine, the last queued first, so the walk goes deep
  // first; each is taken out, examined once, and a folder's entries are queued in its place.
  for (;;) {
    auto next = HALVO_TRY(pop.execute({}));
    if (next.empty()) break;
    std::int64_t id = int_of(next[0][0]);
    const std::string path = std::get<std::string>(next[0][1]);  // as the file system names it
    // Taken out before the path is examined. The checks below skip ahead with continue, and a row
    // still in the queue would be popped again without end.
    HALVO_TRY(drop.execute({id}));
    if (superseded(request)) {
      (void)db.exec_batch("ROLLBACK");
      return fail("Index refresh superseded");
    }
    // The queue and the system calls keep the raw bytes, while matching, messages and records use
    // the repaired text, because observe_inside refuses invalid UTF-8.
    const std::string recorded = replace_invalid_utf8(path);
    // An excluded folder is dropped before it is listed, so nothing beneath it is queued through
    // it.
    if (sources::is_excluded(recorded, exclusion, home_folder) || is_catalogue_artifact(request.artifacts, recorded))
      continue;
    // One status per path serves the observation and the descent.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      failures.push(recorded + ": " + error_text(errno));
      continue;
    }
    batch.add(recorded, observed_from(st));
    // The root itself is looked at through a link, as it was queued; below it nothing is.
    bool descend = S_ISDIR(st.st_mode);
    if (same_path(path, root)) {
      struct stat followed {};
      descend = ::stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
    }
    if (descend) {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
      if (!dir) {
        failures.push(recorded + ": " + error_text(errno));
      } else {
        for (;;) {
          // readdir returns null both at the end and on an error, and leaves errno alone at the
          // end. Clearing it before each call is what tells the two apart.
          errno = 0;
          dirent* entry = ::readdir(dir.get());
          if (!entry) {
            if (errno != 0) failures.push(error_text(errno));
            break;
          }
          std::string_view name = entry->d_name;
          if (name == "." || name == "..") continue;
          // Queued as the file system names it, so that it can be examined and entered; only
          // what is recorded has its undecodable bytes replaced.
          HALVO_TRY(queue.execute({path == "/" ? "/" + std::string(name) : path + "/" + std::string(name)}));
        }
      }
    }
    ++counted;
    // A batch ends by count or by time, whichever comes first, so slow folders do not hold the
    // write lock for long. Excluded and unreadable paths are not counted.
    if (counted >= kCrawlBatchPaths || std::chrono::steady_clock::now() - batch_started >= kCrawlBatchTime) {
      HALVO_TRY_STATUS(batch.record(db, source_id, stamp, revision, request.set_wise, observe_one, failures));
      HALVO_TRY_STATUS(commit_names_batch(context, root, revision));
      // No transaction is open at this point, so the pause gives another writer a chance at the
      // lock before the next batch takes it.
      if (context.crawl_cursor) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The file has grown with the batch, so the cache is sized to it again.
      HALVO_TRY_STATUS(size_cache_to_database(db, indexes_deferred));
      revision = HALVO_TRY(begin_names_batch(context, request.record_names_events));
      batch_started = std::chrono::steady_clock::now();
      counted = 0;
    }
  }
  // Records the last, partly filled batch. It must come before the sweep, which would otherwise
  // take these paths for absent, and before the failure count is read.
  HALVO_TRY_STATUS(batch.record(db, source_id, stamp, revision, request.set_wise, observe_one, failures));
  // Those deferred above, or any an earlier first crawl cut short left missing.
  HALVO_TRY_STATUS(schema::build_search_indexes(db));
  std::string trimmed = trim_trailing_slashes(root);
  // One failure prevents the sweep, because everything under an unreadable folder would keep its
  // old generation and look deleted. The bound also spares rows that an event touched after the
  // crawl's starting cursor.
  if (failures.count() == 0) {
    std::int64_t bound = context.crawl_cursor.value_or(kNoBound);
    // "0" is the character after "/", so the range from "/a/" up to "/a0" holds exactly the paths
    // beneath "/a": "/a/b" is inside, "/ab" and "/a.txt" are not. The root "/" needs no range,
    // since its source's rows all lie under it.
    if (trimmed == "/")
      HALVO_TRY_STATUS(db.run("UPDATE locations SET active=0 WHERE source_id=?1 AND generation!=?2 AND event_cursor<=?3",
                              {source_id, stamp, bound}));
    else
      HALVO_TRY_STATUS(db.run(
          "UPDATE locations SET active=0 WHERE source_id=?1 AND generation!=?2 AND event_cursor<=?4 AND (path=?3 OR "
          "(path>=?3||'/' AND path<?3||'0'))",
          {source_id, stamp, trimmed, bound}));
    // The places now absent take the batch's revision too, so a reader following event cursors
    // also learns of removals.
    if (revision != 0)
      HALVO_TRY_STATUS(db.run(
          "UPDATE locations SET event_cursor=?1 WHERE source_id=?2 AND active=0 AND generation!=?3 AND (?4='' OR path=?4 "
          "OR(path>=?4||'/' AND path<?4||'0'))",
          {revision, source_id, stamp, trimmed == "/" ? std::string() : trimmed}));
  }
  // Finds live objects of this source with no active place left. Their paths are examined once
  // more, and only ENOENT retires the object; a path that exists or cannot be read leaves it
  // alone.
  auto orphans = HALVO_TRY(db.query(
      "SELECT l.object_id,l.path FROM locations l JOIN objects o ON o.id=l.object_id WHERE l.source_id=?1 AND "
      "l.active=0 AND o.deleted=0 AND NOT EXISTS(SELECT 1 FROM locations a WHERE a.object_id=o.id AND a.active=1)",
      {source_id}));
  for (auto& row : orphans) {
    struct stat st {};
    if (::lstat(std::get<std::string>(row[1]).c_str(), &st) != 0 && errno == ENOENT)
      HALVO_TRY_STATUS(db.run("UPDATE objects SET deleted=1 WHERE id=?1", {row[0]}));
  }
  // A NULL clears the error of an earlier crawl once this one finishes without failures.
  SqlValue summary = failures.count() == 0 ? SqlValue{} : SqlValue{failures.summary()};
  HALVO_TRY_STATUS(db.run("UPDATE source_state SET generation=?1,last_error=?2 WHERE id=?3",
                          {static_cast<std::int64_t>(request.generation), summary, source_id}));
  return commit_names_batch(context, root, revision);
}

}  // namespace

Result<std::optional<std::string>> crawl_sources_reporting(WriterContext& context, CrawlRequest request) {
  request.report_failures = true;
  return crawl_sources(context, request);
}

Result<std::optional<std::string>> crawl_sources(WriterContext& context, const CrawlRequest& request) {
  // Waits for headroom before anything is read or written, and gives up with an error if a newer
  // generation starts meanwhile.
  throttle::HeadroomWait wait{.stop_test = [&]() -> Status {
                                if (request.current_generation &&
                                    request.current_generation->load() != request.generation)
                                  return fail("Background indexing superseded");
                                return {};
                              },
                              .sample = request.sample};
  HALVO_TRY_STATUS(throttle::wait_for_headroom(wait));
  Connection& db = context.db;
  // The connection's own interval, which the crawl's longer one gives way to again.
  std::int64_t usual_checkpoint_pages = HALVO_TRY(db.query_int("PRAGMA wal_autocheckpoint")).value_or(1000);
  auto sources = HALVO_TRY(db.query("SELECT id,root FROM source_state WHERE enabled=1 AND names_enabled=1"));
  // One stamp serves all the roots of the call, so where two overlap, the second sweep does not
  // clear what the first walk has just recorded.
  std::int64_t stamp = crawl_stamp();
  FailureList crawl_failures;
  sources::ExclusionConfiguration exclusion{request.configuration.roots, request.configuration.excluded_directories,
                                            request.configuration.ignored_patterns};
  for (const auto& root : request.roots) {
    std::optional<std::int64_t> source;
    std::size_t longest = 0;
    for (auto& row : sources) {
      const std::string& source_root = std::get<std::string>(row[1]);
      if (!path_within(root, source_root)) continue;
      // The longest source root that contains this root wins: with sources "/data" and
      // "/data/work", the root "/data/work/x" goes to the second. Of two equally long, the later
      // row is taken.
      if (!source || source_root.size() >= longest) {
        source = int_of(row[0]);
        longest = source_root.size();
      }
    }
    if (!source) continue;
    if (sources::is_excluded(root, exclusion) || is_catalogue_artifact(request.artifacts, root)) continue;
    struct stat st {};
    // A link whose target is missing still passes through lstat. Only a root that neither call can
    // reach disables its source, and the remaining roots go on.
    if (::stat(root.c_str(), &st) != 0 && ::lstat(root.c_str(), &st) != 0) {
      std::string text = "Search folder unavailable: " + root;
      HALVO_TRY_STATUS(db.run("UPDATE source_state SET enabled=0,last_error=?1 WHERE id=?2", {text, *source}));
      crawl_failures.push(text);
      continue;
    }
    // Kept apart for each root, so a failure under one does not stop the sweep of the next.
    FailureList failures;
    Status crawled = crawl_root(context, request, *source, root, stamp, failures);
    // A first crawl cut short builds the search indexes it had deferred now.
    if (!crawled && sqlite3_get_autocommit(db.handle())) (void)schema::build_search_indexes(db);
    // Runs for a failed crawl too, and so comes before the status is passed on; otherwise the
    // connection would keep the crawl's large cache and long checkpoint interval.
    restore_connection_after_crawl(db, usual_checkpoint_pages);
    HALVO_TRY_STATUS(crawled);
    crawl_failures.absorb(failures);
  }
  // Without report_failures, the path faults are found only in each source's last_error and the
  // call still succeeds.
  if (request.report_failures && crawl_failures.count() != 0) return std::optional<std::string>{crawl_failures.summary()};
  return std::optional<std::string>{};
}

}  // namespace service
}  // namespace halvo::catalogue

namespace halvo::catalogue {

// A null pointer means that the query cannot be cancelled.
Status interrupted_error(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
  return {};
}

namespace content {

Status deactivate_subtree(Connection& db, const std::string& folder) {
  // The base path, not the folder as given: with a trailing "/" the folder itself would
  // otherwise stay present.
  std::string base = folder;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // For "/a/" this gives "/a/" and "/a0", with "/a" as the exact path. For "/" the base is empty
  // and the range runs from "/" to "0", which takes in all absolute paths, while the exact path
  // stays "/".
  std::string lower = base + "/", upper = base + "0";
  std::string exact = base.empty() ? folder : base;
  // Opens its own transaction, so it must not be called inside another: SQLite refuses a nested
  // BEGIN.
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  auto work = [&]() -> Status {
    HALVO_TRY_STATUS(db.run("UPDATE locations SET active=0 WHERE path=?1 OR (path>=?2 AND path<?3)", {exact, lower, upper}));
    // Runs after the places are cleared, so NOT EXISTS sees their new state. An object with
    // another active place outside the folder stays live.
    HALVO_TRY_STATUS(db.run(
        "UPDATE objects SET deleted=1 WHERE deleted=0 AND id IN(SELECT object_id FROM locations WHERE path=?1 OR "
        "(path>=?2 AND path<?3)) AND NOT EXISTS(SELECT 1 FROM locations l WHERE l.object_id=objects.id AND "
        "l.active=1)",
        {exact, lower, upper}));
    return db.exec_batch("COMMIT");
  };
  Status done = work();
  // Some SQLite errors have already rolled the transaction back, so the rollback is sent only
  // while one is open.
  if (!done && !sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
  return done;
}

}  // namespace content

namespace service {

// Sorts each pending path by what the disk shows now, crawls the present folders, then writes the
// rest in one transaction. Paths that are excluded, not valid UTF-8 or outside the known sources
// are dropped without a word; those whose status cannot be read are reported in skipped.
Result<ObservationOutcome> apply_observations(WriterContext& context, const Configuration& configuration,
                                              const std::vector<std::string>& pending, std::uint64_t generation,
                                              const std::atomic<std::uint64_t>& current_generation,
                                              const std::function<throttle::IndexingPressure()>& sample) {
  Connection& db = context.db;
  auto sources = HALVO_TRY(db.query("SELECT id,root FROM source_state WHERE names_enabled=1"));
  sources::ExclusionConfiguration exclusion{configuration.roots, configuration.excluded_directories,
                                            configuration.ignored_patterns};
  struct Entry {
    std::string path;
    std::int64_t source;
    bool present;
  };
  std::vector<std::pair<std::string, std::int64_t>> folders, vanished;
  std::vector<Entry> observations;
  ObservationOutcome outcome;
  // Each root resolved once per batch, not once per pending path.
  std::vector<std::pair<std::string, std::string>> resolved_roots;
  for (const auto& root : configuration.roots) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(root, error);
    if (!error) resolved_roots.emplace_back(root, canonical.string());
  }
  for (std::string path : pending) {
    for (const auto& [root, canonical] : resolved_roots) {
      if (path_within(path, canonical)) {
        // Turns a resolved path back into the configured spelling under which it is recorded. With
        // the root "/tmp" resolved to "/private/tmp", the path "/private/tmp/x" leaves "/x" and
        // becomes "/tmp/x".
        std::string rest = path.substr(trim_trailing_slashes(canonical).size());
        path = trim_trailing_slashes(root) + rest;
        break;
      }
    }
    if (!is_valid_utf8(path) || sources::is_excluded(path, exclusion)) continue;
    std::optional<std::int64_t> source;
    std::size_t longest = 0;
    for (auto& row : sources) {
      const std::string& root = std::get<std::string>(row[1]);
      if (path_within(path, root) && (!source || root.size() >= longest)) {
        source = int_of(row[0]);
        longest = root.size();
      }
    }
    if (!source) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode))
        folders.emplace_back(path, *source);
      else
        observations.push_back({path, *source, true});
      continue;
    }
    int error = errno;
    // Only these two errors mean that the path is gone. Any other leaves its state unknown, so it
    // must not be marked absent.
    if (error != ENOENT && error != ENOTDIR) {
      // One unreadable path leaves the batch; the others still go through.
      outcome.skipped.push_back(path + ": " + error_text(error));
      continue;
    }
    // The disk can no longer say what a missing path was, so the catalogue is asked. A known
    // folder takes its whole subtree with it; a file or an unknown path is handled alone.
    auto known = HALVO_TRY(db.query(
        "SELECT o.is_directory FROM locations l JOIN objects o ON o.id=l.object_id WHERE l.path=?1", {path}));
    if (!known.empty() && int_of(known[0][0]) != 0)
      vanished.emplace_back(path, *source);
    else
      observations.push_back({path, *source, false});
  }

  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [](auto& a, auto& b) { return a.first == b.first; }),
                folders.end());
  std::vector<std::string> folder_paths;
  for (auto& f : folders) folder_paths.push_back(f.first);
  std::vector<std::string> outermost;
  // A folder inside another listed one is covered by that crawl, so with "/a" and "/a/b" only "/a"
  // is walked.
  for (auto& f : folder_paths)
    if (sources::is_outermost_root(folder_paths, f)) outermost.push_back(f);
  if (!outermost.empty()) {
    CrawlRequest request{.configuration = configuration,
                         .roots = outermost,
                         .generation = generation,
                         .current_generation = &current_generation,
                         .record_names_events = true,
                         .sample = sample};
    // Finishes before the transaction below opens, because the crawl begins and commits batches of
    // its own on this connection.
    HALVO_TRY_STATUS(crawl_sources(context, request));
  }
  std::vector<std::string> changed = outermost;

  HALVO_TRY_STATUS(db.exec_batch("BEGIN IMMEDIATE"));
  auto batch = [&]() -> Status {
    // One revision covers all the changes below. It is newer than those of the crawl's batches, so
    // the crawled folders are stamped again with it and the whole call shares one cursor.
    HALVO_TRY_STATUS(db.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-event'"));
    std::int64_t cursor =
        HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-event'")).value_or(0);
    std::int64_t stamp = crawl_stamp();
    for (const auto& folder : outermost) {
      HALVO_TRY_STATUS(db.run("UPDATE locations SET event_cursor=?1 WHERE path=?2 OR(path>=?2||'/' AND path<?2||'0')",
                              {cursor, folder}));
      HALVO_TRY_STATUS(record_names_replay(context, folder, cursor));
    }
    std::sort(observations.begin(), observations.end(), [](auto& a, auto& b) { return a.path < b.path; });
    for (const auto& o : observations) {
      // Checked for each path. The error leaves through the rollback below, so nothing from this
      // transaction stays, though the folders crawled before it remain recorded.
      if (current_generation.load() != generation) return fail("Index refresh superseded");
      if (o.present) {
        HALVO_TRY(observe_path(context, o.source, o.path, stamp));
      } else {
        HALVO_TRY_STATUS(db.run("UPDATE locations SET active=0 WHERE path=?1", {o.path}));
        // The place was cleared just above, so the object is retired only if no other active
        // place, such as a second hard link, remains.
        HALVO_TRY_STATUS(db.run(
            "UPDATE objects SET deleted=1 WHERE id=(SELECT object_id FROM locations WHERE path=?1) AND NOT EXISTS(SELECT "
            "1 FROM locations a WHERE a.object_id=objects.id AND a.active=1)",
            {o.path}));
      }
      HALVO_TRY_STATUS(record_names_replay(context, o.path, cursor));
      changed.push_back(o.path);
    }
    for (const auto& [folder, source] : vanished) {
      // Clears the folder and everything beneath it without visiting each path, but only the rows
      // owned by this source.
      HALVO_TRY_STATUS(db.run(
          "UPDATE locations SET active=0,event_cursor=?1 WHERE source_id=?2 AND (path=?3 OR(path>=?3||'/' AND "
          "path<?3||'0'))",
          {cursor, source, folder}));
      // The folder's objects that kept no present place are retired, as for a gone file.
      HALVO_TRY_STATUS(db.run(
          "UPDATE objects SET deleted=1 WHERE deleted=0 AND id IN(SELECT object_id FROM locations WHERE source_id=?1 AND "
          "(path=?2 OR(path>=?2||'/' AND path<?2||'0'))) AND NOT EXISTS(SELECT 1 FROM locations a WHERE "
          "a.object_id=objects.id AND a.active=1)",
          {source, folder}));
      HALVO_TRY_STATUS(record_names_replay(context, folder, cursor));
      changed.push_back(folder);
    }
    // Committing inside the lambda sends a failed COMMIT down the same rollback path as any other
    // error.
    return db.exec_batch("COMMIT");
  };
  Status done = batch();
  if (!done) {
    if (!sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
    return fail(done.error());
  }
  // A path may have been pending more than once, so the list is sorted and each path is reported
  // once.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  outcome.changed = std::move(changed);
  return outcome;
}

}  // namespace service
}  // namespace halvo::catalogue
