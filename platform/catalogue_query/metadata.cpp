/*
 * Loads what the catalogue holds about one path and checks, before an edit, that catalogue and
 * disk still match what was shown. object_metadata looks the path up as given or, failing that, by
 * its resolved form under an enabled root; object_hit then loads the core fields and further
 * queries add errors, tags and relationships. edit_object_metadata takes a hit loaded earlier and
 * compares it with the database first and the file second. That comparison relies on file_revision
 * and file_identity giving the same text as the stored columns.
 */
#include "platform/catalogue_query/metadata.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/catalogue_query/internal.h"

namespace halvo::catalogue::retrieval {
namespace {

std::optional<std::string> canonical(const std::string& path) {
  // With a null buffer realpath allocates the result, which has to be freed here once copied. A
  // path that cannot be resolved gives no value instead of an error.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

std::string os_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

std::string file_revision(const struct stat& st) {
  // This text is compared for equality with the stored revision, so its form must stay as it is.
  // Nanoseconds are not padded: 1700000000 seconds, 5 nanoseconds and 42 bytes give
  // 1700000000:5:42.
  return fmt::format("{}:{}:{}", static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_size));
}
std::string file_identity(const struct stat& st) {
  return fmt::format("{}:{}:0:0", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

Result<std::optional<std::pair<std::int64_t, std::string>>> find_object_by_path(Connection& db,
                                                                                const std::string& path) {
  // One path can lie in several enabled sources. A source with names enabled wins, then the lowest
  // id; object_hit sorts the same way, so the root returned here belongs to the source id reported
  // there.
  auto rows = HALVO_TRY(db.query(
      "SELECT o.id,s.root FROM locations l JOIN objects o ON o.id=l.object_id JOIN location_sources ls ON "
      "ls.path=l.path JOIN source_state s ON s.id=ls.source_id WHERE l.path=?1 AND l.active=1 AND o.deleted=0 AND "
      "s.enabled=1 ORDER BY s.names_enabled DESC,s.id LIMIT 1",
      {path}));
  if (rows.empty()) return std::optional<std::pair<std::int64_t, std::string>>();
  return std::optional(std::pair{detail::value_int(rows[0][0]), detail::value_text(rows[0][1])});
}

Result<ObjectHit> object_hit(Connection& db, std::int64_t object_id, const std::string& path) {
  auto rows = HALVO_TRY(db.query(
      "SELECT id,COALESCE((SELECT ls.source_id FROM location_sources ls JOIN source_state s ON s.id=ls.source_id "
      "WHERE ls.path=?2 AND s.enabled=1 ORDER BY s.names_enabled DESC,ls.source_id LIMIT 1),source_id),"
      "is_directory,modified_at,journal_date,revision FROM objects WHERE id=?1",
      {object_id, path}));
  if (rows.empty()) return fail("Catalogue object is missing");
  const auto& r = rows[0];
  ObjectHit hit;
  hit.object_id = detail::value_int(r[0]);
  hit.source_id = detail::value_int(r[1]);
  hit.is_directory = detail::value_int(r[2]) != 0;
  hit.modified_at = detail::value_int(r[3]);
  // A null date stays unset and is not turned into empty text.
  if (!std::holds_alternative<std::monostate>(r[4])) hit.journal_date = detail::value_text(r[4]);
  hit.revision = detail::value_text(r[5]);
  hit.path = path;
  hit.name = detail::last_component_name(path);
  for (const auto& f : HALVO_TRY(db.query("SELECT facet FROM facets WHERE object_id=?1 ORDER BY facet", {object_id})))
    hit.types.push_back(detail::value_text(f[0]));
  if (std::find(hit.types.begin(), hit.types.end(), "app") != hit.types.end()) {
    // LIKE '/%' gives 1 for a path and 0 for other ids, so the alias "editor" is preferred to
    // "/opt/editor". A path is taken only when no other active alias exists.
    auto alias = HALVO_TRY(db.query(
        "SELECT native_id,display_name FROM app_aliases WHERE object_id=?1 AND active=1 ORDER BY native_id LIKE "
        "'/%',native_id LIMIT 1",
        {object_id}));
    if (!alias.empty()) hit.application_id = detail::value_text(alias[0][0]);
    // An application reads as the name its desktop entry gives, not as its file's name.
    if (!alias.empty() && std::holds_alternative<std::string>(alias[0][1])) {
      std::string name = detail::value_text(alias[0][1]);
      if (!name.empty() && is_valid_utf8(name)) hit.name = std::move(name);
    }
  }
  // Suggested tags are left out of a hit, while object_metadata lists them together with their
  // provenance.
  for (const auto& t : HALVO_TRY(db.query("SELECT DISTINCT t.name FROM tags t JOIN object_tags ot ON ot.tag_id=t.id "
                                          "WHERE ot.object_id=?1 AND t.provenance!='suggested' ORDER BY t.name",
                                          {object_id})))
    hit.tags.push_back(detail::value_text(t[0]));
  return hit;
}

Result<Reply> object_metadata(Connection& db, const std::string& path) {
  Reply reply;
  std::string lookup = path;
  auto found = HALVO_TRY(find_object_by_path(db, path));
  if (!found) {
    struct stat st {};
    // A missing path or one that is itself a symbolic link gets an empty reply, not an error.
    // Links in the directories above it are still followed by the resolution below.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return reply;
    auto real = canonical(path);
    if (!real) return reply;
    auto real_parts = detail::path_components(*real);
    auto roots = HALVO_TRY(db.query("SELECT root FROM source_state WHERE enabled=1 AND root LIKE '/%' ORDER BY id"));
    for (const auto& row : roots) {
      std::string root = detail::value_text(row[0]);
      auto root_real = canonical(root);
      if (!root_real) continue;
      auto root_parts = detail::path_components(*root_real);
      // Comparing whole components keeps /srv/doc from passing as a parent of /srv/docs. The size
      // test has to come first, because std::equal would otherwise read past the end of the
      // shorter path.
      if (root_parts.size() > real_parts.size() ||
          !std::equal(root_parts.begin(), root_parts.end(), real_parts.begin()))
        continue;
      // The tail of the resolved path is put back on the root as the database spells it. If the
      // root /srv/docs is a link to /data/docs, then /data/docs/a/b.txt is looked up as
      // /srv/docs/a/b.txt.
      std::string candidate = root;
      for (std::size_t i = root_parts.size(); i < real_parts.size(); ++i) {
        if (!candidate.ends_with("/")) candidate += '/';
        candidate += real_parts[i];
      }
      if (!is_valid_utf8(candidate)) continue;
      if ((found = HALVO_TRY(find_object_by_path(db, candidate)))) {
        lookup = candidate;
        break;
      }
    }
    if (!found) return reply;
  }
  ObjectHit hit = HALVO_TRY(object_hit(db, found->first, lookup));
  ObjectMetadata metadata;
  metadata.object_id = hit.object_id;
  // The reply keeps the path the caller asked with, even when the object was found under another
  // spelling. The name follows that path too, so an application's display name is not used here.
  metadata.path = path;
  metadata.name = detail::last_component_name(path);
  metadata.is_directory = hit.is_directory;
  metadata.source_id = hit.source_id;
  metadata.modified_at = hit.modified_at;
  metadata.journal_date = hit.journal_date;
  metadata.revision = hit.revision;
  metadata.types = hit.types;
  metadata.application_id = hit.application_id;
  metadata.source_root = found->second;
  for (const auto& r : HALVO_TRY(db.query(
           "SELECT domain,message FROM metadata_errors WHERE object_id=?1 ORDER BY domain", {hit.object_id})))
    metadata.metadata_errors.push_back({detail::value_text(r[0]), detail::value_text(r[1])});
  for (const auto& r : HALVO_TRY(db.query("SELECT t.name,t.provenance FROM tags t JOIN object_tags ot ON "
                                          "ot.tag_id=t.id WHERE ot.object_id=?1 ORDER BY t.name,t.provenance",
                                          {hit.object_id})))
    metadata.tags.push_back({detail::value_text(r[0]), detail::value_text(r[1])});
  for (const auto& r : HALVO_TRY(db.query(
           "SELECT r.target_object,l.path,o.name,r.kind,r.provenance FROM relationships r JOIN objects o ON "
           "o.id=r.target_object JOIN locations l ON l.object_id=o.id JOIN location_sources ls ON ls.path=l.path JOIN "
           "source_state s ON s.id=ls.source_id WHERE r.source_object=?1 AND o.deleted=0 AND l.active=1 AND "
           "s.enabled=1 ORDER BY r.kind,r.target_object,l.path",
           {hit.object_id})))
    metadata.relationships.push_back(
        {detail::value_int(r[0]), detail::value_text(r[1]), detail::value_text(r[2]), detail::value_text(r[3]), detail::value_text(r[4])});
  reply.objects.push_back(std::move(metadata));
  return reply;
}

Status edit_object_metadata(Connection& db, const ObjectHit& hit) {
  // The path may have left its source, or passed to another object, since the hit was loaded. Both
  // are settled in the database before the file is looked at.
  auto approved = HALVO_TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM locations l JOIN objects o ON o.id=l.object_id JOIN location_sources ls ON "
      "ls.path=l.path JOIN source_state s ON s.id=ls.source_id WHERE l.object_id=?1 AND l.path=?2 AND l.active=1 AND "
      "o.deleted=0 AND s.enabled=1)",
      {hit.object_id, hit.path}));
  if (approved.value_or(0) == 0) return fail("Object is no longer in an approved source");
  ObjectHit current = HALVO_TRY(object_hit(db, hit.object_id, hit.path));
  if (current.revision != hit.revision) return fail("Object changed; refresh its metadata before editing");
  struct stat st {};
  if (::lstat(hit.path.c_str(), &st) != 0) return fail(os_text(errno));
  // Time and size reveal a file that was written to since it was catalogued. The identity test
  // further down catches a different file put in its place with the same time and size.
  if (file_revision(st) != hit.revision) return fail("File changed before the metadata operation; refresh first");
  auto identity = HALVO_TRY(db.query("SELECT native_identity FROM objects WHERE id=?1", {hit.object_id}));
  // Only a text identity can be compared, so a missing row, a null or a blob stops the edit.
  if (identity.empty() || !std::holds_alternative<std::string>(identity[0][0]))
    return fail("Catalogue object identity is unreadable");
  if (std::get<std::string>(identity[0][0]) != file_identity(st))
    return fail("File identity changed before the metadata operation; refresh first");
  return {};
}

}  // namespace halvo::catalogue::retrieval
