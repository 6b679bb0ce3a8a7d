/*
 * Reports and changes the source side of a catalogue service: which folders are indexed, under
 * which policy, and whether indexing has caught up. A new configuration is validated, watched,
 * committed to the database, and only then copied into the in-memory service, the content queue,
 * the live reader and the catalogue writer. That order lets a failure up to the commit fall back
 * to the previous watch and leave the previous configuration in force. The service lock is taken
 * first, then the commit lock or the queue mutex, and code holding the queue mutex never asks for
 * the service lock. Watch callbacks run outside this path and feed the same queue and change
 * signal.
 */
#include "platform/catalogue_query/service.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/catalogue/sources.h"
#include "platform/catalogue_query/internal.h"

namespace halvo::catalogue::sources {
namespace {

// These strings are stored in content_scopes.kind. A value outside the enum gives an empty string,
// which makes update_source_configuration refuse the whole change.
const char* kind_name(records::SourceKind kind) {
  switch (kind) {
    case records::SourceKind::note: return "note";
    case records::SourceKind::snippet: return "snippet";
    case records::SourceKind::document: return "document";
    case records::SourceKind::journal: return "journal";
  }
  return "";
}

// A database without the row counts as revision 1, the same value applied_revision starts with, so
// a first save that expects revision 1 is accepted.
Result<std::uint64_t> stored_revision(Connection& db) {
  auto value = HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='source-configuration'"));
  return static_cast<std::uint64_t>(value.value_or(1));
}

std::string stale_revision(std::uint64_t stored) {
  return fmt::format("Source configuration changed; reload before saving (current revision {})", stored);
}

void add_once(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// Starts the new watch before stopping the old one, so a failed start returns early with the old
// watch still running. Without with_folders just the database's companion files are watched.
// Callers hold the service lock because service.watch is replaced here.
Status start_watch(SourceService& service, const records::SourceConfiguration& configuration, bool with_folders) {
  std::vector<std::string> folders;
  if (with_folders) {
    for (const auto& r : configuration.file_roots) folders.push_back(r.string());
    for (const auto& r : configuration.content_roots) folders.push_back(r.path.string());
  }
  // A folder may be both a names root and a content root; sorting brings the two entries together
  // so that unique drops one.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  const std::string& db = service.database.path;
  std::vector<std::string> companions{db, db + "-wal", db + "-shm", names_path_for(db), apps_path_for(db)};
  // The callback owns copies of the shared pointers and functions, so a later change to
  // service.on_change or service.request_content has no effect until the watch is restarted. The
  // queue is the exception: it is a plain pointer into the service and must outlive the watch,
  // which the member order in SourceService provides by destroying watch first.
  auto observations = service.observations;
  auto wake = service.wake;
  content::ContentQueue* queue = &service.queue;
  auto changes = service.changes;
  auto on_change = service.on_change;
  auto request_content = service.request_content;
  auto callback = [observations, wake, queue, changes, on_change, request_content](source_watch::SourceChanges batch) {
    queue_observations(*observations, *wake, batch.paths, batch.overflow);
    // A batch with neither paths nor overflow queues no content work, but still bumps the change
    // signal below. An overflow means the paths are incomplete, so it is passed on as a request
    // for everything.
    if (!batch.paths.empty() || batch.overflow) {
      (void)content::request_refresh(*queue, {batch.paths, batch.overflow});
      if (request_content) request_content(batch.paths, batch.overflow);
    }
    changes->bump();
    on_change();
  };
  // The watch follows the content folders as much as the names roots: both are its roots.
  Configuration watched = writer_configuration(configuration);
  for (const auto& r : configuration.content_roots) watched.roots.push_back(r.path.string());
  auto watch = HALVO_TRY(source_watch::start_source_watch(folders, companions, std::move(watched), callback));
  if (service.watch) service.watch->stop();
  service.watch = std::move(watch);
  return {};
}

}  // namespace

// Content roots stay apart from the names roots here. start_watch appends them to roots in its own
// copy, so the configuration handed to the catalogue writer is not widened.
Configuration writer_configuration(const records::SourceConfiguration& configuration) {
  Configuration out;
  for (const auto& r : configuration.file_roots) out.roots.push_back(r.string());
  out.ignored_patterns = configuration.ignored_patterns;
  for (const auto& d : configuration.excluded_directories) out.excluded_directories.push_back(d.string());
  for (const auto& r : configuration.content_roots) out.content_roots.push_back(r.path.string());
  return out;
}

Result<SourceStatusList> source_status(SourceService& service) {
  // The count takes distinct objects, so a file with two active paths under one source counts
  // once. Column order matters: the loop below reads the cells by index, with last_error at 5 and
  // the count at 6.
  auto rows = HALVO_TRY(service.database.connection.query(
      "SELECT s.id,s.root,s.names_enabled,s.content_enabled,s.enabled,s.last_error,(SELECT count(DISTINCT l.object_id) "
      "FROM locations l JOIN location_sources ls ON ls.path=l.path JOIN objects o ON o.id=l.object_id WHERE "
      "ls.source_id=s.id AND l.active=1 AND o.deleted=0) FROM source_state s WHERE s.names_enabled=1 OR "
      "s.content_enabled=1 ORDER BY s.root"));
  SourceStatusList out;
  for (const auto& r : rows) {
    SourceStatusRow row{detail::value_int(r[0]),        detail::value_text(r[1]), detail::value_int(r[2]) != 0,
                        detail::value_int(r[3]) != 0,   detail::value_int(r[4]) != 0, std::nullopt,
                        static_cast<std::uint64_t>(detail::value_int(r[6]))};
    if (!std::holds_alternative<std::monostate>(r[5])) row.last_error = detail::value_text(r[5]);
    out.rows.push_back(std::move(row));
  }
  out.configuration = service.configuration;
  out.revision = service.applied_revision;
  return out;
}

// The kind decides which sources count. Notes and snippets need a source with content enabled and
// a ready, enabled content revision; for other kinds a names source or the applications root is
// enough. A note whose content is not yet ready is therefore left out.
Result<std::uint64_t> count_content_kind(SourceService& service, const std::string& kind) {
  auto n = HALVO_TRY(service.database.connection.query_int(
      "SELECT count(DISTINCT o.id) FROM objects o JOIN facets f ON f.object_id=o.id WHERE f.facet=?1 AND o.deleted=0 "
      "AND EXISTS(SELECT 1 FROM locations l JOIN location_sources ls ON ls.path=l.path JOIN source_state s ON "
      "s.id=ls.source_id WHERE l.object_id=o.id AND l.active=1 AND s.enabled=1 AND CASE WHEN ?1 IN('note','snippet') "
      "THEN s.content_enabled=1 ELSE s.names_enabled=1 OR s.root='halvo://apps' END) AND (?1 NOT IN('note','snippet') "
      "OR EXISTS(SELECT 1 FROM content_revisions cr WHERE cr.object_id=o.id AND cr.status='ready' AND cr.enabled=1))",
      {kind}));
  return static_cast<std::uint64_t>(n.value_or(0));
}

// Takes the service lock itself, so the caller must not hold it. The queue mutex is released
// before that lock is requested, because update_source_configuration takes the two in the opposite
// order and holding both here could deadlock.
Result<CatalogueStatus> catalogue_status(SourceService& service, const NameIndexInputs& names) {
  NameIndexStatus name_status;
  if (service.catalogue) name_status = HALVO_TRY(name_index_status(*service.catalogue, names));
  CatalogueStatus out;
  {
    std::lock_guard lock(service.queue.mutex);
    out.errors = service.queue.errors;
    if (name_status.error) add_once(out.errors, *name_status.error);
    // Where a content indexing thread takes the requests, its own state says whether it caught
    // up (the owner adds it); the queue's counters are then never completed.
    const bool queued = !service.request_content && service.queue.completed != service.queue.requested;
    out.indexing = name_status.busy || service.queue.busy || queued;
  }
  std::lock_guard lock(service.lock);
  if (service.watch)
    if (auto failure = service.watch->failure()) add_once(out.errors, *failure);
  // At most 32 source errors are read, and add_once merges equal texts, so ten roots failing with
  // the same message add one line.
  auto rows = HALVO_TRY(service.database.connection.query(
      "SELECT last_error FROM source_state WHERE (names_enabled=1 OR content_enabled=1) AND last_error IS NOT NULL "
      "ORDER BY root LIMIT 32"));
  for (const auto& r : rows) add_once(out.errors, detail::value_text(r[0]));
  out.changes = service.changes->load();
  return out;
}

Status restart_source_watch(SourceService& service, bool with_folders) {
  return start_watch(service, service.configuration, with_folders);
}

// Validation runs before any lock, and everything compared or stored afterwards is the normalised
// form. The function takes the service lock itself, so it must not be called with that lock held.
Result<SourceStatusList> update_source_configuration(SourceService& service,
                                                     const records::SourceConfiguration& requested,
                                                     std::optional<std::uint64_t> expected) {
  records::SourceConfiguration configuration = HALVO_TRY(validate_configuration(requested));
  bool installed;
  {
    std::lock_guard lock(service.queue.mutex);
    installed = service.queue.installed;
  }
  std::lock_guard lock(service.lock);
  Connection& db = service.database.connection;
  std::uint64_t stored = HALVO_TRY(stored_revision(db));
  // The expected revision must match both memory and the database. With 4 applied here and 5
  // stored by another writer, a caller expecting 4 is refused and told that 5 is current. Without
  // an expected revision the check is skipped.
  if (expected && (*expected != service.applied_revision || *expected != stored)) return fail(stale_revision(stored));
  // Saving an unchanged configuration does no work beyond reviving a failed watch. The installed
  // flag is needed because an empty first configuration equals the default one at revision 1;
  // without it that save would be skipped and the queue would never count as installed.
  if (installed && configuration == service.configuration && stored == service.applied_revision) {
    if (service.watch && service.watch->failure()) HALVO_TRY_STATUS(start_watch(service, service.configuration, true));
    return source_status(service);
  }
  HALVO_TRY_STATUS(start_watch(service, configuration, true));
  // Raised before the transaction and not lowered when that fails, unlike applied_revision, which
  // moves only after a commit.
  ++service.policy_generation;
  // By now the new watch has replaced the old one, so every later failure up to the commit must go
  // through here. Before a first installation the previous watch comes back without folders. If
  // even that fails, both errors are reported.
  auto restore = [&](std::string error) -> std::unexpected<Error> {
    if (auto back = start_watch(service, service.configuration, installed); !back)
      error += "; previous source watch unavailable: " + back.error().message;
    return fail(std::move(error));
  };
  {
    // The flag is raised before waiting for the commit lock, so that work polling it can stop
    // early instead of prolonging the wait.
    std::lock_guard queue(service.queue.mutex);
    service.refresh_cancel->store(true);
  }
  std::uint64_t next = 0;
  {
    std::lock_guard commit(service.commit);
    auto transaction = [&]() -> Status {
      // The revision is read again because another connection could have raised it since the first
      // check. BEGIN IMMEDIATE already holds SQLite's write lock, so it can't change again before
      // the commit.
      std::uint64_t again = HALVO_TRY(stored_revision(db));
      if (expected && *expected != again) return fail(stale_revision(again));
      std::vector<std::string> roots;
      for (const auto& r : configuration.file_roots) roots.push_back(r.string());
      HALVO_TRY(enable_names_sources(db, roots));
      // Everything is switched off first and the loop below switches the listed roots back on, so
      // a content root missing from the new configuration ends up disabled. This must follow
      // enable_names_sources, since it copies names_enabled into enabled.
      HALVO_TRY_STATUS(db.exec_batch("UPDATE source_state SET content_enabled=0,enabled=names_enabled WHERE "
                                     "root!='halvo://apps'; UPDATE content_scopes SET enabled=0;"));
      for (const auto& root : configuration.content_roots) {
        std::string kind = kind_name(root.kind);
        if (kind.empty()) return fail("Unsupported content scope kind");
        HALVO_TRY_STATUS(db.run("INSERT INTO source_state(root,enabled,content_enabled)VALUES(?1,1,1) ON "
                                "CONFLICT(root)DO UPDATE SET content_enabled=1,enabled=1",
                                {root.path.string()}));
        HALVO_TRY_STATUS(db.run("INSERT INTO content_scopes(root,kind,journal,enabled) VALUES(?1,?2,?3,1) ON "
                                "CONFLICT(root) DO UPDATE SET kind=excluded.kind,journal=excluded.journal,enabled=1",
                                {root.path.string(), kind,
                                 std::int64_t{root.kind == records::SourceKind::journal ? 1 : 0}}));
      }
      // Drops the indexed text of objects with no active path inside an enabled scope, so it has
      // to follow the loop that enables the scopes. The added slash keeps siblings apart: for
      // scope /notes the first 7 characters of /notes-old/a.md are "/notes-", which doesn't match
      // "/notes/". The second statement relies on the first and removes revisions left without
      // chunks.
      HALVO_TRY_STATUS(db.exec_batch(
          "DELETE FROM chunks WHERE object_id IN(SELECT cr.object_id FROM content_revisions cr WHERE NOT "
          "EXISTS(SELECT 1 FROM locations l JOIN content_scopes cs ON cs.enabled=1 AND (l.path=cs.root OR "
          "substr(l.path,1,length(cs.root)+1)=cs.root||'/') WHERE l.object_id=cr.object_id AND l.active=1)); "
          "DELETE FROM content_revisions WHERE NOT EXISTS(SELECT 1 FROM chunks WHERE "
          "chunks.object_id=content_revisions.object_id);"));
      // The counter stays at its maximum instead of wrapping to 0, which would look like an older
      // revision.
      next = again == std::numeric_limits<std::uint64_t>::max() ? again : again + 1;
      HALVO_TRY_STATUS(db.run("INSERT INTO catalogue_revisions(domain,revision) VALUES('source-configuration',?1) ON "
                              "CONFLICT(domain) DO UPDATE SET revision=excluded.revision",
                              {static_cast<std::int64_t>(next)}));
      return db.exec_batch("COMMIT");
    };
    if (auto begun = db.exec_batch("BEGIN IMMEDIATE"); !begun) return restore(begun.error().message);
    // COMMIT is part of the lambda, so a failed commit also arrives here. SQLite can leave the
    // transaction open in that case, and the rollback closes it before the old watch is restored.
    if (auto done = transaction(); !done) {
      (void)db.exec_batch("ROLLBACK");
      return restore(done.error().message);
    }
  }
  // Memory changes only after the commit, so a failed transaction leaves the applied revision and
  // configuration as they were. Nothing is rolled back past this point.
  service.applied_revision = next;
  service.configuration = configuration;
  {
    std::lock_guard queue(service.queue.mutex);
    service.refresh_cancel->store(true);
    // A fresh flag is installed rather than the old one cleared: work still holding the old
    // pointer stays cancelled, while new work starts uncancelled.
    service.refresh_cancel = std::make_shared<std::atomic<bool>>(false);
    service.queue.paths.clear();
    for (const auto& r : configuration.content_roots) service.queue.paths.push_back(r.path.string());
    service.queue.installed = true;
  }
  if (service.live) {
    // The policy and the reader change under one lock, so code holding live->lock can't pair the
    // new exclusions with a reader from before the change.
    std::lock_guard live(service.live->lock);
    service.live->exclusion = {{}, {}, configuration.ignored_patterns, {}};
    for (const auto& d : configuration.excluded_directories) service.live->exclusion.excluded_directories.push_back(d.string());
    service.live->reader.reset();
  }
  SourceStatusList status = HALVO_TRY(source_status(service));
  if (service.catalogue) HALVO_TRY_STATUS(service.catalogue->reconfigure(writer_configuration(configuration)));
  // This locks queue.mutex itself, so it has to stay outside the block above. Asking for
  // everything replaces the queued paths with one full pass.
  HALVO_TRY(content::request_refresh(service.queue, {{}, true}));
  service.changes->bump();
  service.on_change();
  return status;
}

}  // namespace halvo::catalogue::sources
