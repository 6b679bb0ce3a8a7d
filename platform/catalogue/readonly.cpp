/*
 * Derives the paths of the catalogue's companion files, opens an existing database without
 * changing it, and reads revision counters and file stamps. The open checks the file, encodes its
 * path into a SQLite URI, applies connection settings and last requires the exact schema version,
 * because a read-only connection cannot migrate. A frozen catalogue is opened as immutable and
 * must also hold each object the queries name, of the right kind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/catalogue_file.h"

namespace halvo::catalogue {
namespace {

// Works on bytes, not characters: "/a b?.db" becomes "/a%20b%3F.db" and "é" becomes "%C3%A9". The
// "/" stays, so the result is still a path.
std::string percent_encode(const std::string& path) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up format as two hex digits rather than as negative numbers.
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The objects the read-only queries name, each with the only kind it may have.
constexpr std::pair<const char*, const char*> kFrozenObjects[] = {
    {"source_state", "table"}, {"objects", "table"}, {"locations", "table"}, {"location_sources", "table"},
    {"facets", "table"}, {"tags", "table"}, {"object_tags", "table"}, {"tag_words", "table"},
    {"metadata_errors", "table"}, {"relationships", "table"}, {"catalogue_revisions", "table"},
    {"dirty_locations", "table"}, {"names_replay", "table"}, {"app_aliases", "table"},
    {"locations_modified_order", "index"}, {"locations_journal_order", "index"}, {"locations_object", "index"},
    {"facets_type", "index"}, {"tags_members", "index"}, {"app_aliases_object", "index"},
};

// Reads the schema once and looks each required name up in it, stopping at the first that is
// absent or of another kind. Extra objects are allowed.
Status check_frozen_objects(Connection& db) {
  auto rows = HALVO_TRY(db.query("SELECT name,type FROM sqlite_schema"));
  for (const auto& [name, type] : kFrozenObjects) {
    const std::vector<SqlValue>* found = nullptr;
    for (const auto& row : rows)
      if (row.size() == 2 && std::get_if<std::string>(&row[0]) && std::get<std::string>(row[0]) == name) found = &row;
    if (!found) return fail(fmt::format("Frozen catalogue lacks {}", name));
    auto* kind = std::get_if<std::string>(&(*found)[1]);
    // A view called "objects" ends here, since its kind is "view" and not "table".
    if (!kind || *kind != type) return fail(fmt::format("Frozen catalogue object {} is not a {}", name, type));
  }
  return {};
}

}  // namespace

// Only the last extension is replaced: "/d/main.old.db" with "names" gives "/d/main.old.names". A
// path without one gains it.
std::string with_extension(const std::string& path, const char* extension) {
  std::filesystem::path p(path);
  p.replace_extension(extension);
  return p.string();
}

std::string names_path_for(const std::string& database_path) { return with_extension(database_path, "names"); }
std::string apps_path_for(const std::string& database_path) { return with_extension(database_path, "apps"); }

namespace readonly {

Result<CatalogueDatabase> open_read_only(const std::string& path, bool frozen) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Catalogue database is not a file");
  if (frozen) {
    struct stat wal {};
    std::string wal_path = path + "-wal";
    // An immutable open ignores the WAL, so transactions still waiting there would be silently
    // missed. An absent or empty WAL passes.
    if (::stat(wal_path.c_str(), &wal) == 0 && wal.st_size != 0)
      return fail("Frozen catalogue must be a complete SQLite backup without a WAL");
  }
  std::string absolute = path;
  if (!path.starts_with("/")) {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) return fail(fmt::format("{} (os error {})", error.message(), error.value()));
    absolute = (current / path).string();
  }
  if (!is_valid_utf8(absolute)) return fail("Catalogue path is not UTF-8");
  // Every byte but a few safe ones is encoded, so no path can add URI parameters of its own.
  std::string uri = fmt::format("file:{}?mode=ro{}", percent_encode(absolute), frozen ? "&immutable=1" : "");
  // The database keeps the path as the caller gave it; the absolute form serves only the URI.
  CatalogueDatabase database{path, HALVO_TRY(Connection::open(uri, SQLITE_OPEN_READONLY))};
  Connection& db = database.connection;
  if (frozen) {
    // A frozen copy comes from outside: its schema may not run code or stand a view in for a table.
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK)
      return fail(sqlite_error(db.handle()));
    HALVO_TRY_STATUS(db.exec_batch("PRAGMA trusted_schema=OFF;"));
  }
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  HALVO_TRY_STATUS(db.exec_batch("PRAGMA foreign_keys=ON; PRAGMA cache_size=-4096; PRAGMA mmap_size=0;"));
  if (frozen) HALVO_TRY_STATUS(check_frozen_objects(db));
  std::int64_t version = HALVO_TRY(db.query_int("PRAGMA user_version")).value_or(0);
  // Older and newer files are both refused, unlike in open_and_migrate, which upgrades older ones.
  if (version != kCatalogueSchemaVersion)
    return fail(fmt::format("Read-only catalogue requires schema10, found{}; the owning app must migrate it", version));
  return database;
}

// A domain without a row reads as 0, the same as one never raised.
Result<std::int64_t> read_revision(CatalogueDatabase& database, const std::string& domain) {
  auto value = HALVO_TRY(
      database.connection.query_int("SELECT revision FROM catalogue_revisions WHERE domain=?1", {domain}));
  return value.value_or(0);
}

Result<std::pair<std::int64_t, std::int64_t>> names_revisions(CatalogueDatabase& database) {
  std::int64_t event = HALVO_TRY(read_revision(database, "names-event"));
  std::int64_t replay = HALVO_TRY(read_revision(database, "names-replay"));
  return std::pair{event, replay};
}

// Any failed stat gives no stamp, not just a missing file. Device and inode reveal a replaced
// file; size and modification time reveal one rewritten in place.
std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace readonly
}  // namespace halvo::catalogue
