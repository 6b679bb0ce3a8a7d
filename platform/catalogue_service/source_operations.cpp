/*
 * Answers citation, snippet template, relationship, source configuration and content refresh
 * requests on top of a CatalogueService, and checks a saved licence text. Operations that use the
 * catalogue database take its priority hold first, then the retrieval access, then, where they run
 * SQL themselves, the access lock. Work made of several statements sits in a lambda, so one place
 * after it can roll back or finish whatever way the lambda ended. Configuration and watch state
 * live in service.sources() under a separate lock, which is let go before the open watch is
 * retired. Template expansions leave as JSON through templates_json and come back through
 * read_expanded_templates.
 */
#include "platform/catalogue_service/source_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "foundation/unique_fd.h"

#include "foundation/utf8.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_extract/document_index.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/semantic_jobs.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;

Result<std::vector<cat::Passage>> citations(CatalogueService& service, const std::vector<cat::Passage>& passages,
                                            const cat::CancelFlag& cancel) {
  // The bound is checked before any hold is taken, so an oversized request costs nothing: 200
  // passages pass, 201 are refused.
  if (passages.size() > kMaxCitationPassages) return fail("Too many citation passages");
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  // Background write batches wait while the user's own reads run.
  auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
  auto access = service.retrieval_access();
  return cat::retrieval::read_citation(access, passages, cancel);
}

Result<SourceBody> read_cited_body(CatalogueService& service, std::int64_t object_id, const std::string& revision) {
  auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
  auto access = service.retrieval_access();
  // Held until the return, so the eligibility check and the body query run on the shared
  // connection without another holder of this lock in between.
  std::lock_guard lock(*access.lock);
  // The body goes out only while the current search policy still approves its source: a folder
  // excluded or removed since the passage was found keeps its text in.
  auto path = HALVO_TRY(cat::retrieval::eligible_path(*access.db, object_id, cat::QueryRequest{}));
  // A source with no eligible path and a revision with no ready, enabled row give the same
  // message; only an excluded path is told apart.
  if (!path) return fail("Source body is unavailable");
  if (cat::sources::is_excluded(*path, access.exclusion)) return fail("Citation source is excluded by the current search policy");
  auto rows = HALVO_TRY(access.db->query(
      "SELECT body,truncated FROM content_revisions WHERE object_id=?1 AND revision=?2 AND status='ready' AND enabled=1",
      {object_id, revision}));
  if (rows.empty()) return fail("Source body is unavailable");
  SourceBody out;
  // A column holding another type than expected, such as NULL, leaves the default in place: an
  // empty body, or truncated as false.
  if (const auto* body = std::get_if<std::string>(&rows[0][0])) out.body = *body;
  if (const auto* t = std::get_if<std::int64_t>(&rows[0][1])) out.truncated = *t != 0;
  out.revision = revision;
  return out;
}

