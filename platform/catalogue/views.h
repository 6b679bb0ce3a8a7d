#pragma once
// What a read-only view of a catalogue needs to tell whether it has gone stale, and to reopen
// its snapshots only when they still match the database.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::readonly {

struct CatalogueView {
  std::string database_path;
  std::optional<std::string> reader_directory;  // none for a frozen session
  std::optional<FileStamp> names_stamp;
  std::optional<FileStamp> apps_stamp;
  std::int64_t names_event = 0;
  std::int64_t names_replay = 0;
};

Result<bool> is_stale(const CatalogueView& view, CatalogueDatabase& database, std::int64_t event, std::int64_t replay);

struct AppsSnapshot {
  std::int64_t source_id;
  snapshot::NamesSnapshot snapshot;
};
Result<std::optional<AppsSnapshot>> open_apps_snapshot(CatalogueDatabase& database, const std::string& path);

// The names snapshot beside the database, only when its stamp attribute says it was built from
// exactly the database's current state and the file is the one the caller expects.
std::optional<snapshot::NamesSnapshot> open_stamped_names_snapshot(const std::string& database_path,
                                                                   const std::optional<FileStamp>& expected);

}  // namespace halvo::catalogue::readonly
