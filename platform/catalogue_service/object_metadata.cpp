/*
 * Runs the metadata query on the service's shared connection and hands back the reply's object
 * records, with a failed lock or query returned as a failed Result.
 */
#include "platform/catalogue_service/object_metadata.h"

#include <mutex>
#include <system_error>

#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::catalogue_service {

Result<std::vector<catalogue::ObjectMetadata>> object_metadata_at(CatalogueService& service, const std::string& path) {
  auto& sources = service.sources();
  // Declared outside the try block so the lock stays held through the query below.
  std::unique_lock hold(sources.lock, std::defer_lock);
  try {
    hold.lock();
  } catch (const std::system_error&) {
    return fail(std::string(kSourceServiceLockFailed));
  }
  auto reply = HALVO_TRY(catalogue::retrieval::object_metadata(sources.database.connection, path));
  return std::move(reply.objects);
}

}  // namespace halvo::catalogue_service