namespace {

// Walks the eligible snippets inside a savepoint and gathers their bodies by name. A problem with
// one snippet is recorded and the walk goes on; a failed query or a cancellation ends it with an
// error, and the templates gathered so far are dropped.
Result<ExpandedTemplates> collect_snippet_templates(CatalogueService& service, const cat::CancelFlag& cancel) {
  // A null flag means the caller cannot cancel.
  const auto cancelled = [&] { return cancel && cancel->load(); };
  if (cancelled()) return fail("Query interrupted by cancellation");
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
  auto access = service.retrieval_access();
  std::lock_guard lock(*access.lock);
  cat::Connection& db = *access.db;
  HALVO_TRY_STATUS(cat::retrieval::begin_lexical_savepoint(db));
  ExpandedTemplates out;
  // The count keeps growing after the list of messages is full: 25 unusable snippets give
  // failure_count 25 and 20 messages.
  const auto record = [&](std::string message) {
    ++out.failure_count;
    if (out.errors.size() < kTemplateErrorsKept) out.errors.push_back(std::move(message));
  };
  // Its early returns, including those inside HALVO_TRY, leave only this lambda, so the savepoint
  // opened above is still closed below.
  auto scan = [&]() -> Status {
    cat::QueryRequest filter;
    filter.kind = "snippet";
    auto q = cat::retrieval::passage_filter_sql(filter);
    // Restricting to ordinal 0 with DISTINCT keeps a snippet of many passages from coming back
    // once per passage. The newest modification comes first, with the id settling ties, and the
    // first-come rule for names below relies on that order.
    auto rows = HALVO_TRY(db.query(
        "SELECT DISTINCT o.id,cr.title,cr.keyword,cr.body,cr.truncated,cr.revision " + q.sql +
            " AND c.ordinal=0 ORDER BY o.modified_at DESC,o.id",
        q.params));
    std::uint64_t context = 0;
    for (const auto& row : rows) {
      if (cancelled()) return fail("Query interrupted by cancellation");
      const auto text = [&](std::size_t i) {
        const auto* v = std::get_if<std::string>(&row[i]);
        return v ? *v : std::string();
      };
      const auto* id = std::get_if<std::int64_t>(&row[0]);
      const auto* truncated = std::get_if<std::int64_t>(&row[4]);
      const std::string title = text(1), keyword = text(2), body = text(3), revision = text(5);
      if (!id) continue;
      if (truncated && *truncated != 0) {
        record(fmt::format("Template {} is truncated and cannot be expanded", title));
        continue;
      }
      auto path = HALVO_TRY(cat::retrieval::eligible_path(db, *id, filter));
      if (!path) continue;  // no longer in an approved snippet folder
      // The index may lag behind the file, so the revision is taken again from the path. A
      // mismatch is recorded instead of handing out the older indexed text.
      auto now = cat::content::validate_content_revision(*path);
      if (!now) {
        record(fmt::format("Template {} is unavailable: {}", title, now.error().message));
        continue;
      }
      if (*now != revision) {
        record(fmt::format("Template {} changed; indexing pending", title));
        continue;
      }
      std::string stem = std::filesystem::path(*path).stem().string();
      // The stem comes from the file system and may hold arbitrary bytes, while the names become
      // JSON keys. A stem that is not UTF-8 is emptied, and the loop below skips empty names;
      // title and keyword still count.
      if (!is_valid_utf8(stem)) stem.clear();
      // An older snippet loses only the names already taken. If a newer one holds "sig" as its
      // keyword, an older one titled "Signature" with keyword "sig" is still reachable by its
      // title.
      for (const std::string* name : std::initializer_list<const std::string*>{&title, &keyword, &stem}) {
        if (name->empty() || out.templates.contains(*name)) continue;
        // The body is counted again for each name it is stored under, since the map holds a copy
        // per name. A 1,000-byte body under three names of 5 bytes adds 3,015.
        context += name->size() + body.size();
        // Reaching the bound exactly is allowed. With 33,554,000 bytes counted, a name of 8 and a
        // body of 500 make 33,554,508, which is over 33,554,432, so that entry is left out.
        if (context > kTemplateContextBytes) {
          record("Template context exceeded its 32MiB bound");
          // An empty Status is success: the scan stops here, the savepoint is released as usual,
          // and the caller gets the templates gathered so far with one more failure counted.
          return {};
        }
        out.templates.emplace(*name, body);
      }
    }
    return {};
  };
  auto scanned = scan();
  bool finished = false;
  if (!scanned) {
    cat::retrieval::rollback_lexical_savepoint(db, finished);
    return fail(std::move(scanned.error().message));
  }
  // A savepoint that cannot be released is rolled back, so the connection is not handed on with it
  // open, and the release error is what the caller sees.
  auto released = cat::retrieval::release_lexical_savepoint(db, finished);
  if (!released) {
    cat::retrieval::rollback_lexical_savepoint(db, finished);
    return fail(std::move(released.error().message));
  }
  return out;
}

}  // namespace

Result<std::string> expand_snippet_templates(CatalogueService& service, const cat::CancelFlag& cancel) {
  return templates_json(HALVO_TRY(collect_snippet_templates(service, cancel)));
}

// Accepts the shape templates_json writes and refuses a missing member or one of another type.
// Text that is not JSON fails with the parser's own message. The failure count is not compared
// with the number of errors, because it may rightly be larger.
Result<ExpandedTemplates> read_expanded_templates(std::string_view text) {
  const auto invalid = [] { return fail("Invalid snippet template expansion"); };
  json::Value value = HALVO_TRY(json::parse(text));
  const json::Value* templates = value.find("templates");
  const json::Value* errors = value.find("errors");
  const json::Value* count = value.find("failureCount");
  if (!templates || !templates->is_object() || !errors || !errors->is_array() || !count ||
      count->type() != json::Value::Type::unsigned_integer)
    return invalid();
  ExpandedTemplates out;
  for (const auto& member : templates->as_object()) {
    if (!member.value.is_string()) return invalid();
    out.templates.emplace(member.key, member.value.as_string());
  }
  for (const auto& error : errors->as_array()) {
    if (!error.is_string()) return invalid();
    out.errors.push_back(error.as_string());
  }
  out.failure_count = count->as_unsigned();
  return out;
}

