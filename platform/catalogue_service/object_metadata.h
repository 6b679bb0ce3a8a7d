#pragma once
// The catalogue's records of the objects at a path, read through the running catalogue
// service: under the source service's lock, on the service's own connection, so a read never
// sees half of another writer's edit in this process.

#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue_query/records.h"

namespace halvo::catalogue_service {

class CatalogueService;

inline constexpr std::string_view kSourceServiceLockFailed = "Source service lock failed";

// The records the catalogue holds at `path` (more than one when objects share the location).
Result<std::vector<catalogue::ObjectMetadata>> object_metadata_at(CatalogueService& service, const std::string& path);

}  // namespace halvo::catalogue_service
