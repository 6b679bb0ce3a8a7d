#include "platform/files/catalogue_metadata.h"

#include <map>

#include "foundation/utf8.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/metadata.h"

namespace halvo::files {
namespace catalogue_metadata_detail {

using catalogue::Connection;

// Another process's immediate transaction may outlast SQLite's own busy wait; the edit waits
// for it, within bounds, rather than failing.
constexpr int kBeginAttempts = 30;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<MetadataCatalogue>> open;
};
Registry& registry() {
  static Registry r;
  return r;
}

Result<std::optional<ObjectMetadata>> exact_record(Connection& db, const std::string& path,
                                                   std::optional<std::int64_t> object_id) {
  auto reply = HALVO_TRY(catalogue::retrieval::object_metadata(db, path));
  for (auto& record : reply.objects)
    if (record.path == path && (!object_id || record.object_id == *object_id))
      return std::optional<ObjectMetadata>(std::move(record));
  return std::optional<ObjectMetadata>();
}

Status begin_immediate(Connection& db) {
  for (int attempt = 1;; ++attempt) {
    auto begun = db.exec_batch("BEGIN IMMEDIATE");
    if (begun || attempt == kBeginAttempts || !catalogue::service::is_lock_contention(begun.error().message))
      return begun;
  }
}

// Runs `body` in one immediate transaction under the write priority; any failure rolls back.
template <typename Body>
Result<ObjectMetadata> write(MetadataCatalogue& catalogue, Body&& body) {
  auto priority = HALVO_TRY(catalogue::priority::hold_priority(catalogue.path));
  auto& db = catalogue.database.connection;
  HALVO_TRY_STATUS(begin_immediate(db));
  Result<ObjectMetadata> outcome = body(db);
  if (!outcome) {
    (void)db.exec_batch("ROLLBACK");
    return outcome;
  }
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

Result<std::shared_ptr<MetadataCatalogue>> open_metadata_catalogue(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return fail("Invalid catalogue database path");
  if (path.front() != '/') return fail("Catalogue database path must be absolute");
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  if (auto found = r.open.find(path); found != r.open.end()) return found->second;
  if (r.open.size() >= kMaxOpenCatalogues) return fail("Too many active catalogue databases");
  auto database = HALVO_TRY(catalogue::schema::open_and_migrate(path));
  auto handle = std::make_shared<MetadataCatalogue>();
  handle->path = path;
  handle->database = std::move(database);
  r.open.emplace(path, handle);
  return handle;
}

Result<std::optional<ObjectMetadata>> metadata_at(MetadataCatalogue& catalogue, const std::string& path) {
  std::lock_guard hold(catalogue.lock);
  return exact_record(catalogue.database.connection, path, std::nullopt);
}

bool valid_user_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes || !is_valid_utf8(tag)) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const auto c = static_cast<unsigned char>(tag[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, the C1 controls.
    if (c == 0xC2 && i + 1 < tag.size() && static_cast<unsigned char>(tag[i + 1]) < 0xA0) return false;
  }
  return true;
}

Result<ObjectMetadata> edit_user_tag(MetadataCatalogue& catalogue, const ObjectMetadata& snapshot,
                                     const std::string& tag, bool add, const MetadataCancel& cancel) {
  if (cancel && cancel->load()) return fail(std::string(kEditSuperseded));
  std::lock_guard hold(catalogue.lock);
  return write(catalogue, [&](Connection& db) -> Result<ObjectMetadata> {
    HALVO_TRY_STATUS(catalogue::retrieval::edit_object_metadata(db, object_hit_of(snapshot)));
    if (!valid_user_tag(tag)) return fail(std::string(kInvalidTag));
    HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO tags(name,provenance) VALUES(?1,?2)", {tag, std::string("user")}));
    auto id = HALVO_TRY(db.query_int("SELECT id FROM tags WHERE name=?1 AND provenance=?2", {tag, std::string("user")}));
    if (!id) return fail(std::string(kInvalidTag));
    if (add)
      HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO object_tags(object_id,tag_id) VALUES(?1,?2)", {snapshot.object_id, *id}));
    else
      HALVO_TRY_STATUS(db.run("DELETE FROM object_tags WHERE object_id=?1 AND tag_id=?2", {snapshot.object_id, *id}));
    auto record = HALVO_TRY(exact_record(db, snapshot.path, snapshot.object_id));
    if (!record) return fail(std::string(kEditedObjectMissing));
    return std::move(*record);
  });
}

}  // namespace halvo::files
