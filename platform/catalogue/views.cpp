/*
 * Judges whether a read-only view still matches the files and database it was made from, and opens
 * snapshots for such a view. Staleness is found by comparing the counters and file stamps kept in
 * the view with the present ones. The names snapshot is opened optimistically: stamps are checked,
 * the file is opened, and the stamps are checked again.
 */
#include "platform/catalogue/views.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace halvo::catalogue::readonly {

Result<bool> is_stale(const CatalogueView& view, CatalogueDatabase& database, std::int64_t event, std::int64_t replay) {
  if (!view.reader_directory) return false;
  auto dirty = HALVO_TRY(database.connection.query_int(
      "SELECT EXISTS(SELECT 1 FROM dirty_locations) OR EXISTS(SELECT 1 FROM catalogue_revisions WHERE "
      "domain='dirty' AND revision!=0)"));
  if (event != view.names_event || replay != view.names_replay) return true;
  if (file_stamp(names_path_for(database.path)) != view.names_stamp) return true;
  if (file_stamp(apps_path_for(database.path)) != view.apps_stamp) return true;
  return dirty.value_or(0) != 0;
}

Result<std::optional<AppsSnapshot>> open_apps_snapshot(CatalogueDatabase& database, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<AppsSnapshot>();
    return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  }
  auto id = HALVO_TRY(
      database.connection.query_int("SELECT id FROM source_state WHERE root='halvo://apps' AND enabled=1"));
  // An absent file and an absent or disabled apps source both mean that there is no apps snapshot;
  // neither is an error.
  if (!id) return std::optional<AppsSnapshot>();
  auto opened = HALVO_TRY(snapshot::open_names_snapshot(path));
  return std::optional<AppsSnapshot>(AppsSnapshot{*id, std::move(opened)});
}

std::optional<snapshot::NamesSnapshot> open_stamped_names_snapshot(const std::string& database_path,
                                                                   const std::optional<FileStamp>& expected) {
  auto before = snapshot::database_stamp(database_path);
  if (!before || !expected) return std::nullopt;
  std::string names = names_path_for(database_path);
  char attribute[snapshot::kDatabaseStampSize];
  ssize_t n = ::lgetxattr(names.c_str(), snapshot::kStampAttribute, attribute, sizeof attribute);
  // A missing attribute gives -1 and a shorter one a smaller count, so both fail the length test
  // before any bytes are compared.
  if (n != static_cast<ssize_t>(sizeof attribute) || std::string(attribute, sizeof attribute) != *before)
    return std::nullopt;
  auto opened = snapshot::open_names_snapshot(names);
  if (!opened) return std::nullopt;
  // Either file may have changed while the snapshot was being opened, so both stamps are compared
  // again before it is handed out.
  if (file_stamp(names) != expected) return std::nullopt;
  if (snapshot::database_stamp(database_path) != before) return std::nullopt;
  return std::move(*opened);
}

}  // namespace halvo::catalogue::readonly
