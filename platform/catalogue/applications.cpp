// The application stage of the writer: one transaction that makes the catalogue's application
// objects, locations, aliases and facets equal to the published list, then the applications
// snapshot that filename search reads beside the main one.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/utf8.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/writer.h"

namespace halvo::catalogue::service {
namespace {

// Tells a stage overtaken by a newer generation from a failed one: the caller rolls both back, but
// reports no error for this one.
struct Superseded {};
using StageResult = std::variant<std::monostate, Superseded>;

// "/opt/apps/Notes.app" gives "Notes.app". A path ending in a slash, or a last component that is
// not valid UTF-8, gives an empty string.
std::string final_component_text(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return is_valid_utf8(last) ? last : std::string();
}

// Steps 4 to 6 inside the open transaction: the source, each application, the retirements.
Result<StageResult> write_applications(PublicationContext& p, const Publication& publication) {
  Connection& db = p.context.db;
  // The upsert keeps the row's id when the source already exists, so claims stored under that id
  // stay valid.
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO source_state(root,enabled) VALUES('halvo://apps',1) ON CONFLICT(root) DO UPDATE SET enabled=1"));
  auto source = HALVO_TRY(db.query_int("SELECT id FROM source_state WHERE root='halvo://apps'"));
  if (!source) return fail("Installed applications source is missing");
  std::int64_t a = *source;
  // Start of a mark and sweep: aliases all go inactive here, the loop turns the listed ones on
  // again, and the two statements after the loop retire what stayed inactive.
  HALVO_TRY_STATUS(db.run("UPDATE app_aliases SET active=0"));
  // Must run before the claims are deleted, because it finds this source's paths through them. A
  // path that another enabled source also claims stays active.
  HALVO_TRY_STATUS(db.run(
      "UPDATE locations SET active=0 WHERE path IN(SELECT path FROM location_sources WHERE source_id=?1) AND NOT "
      "EXISTS(SELECT 1 FROM location_sources ls JOIN source_state s ON s.id=ls.source_id WHERE ls.path=locations.path "
      "AND ls.source_id!=?1 AND s.enabled=1)",
      {a}));
  HALVO_TRY_STATUS(db.run("DELETE FROM location_sources WHERE source_id=?1", {a}));

  for (const auto& app : publication.applications) {
    // An early way out of a long list, read without the publication lock. The check that decides
    // is the one made under that lock before COMMIT.
    if (p.applications_generation.load() != publication.generation) return StageResult{Superseded{}};
    // One bad entry fails the whole list, and the caller's rollback then restores the aliases and
    // locations switched off above.
    if (app.id.empty() || app.path.empty() || app.path.front() != '/' || app.name.empty())
      return fail("Invalid native app metadata");
    // Inactive aliases are found too, so an application that comes back gets its former object
    // again.
    auto alias = HALVO_TRY(db.query_int("SELECT object_id FROM app_aliases WHERE native_id=?1", {app.id}));
    std::optional<std::int64_t> file;
    struct stat st {};
    if (::lstat(app.path.c_str(), &st) != 0) {
      int error = errno;
      // A missing file is accepted only for an id that does not begin with '/'. With a path-like
      // id, or with an error other than ENOENT, the stage fails.
      if (error != ENOENT || app.id.front() == '/')
        return fail("Application identity unavailable: " + std::string(std::strerror(error)));
    } else {
      file = HALVO_TRY(observe_path(p.context, a, app.path, 1));
    }
    // The object is chosen in this order: the one the alias names, then an "app-native:" object
    // matching the file's identity, then the file's own object, and a new row when there is
    // neither alias nor file.
    std::int64_t object = 0;
    if (alias) {
      object = *alias;
    } else if (file) {
      auto identity = HALVO_TRY(db.query("SELECT native_identity FROM objects WHERE id=?1", {*file}));
      std::optional<std::int64_t> legacy;
      // For a file whose native_identity is "x" this looks for "app-native:x". Ordering by
      // deleted, then id, prefers a live row and then the oldest id.
      if (!identity.empty() && std::holds_alternative<std::string>(identity[0][0]))
        legacy = HALVO_TRY(db.query_int("SELECT id FROM objects WHERE native_identity=?1 ORDER BY deleted,id LIMIT 1",
                                        {"app-native:" + std::get<std::string>(identity[0][0])}));
      object = legacy.value_or(*file);
    } else {
      HALVO_TRY_STATUS(db.run(
          "INSERT INTO objects(source_id,native_identity,name,is_directory,modified_at,revision) "
          "VALUES(?1,?2,?3,0,0,'app')",
          {a, "app:" + app.id, app.name}));
      // Has to follow the INSERT directly: another insert on this connection would change the
      // rowid it returns.
      object = sqlite3_last_insert_rowid(db.handle());
    }
    // The file was observed as a different object, so that object is merged into the chosen one.
    // With an alias on object 7 and the file seen as 12, what hangs on 12 moves to 7 and 12 is
    // retired.
    if (file && *file != object) {
      std::int64_t f = *file;
      // Called while the locations still belong to the old object; the next statement moves them.
      HALVO_TRY_STATUS(record_dirty_locations(db, f, "", object));
      HALVO_TRY_STATUS(db.run("UPDATE locations SET object_id=?1 WHERE object_id=?2", {object, f}));
      HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO facets SELECT ?1,facet FROM facets WHERE object_id=?2", {object, f}));
      HALVO_TRY_STATUS(
          db.run("INSERT OR IGNORE INTO object_tags SELECT ?1,tag_id FROM object_tags WHERE object_id=?2", {object, f}));
      // Rewrites whichever end names the old object, so 12→9 becomes 7→9. IGNORE skips links the
      // kept object already has, and the originals are deleted afterwards.
      HALVO_TRY_STATUS(db.run(
          "INSERT OR IGNORE INTO relationships SELECT CASE WHEN source_object=?2 THEN ?1 ELSE source_object END,CASE "
          "WHEN target_object=?2 THEN ?1 ELSE target_object END,kind,provenance FROM relationships WHERE "
          "source_object=?2 OR target_object=?2",
          {object, f}));
      HALVO_TRY_STATUS(db.run("DELETE FROM relationships WHERE source_object=?1 OR target_object=?1", {f}));
      HALVO_TRY_STATUS(db.run(
          "INSERT OR IGNORE INTO metadata_errors SELECT ?1,domain,message FROM metadata_errors WHERE object_id=?2",
          {object, f}));
      HALVO_TRY_STATUS(relink_source_links(db, f, object));
      HALVO_TRY_STATUS(db.run("UPDATE app_aliases SET object_id=?1 WHERE object_id=?2", {object, f}));
      // The identity has to be copied before the old row is retired, or the kept object would
      // inherit the "retired-app:" text.
      HALVO_TRY_STATUS(db.run(
          "UPDATE objects SET(native_identity,is_directory,modified_at,revision)=(SELECT "
          "native_identity,is_directory,modified_at,revision FROM objects WHERE id=?2) WHERE id=?1",
          {object, f}));
      // Object 12 with identity "x" ends up as "retired-app:12:x", which leaves "x" to the kept
      // object.
      HALVO_TRY_STATUS(db.run(
          "UPDATE objects SET deleted=1,native_identity='retired-app:'||id||':'||native_identity WHERE id=?1", {f}));
    }
    // The WHERE clause avoids a write when nothing differs; IS NOT also compares correctly when
    // the stored name is NULL.
    HALVO_TRY_STATUS(db.run("UPDATE objects SET name=?1,deleted=0 WHERE id=?2 AND(name IS NOT ?1 OR deleted!=0)",
                            {app.name, object}));
    std::string display = final_component_text(app.path);
    // If the path already has a row, its source_id is kept while that source is enabled with names
    // enabled; otherwise the row passes to the applications source.
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO locations(object_id,path,active,generation,source_id,display_name,natural_key) "
        "VALUES(?1,?2,1,1,?3,?4,?5) ON CONFLICT(path) DO UPDATE SET object_id=excluded.object_id,active=1,source_id="
        "CASE WHEN EXISTS(SELECT 1 FROM source_state s WHERE s.id=locations.source_id AND s.names_enabled=1 AND "
        "s.enabled=1) THEN locations.source_id ELSE excluded.source_id END,display_name=excluded.display_name,"
        "natural_key=excluded.natural_key",
        {object, app.path, a, display, natural_key(display)}));
    // This claim is what the next publication's sweep uses to find the path again.
    HALVO_TRY_STATUS(
        db.run("INSERT OR IGNORE INTO location_sources(path,source_id) VALUES(?1,?2)", {app.path, a}));
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO app_aliases(native_id,object_id,display_name,active) VALUES(?1,?2,?3,1) ON CONFLICT(native_id) "
        "DO UPDATE SET object_id=excluded.object_id,display_name=excluded.display_name,active=1",
        {app.id, object, app.name}));
    HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO facets(object_id,facet) VALUES(?1,'app')", {object}));
  }
  // An object with several aliases keeps the facet as long as one of them is active.
  HALVO_TRY_STATUS(db.run(
      "DELETE FROM facets WHERE facet='app' AND object_id IN(SELECT object_id FROM app_aliases) AND NOT EXISTS(SELECT "
      "1 FROM app_aliases a WHERE a.object_id=facets.object_id AND a.active=1)"));
  // An object that still has an active location, for instance through another source, is not
  // marked deleted.
  HALVO_TRY_STATUS(db.run(
      "UPDATE objects SET deleted=1 WHERE id IN(SELECT object_id FROM app_aliases WHERE active=0) AND NOT "
      "EXISTS(SELECT 1 FROM locations l WHERE l.object_id=objects.id AND l.active=1)"));
  return StageResult{};
}

