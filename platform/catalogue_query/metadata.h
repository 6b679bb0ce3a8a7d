#pragma once
// What the catalogue knows about one path, and the check that an edit still applies to it.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue_query/records.h"

namespace halvo::catalogue::retrieval {

// All of these run on the service's connection under the caller's hold of the service lock.
Result<std::optional<std::pair<std::int64_t, std::string>>> find_object_by_path(Connection& db,
                                                                                const std::string& path);
Result<ObjectHit> object_hit(Connection& db, std::int64_t object_id, const std::string& path);
Result<Reply> object_metadata(Connection& db, const std::string& path);
// Ok only while the shown object is exactly what the catalogue and the file system hold.
Status edit_object_metadata(Connection& db, const ObjectHit& hit);

// "{seconds}:{nanoseconds}:{size}" and "{device}:{inode}:0:0" of the path itself (no final link).
std::string file_revision(const struct stat& st);
std::string file_identity(const struct stat& st);

}  // namespace halvo::catalogue::retrieval
