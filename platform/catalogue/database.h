#pragma once
// One open catalogue connection and the two ways to get one: writable (created and migrated
// to the current schema) or read-only (current schema only, optionally a frozen copy).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue {

inline constexpr std::int64_t kCatalogueSchemaVersion = 10;
inline constexpr int kBusyTimeoutMs = 2000;

struct CatalogueDatabase {
  std::string path;  // exactly as the caller passed it
  Connection connection;
};

namespace schema {
// The one way to a writable catalogue connection at the current schema.
Result<CatalogueDatabase> open_and_migrate(const std::string& path);
// The indexes only searches and listings read. A fresh catalogue's first crawl drops them in
// its first write and builds each once at its end, a sort instead of a tree walk per row;
// every open and every crawl builds any that a crawl cut short left missing. Both run inside
// the caller's transaction; dropping returns whether any was dropped.
Result<bool> drop_search_indexes(Connection& db);
Status build_search_indexes(Connection& db);
// The per-row triggers that copy an object's dates to its new location and bump the facets
// revision, lifted for set-wise statements that do the same work themselves; a trigger whose
// definition is not the known one stays. Both run inside the caller's transaction, so no other
// connection ever sees a trigger missing.
struct LiftedTriggers {
  bool location_dates = false, facet_added = false;
};
Result<LiftedTriggers> lift_row_triggers(Connection& db);
Status restore_row_triggers(Connection& db, const LiftedTriggers& lifted);
}  // namespace schema

// The identity of one file: device, inode, size, modification seconds and nanoseconds.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified_seconds = 0;
  std::uint64_t modified_nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

namespace readonly {
Result<CatalogueDatabase> open_read_only(const std::string& path, bool frozen);
Result<std::int64_t> read_revision(CatalogueDatabase& database, const std::string& domain);
// The 'names-event' revision, then the 'names-replay' revision.
Result<std::pair<std::int64_t, std::int64_t>> names_revisions(CatalogueDatabase& database);
std::optional<FileStamp> file_stamp(const std::string& path);
}  // namespace readonly

// A file beside the database: its extension replaced by `extension`.
std::string with_extension(const std::string& path, const char* extension);
// The names and apps snapshot paths beside a database: its extension replaced.
std::string names_path_for(const std::string& database_path);
std::string apps_path_for(const std::string& database_path);

}  // namespace halvo::catalogue