// SQLite can end a transaction by itself on some errors, and a ROLLBACK outside one would fail,
// hence the autocommit test.
void roll_back(Connection& db) {
  if (!sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
}

}  // namespace

// Returns the publication itself, with a new due time, when the database was locked and it must be
// tried again. In the other cases, failures included, it returns nothing and the outcome is left
// in the shared state.
std::optional<Publication> publish_applications(PublicationContext& p, Publication publication) {
  Connection& db = p.context.db;
  std::optional<Publication> again;
  // Reads `again` when called, so it has to run after the retry decision. It takes the shared lock
  // itself and must not be called with that lock held.
  auto finish = [&] {
    std::unique_lock lock(p.shared.lock);
    p.shared.apps_pending = again.has_value();
  };
  // A failure that is still current is shown; a superseded one is not.
  auto report = [&](const std::string& text) {
    // The publication lock is taken before the shared lock, in the same order as in the commit
    // block below; reversing it in one place could deadlock.
    std::lock_guard publication_lock(p.publication_lock);
    if (p.applications_generation.load() != publication.generation) return;
    std::unique_lock lock(p.shared.lock);
    p.shared.apps_error = text;
    ++p.shared.epoch;
  };
  if (p.applications_generation.load() != publication.generation) {
    finish();
    return again;
  }
  std::vector<std::string> desktop_paths;
  for (const auto& app : publication.applications) desktop_paths.push_back(app.path);

  // IMMEDIATE asks for the write lock at once, so contention shows up here, before any work is
  // done, and not halfway through the list.
  if (Status begun = db.exec_batch("BEGIN IMMEDIATE"); !begun) {
    if (is_lock_contention(begun.error().message)) {
      publication.due = std::chrono::steady_clock::now() + kBusyRetry;
      again = std::move(publication);
    } else {
      report(begun.error().message);
    }
    finish();
    return again;
  }
  auto written = write_applications(p, publication);
  if (!written) {
    roll_back(db);
    report(written.error().message);
    finish();
    return again;
  }
  if (std::holds_alternative<Superseded>(*written)) {
    roll_back(db);
    finish();
    return again;
  }
  {
    // Held from the last generation check until the snapshot is in place, so code that takes this
    // lock to change the generation cannot slip in between.
    std::lock_guard publication_lock(p.publication_lock);
    if (p.applications_generation.load() != publication.generation) {
      roll_back(db);
    } else if (Status committed = db.exec_batch("COMMIT"); !committed) {
      // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
      // connection fail.
      roll_back(db);
      std::unique_lock lock(p.shared.lock);
      p.shared.apps_error = committed.error().message;
      ++p.shared.epoch;
    } else {
      auto source = db.query_int("SELECT id FROM source_state WHERE root='halvo://apps'");
      // Built after COMMIT, so it follows the stored data. If building fails, the database keeps
      // the new list while the previous snapshot stays in use next to the error text.
      auto snapshot = build_overlay(p.context, p.apps_path, p.configuration_generation, desktop_paths);
      std::unique_lock lock(p.shared.lock);
      if (!snapshot || !source || !*source) {
        p.shared.apps_error = !snapshot ? snapshot.error().message
                                        : (!source ? source.error().message : "Installed applications source is missing");
      } else {
        p.shared.enabled_source_ids.insert(**source);
        p.shared.apps_snapshot = std::make_shared<const snapshot::NamesSnapshot>(std::move(*snapshot));
        p.shared.apps_source_id = **source;
        p.shared.apps_error.reset();
      }
      // The epoch moves on failure as well as on success, since either one changes what the shared
      // state shows.
      ++p.shared.epoch;
    }
  }
  finish();
  return again;
}

}  // namespace halvo::catalogue::service