Result<EditedRelationship> edit_relationship(CatalogueService& service, const cat::ObjectHit& source,
                                             const cat::ObjectHit& target, std::string_view kind, bool add,
                                             const cat::CancelFlag& cancel) {
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  HALVO_TRY_STATUS(cat::interrupted_error(cancel.get()));
  // Writers of this catalogue in other processes wait for this edit, as for the names writer.
  auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
  auto access = service.retrieval_access();
  std::unique_lock lock(*access.lock);
  cat::Connection& db = *access.db;
  HALVO_TRY_STATUS(cat::content::ensure_content_schema(db));
  // BEGIN IMMEDIATE takes SQLite's write lock at the start, so the objects checked below cannot be
  // changed by another writer before the edit commits. Only lock contention is tried again, up to
  // 30 attempts in all; another error is returned at once.
  for (int attempt = 1;; ++attempt) {
    auto begun = db.exec_batch("BEGIN IMMEDIATE");
    if (begun) break;
    if (attempt == 30 || !cat::service::is_lock_contention(begun.error().message)) return fail(begun.error().message);
  }
  auto edit = [&]() -> Result<EditedRelationship> {
    // Both checks run inside the transaction, before the write; a refusal of either object rolls
    // back with nothing changed.
    HALVO_TRY_STATUS(cat::retrieval::edit_object_metadata(db, source));
    HALVO_TRY_STATUS(cat::retrieval::edit_object_metadata(db, target));
    HALVO_TRY_STATUS(cat::interrupted_error(cancel.get()));
    if (add) {
      // Only an addition is held to the known kinds. A removal just matches the stored text, so an
      // unknown kind deletes whatever user rows carry it, or none.
      if (std::ranges::find(kRelationshipKinds, kind) == std::end(kRelationshipKinds)) return fail("Invalid relationship");
      HALVO_TRY_STATUS(db.run(
          "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) VALUES(?1,?2,?3,?4)",
          {source.object_id, target.object_id, std::string(kind), std::string("user")}));
    } else {
      HALVO_TRY_STATUS(db.run(
          "DELETE FROM relationships WHERE source_object=?1 AND target_object=?2 AND kind=?3 AND provenance='user'",
          {source.object_id, target.object_id, std::string(kind)}));
    }
    // Read back on the same connection before the commit, so the metadata already reflects the
    // edit. Both id and path must match, and if no such object is found the edit is undone.
    auto reply = HALVO_TRY(cat::retrieval::object_metadata(db, source.path));
    auto found = std::ranges::find_if(reply.objects, [&](const cat::ObjectMetadata& m) {
      return m.object_id == source.object_id && m.path == source.path;
    });
    if (found == reply.objects.end()) return fail("Object changed; refresh its metadata before editing");
    // Filters over relationships read this generation to know their cached lists are stale.
    HALVO_TRY_STATUS(db.run("UPDATE content_epoch SET metadata_generation=metadata_generation+1 WHERE singleton=1"));
    // Still inside the transaction, so this is the number the update above produced and not a
    // later writer's; a missing row gives 0.
    auto generation = HALVO_TRY(db.query_int("SELECT metadata_generation FROM content_epoch WHERE singleton=1"));
    return EditedRelationship{std::move(*found), static_cast<std::uint64_t>(generation.value_or(0))};
  };
  auto outcome = edit();
  if (!outcome) {
    (void)db.exec_batch("ROLLBACK");
    return outcome;
  }
  if (auto committed = db.exec_batch("COMMIT"); !committed) {
    (void)db.exec_batch("ROLLBACK");
    return fail(committed.error().message);
  }
  // The writer looks again (no source changed, so the list is empty), the held semantic job runs
  // again for filters over relationships, and the panels redraw.
  if (service.sources().observations && service.sources().wake)
    cat::queue_observations(*service.sources().observations, *service.sources().wake, {}, false);
  // The connection's lock is released before the semantic worker is woken, so this thread does not
  // hold it during the wake.
  lock.unlock();
  wake_semantic_worker(service);
  return outcome;
}

