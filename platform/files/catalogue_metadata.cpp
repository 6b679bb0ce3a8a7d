/*
 * Adds or removes a user tag on an indexed object in the catalogue database and hands back the
 * object's record. edit_user_tag takes the source service's lock, then the write priority, then a
 * transaction through in_transaction, which starts it with begin_immediate. The body checks,
 * writes and reads back before the commit; observers are told only after it.
 */
#include "platform/files/catalogue_metadata.h"

#include <system_error>

#include "foundation/utf8.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_query/sources_config.h"

namespace halvo::files {
namespace catalogue_metadata_detail {

using catalogue::Connection;

// Another process's immediate transaction may outlast SQLite's own busy wait; the edit waits
// for it, within bounds, rather than failing.
constexpr int kBeginAttempts = 30;

// Only lock contention is retried; another error, or the thirtieth failed attempt, is returned as
// it came.
Status begin_immediate(Connection& db) {
  for (int attempt = 1;; ++attempt) {
    auto begun = db.exec_batch("BEGIN IMMEDIATE");
    if (begun || attempt == kBeginAttempts || !catalogue::service::is_lock_contention(begun.error().message))
      return begun;
  }
}

// Runs `body` in one immediate transaction; any failure rolls back.
template <typename Body>
auto in_transaction(Connection& db, Body&& body) -> decltype(body(db)) {
  HALVO_TRY_STATUS(begin_immediate(db));
  auto outcome = body(db);
  if (!outcome) {
    (void)db.exec_batch("ROLLBACK");
    return outcome;
  }
  // A COMMIT that fails can leave the transaction open, so it is rolled back to free the
  // connection for the next BEGIN; the commit's error is the one reported.
  if (auto committed = db.exec_batch("COMMIT"); !committed) {
    (void)db.exec_batch("ROLLBACK");
    return std::unexpected(committed.error());
  }
  return outcome;
}

}  // namespace catalogue_metadata_detail

using namespace catalogue_metadata_detail;

catalogue::ObjectHit object_hit_of(const ObjectMetadata& m) {
  catalogue::ObjectHit hit;
  hit.object_id = m.object_id;
  hit.name = m.name;
  hit.path = m.path;
  hit.is_directory = m.is_directory;
  hit.source_id = m.source_id;
  hit.modified_at = m.modified_at;
  hit.journal_date = m.journal_date;
  hit.revision = m.revision;
  hit.types = m.types;
  return hit;
}

std::optional<std::size_t> relationship_kind_index(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kRelationshipKinds); ++i)
    if (kRelationshipKinds[i] == key) return i;
  return std::nullopt;
}

// The limit counts bytes, so 128 two-byte characters fill it.
bool valid_user_tag(std::string_view tag) { return !tag.empty() && tag.size() <= kMaxTagBytes; }

Result<ObjectMetadata> edit_user_tag(catalogue::sources::SourceService& sources, const std::string& database_path,
                                     const ObjectMetadata& snapshot, const std::string& tag, bool add,
                                     const MetadataCancel& cancel) {
  // Looked at once, before any waiting: a cancel set later does not stop the edit, and a null
  // pointer means it cannot be cancelled.
  if (cancel && cancel->load()) return fail(std::string(kEditSuperseded));
  HALVO_TRY_STATUS(catalogue::content::require_installed_configuration(sources.queue));
  // The source service's lock makes this edit one of the process's catalogue writers, in turn
  // with the relationship edits and the source changes.
  std::unique_lock hold(sources.lock, std::defer_lock);
  try {
    hold.lock();
  } catch (const std::system_error&) {
    return fail(std::string(kSourceLockFailed));
  }
  auto priority = HALVO_TRY(catalogue::priority::hold_priority(database_path));
  auto read_back = in_transaction(sources.database.connection, [&](Connection& db) -> Result<catalogue::Reply> {
    // This runs ahead of the tag check, so its failure is reported in preference to an invalid
    // tag.
    HALVO_TRY_STATUS(catalogue::retrieval::edit_object_metadata(db, object_hit_of(snapshot)));
    if (!valid_user_tag(tag)) return fail(std::string(kInvalidTag));
    HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO tags(name,provenance) VALUES(?1,?2)", {tag, std::string("user")}));
    // Selected by name and provenance, because an ignored insert creates no row to take an id
    // from.
    auto id = HALVO_TRY(db.query_int("SELECT id FROM tags WHERE name=?1 AND provenance=?2", {tag, std::string("user")}));
    if (!id) return fail(std::string(kInvalidTag));
    // Removing a tag the object lacks deletes no rows and still succeeds; the row in `tags` stays
    // either way.
    if (add)
      HALVO_TRY_STATUS(
          db.run("INSERT OR IGNORE INTO object_tags(object_id,tag_id) VALUES(?1,?2)", {snapshot.object_id, *id}));
    else
      HALVO_TRY_STATUS(db.run("DELETE FROM object_tags WHERE object_id=?1 AND tag_id=?2", {snapshot.object_id, *id}));
    return catalogue::retrieval::object_metadata(db, snapshot.path);
  });
  if (!read_back) return std::unexpected(std::move(read_back).error());
  // Committed: the writer looks again, and the catalogue's readers and panels learn of it.
  if (sources.observations && sources.wake) catalogue::queue_observations(*sources.observations, *sources.wake, {}, false);
  priority = UniqueFd();
  hold.unlock();
  // Both id and path must match for a record to be returned. The commit has already happened, so a
  // failure here does not undo the edit.
  for (auto& record : read_back->objects)
    if (record.object_id == snapshot.object_id && record.path == snapshot.path) return std::move(record);
  return fail(std::string(kEditedObjectMissing));
}

}  // namespace halvo::files