Result<std::string> templates_json(const ExpandedTemplates& expanded) {
  json::Writer w;
  w.begin_object();
  w.key("templates");
  w.begin_object();
  // The map iterates in name order, so equal expansions are written with their templates in the
  // same order.
  for (const auto& [name, text] : expanded.templates) {
    w.key(name);
    w.string(text);
  }
  w.end_object();
  w.key("errors");
  w.begin_array();
  for (const auto& e : expanded.errors) w.string(e);
  w.end_array();
  w.key("failureCount");
  w.unsigned_integer(expanded.failure_count);
  w.end_object();
  return std::move(w).finish();
}

Result<InstalledSources> install_source_configuration(CatalogueService& service,
                                                      const records::SourceConfiguration& configuration,
                                                      std::optional<std::uint64_t> expected_revision) {
  // The lambda limits the priority hold to the update itself; it is gone before the watch is
  // retired and the change announced.
  auto status = [&]() -> Result<cat::sources::SourceStatusList> {
    auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
    return cat::sources::update_source_configuration(service.sources(), configuration, expected_revision);
  }();
  if (!status) return std::unexpected(std::move(status.error()));
  bool watched;
  {
    std::lock_guard lock(service.sources().lock);
    // Once the sources have a watch of their own, the one started at open is no longer needed. The
    // answer is copied out so that the retirement runs without the sources lock.
    watched = service.sources().watch.has_value();
  }
  if (watched) service.retire_open_watch();
  service.announce_change();
  return InstalledSources{status->revision, status->configuration};
}

Result<ContentRefresh> refresh_content_index(CatalogueService& service, const cat::CancelFlag& cancel) {
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
  records::SourceConfiguration installed;
  std::uint64_t revision = 0;
  bool open_watch_replaced = false;
  {
    std::lock_guard lock(service.sources().lock);
    // A folder watch that stopped on an error (a folder it could not follow) is the one thing a
    // refresh can mend besides the index itself: it watches the installed folders again. The
    // watch started at open over the saved folders is mended the same way, by the source watch
    // that takes its place.
    const bool source_watch_failed = service.sources().watch && service.sources().watch->failure();
    const bool open_watch_failed = !service.sources().watch && service.watch_failure();
    if (source_watch_failed || open_watch_failed)
      HALVO_TRY_STATUS(cat::sources::restart_source_watch(service.sources(), true));
    open_watch_replaced = open_watch_failed;
    // Copied together under the lock, so the revision reported belongs to the configuration the
    // pass is asked for, even if another install follows at once.
    installed = service.sources().configuration;
    revision = service.sources().applied_revision;
  }
  if (open_watch_replaced) service.retire_open_watch();
  auto generation = service.request_content_pass(installed);
  // No generation means no pass will run, so waiting for one would be pointless. The generation
  // ties the wait below to this request.
  if (!generation) return fail("Content indexing stopped");
  // The names side looks at the folders again too, whatever its watch missed meanwhile.
  HALVO_TRY_STATUS(service.catalogue().reconfigure(std::nullopt));
  ContentRefresh out;
  out.revision = revision;
  out.skipped = HALVO_TRY(service.wait_content_pass(*generation, cancel));
  // Then until the names writer and the content queue have nothing left in progress; only the
  // cancel flag ends the wait early.
  for (;;) {
    // Looked at before each status read, so a cancellation is noticed after at most one 50 ms
    // pause plus the time of one status call.
    if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
    out.status = HALVO_TRY(service.live().status());
    if (!out.status.indexing) break;
    std::this_thread::sleep_for(kRefreshIdleStep);
  }
  service.announce_change();
  return out;
}

Result<cat::CatalogueStatus> refresh_content_status(CatalogueService& service, const cat::CancelFlag& cancel) {
  return HALVO_TRY(refresh_content_index(service, cancel)).status;
}

Status verify_model_licence(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO without a writer. A missing file fails here too, with the system's
  // error text.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  struct stat st {};
  // Asked of the open descriptor rather than the path, so the type and size belong to the file
  // that is read below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  if (!S_ISREG(st.st_mode)) return fail("Semantic model license path is not a regular file");
  const auto differs = [] { return fail("Existing semantic model license differs; the saved file was preserved"); };
  if (static_cast<std::uint64_t>(st.st_size) != kModelLicense.size()) return differs();
  // One byte more than the licence: a file that grew after the size check fills it and compares as
  // different, instead of matching on its first part.
  std::string bytes(kModelLicense.size() + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    // End of file before the buffer is full is the normal case for a matching licence; a file that
    // shrank ends early and fails the comparison.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::string_view(bytes.data(), got) != kModelLicense) return differs();
  return {};
}

}  // namespace halvo::catalogue_service
