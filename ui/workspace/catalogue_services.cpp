/*
 * Starts the file catalogue and governs how its service is let go. Expected failures travel as a
 * sentence in the variant's string alternative, so callers check which alternative they hold. The
 * same start can run on its own thread, and the destructor picks the thread that drops the
 * service.
 */
#include "ui/workspace/catalogue_services.h"

#include "foundation/thread_name.h"
#include "platform/persistence/worker_handle.h"
#include "runtime/roles/build_provenance.h"

namespace halvo::workspace {

namespace cat = catalogue;

std::variant<std::string, std::filesystem::path> catalogue_database_path() {
  auto path = catalogue_service::database_path();
  if (!path) return path.error().message;
  return *path;
}

std::variant<std::string, std::unique_ptr<CatalogueServices>> CatalogueServices::start(CatalogueStart start) {
  auto builder = std::move(start.builder);
  // An empty builder selects the default producer, stamped with this build's provenance; a
  // supplied one is used untouched.
  if (!builder) {
    const auto& provenance = runtime::build_provenance();
    builder = cat::service::producer_names_builder(cat::producer::Provenance{std::string(provenance.source_revision),
                                                                             std::string(provenance.source_digest),
                                                                             std::string(provenance.source_revision)});
  }
  auto service = catalogue_service::open_catalogue(start.database_path.string(), {.builder = std::move(builder)});
  if (!service) return std::string(kCatalogueUnavailable) + service.error().message;
  return std::unique_ptr<CatalogueServices>(new CatalogueServices(std::move(*service), start.applications));
}

std::future<std::variant<std::string, std::unique_ptr<CatalogueServices>>> CatalogueServices::start_beside(
    CatalogueStart start) {
  // The future's last holder waits for the thread, so an opening nobody takes is still finished
  // and its catalogue closed before the start that began it ends.
  return std::async(std::launch::async, [start = std::move(start)]() mutable {
    halvo::set_current_thread_name("halvo-cat-open");
    return CatalogueServices::start(std::move(start));
  });
}

CatalogueServices::~CatalogueServices() {
  // When blocking is allowed here, the member's own destruction drops the handle right after this
  // return.
  if (!service_ || !persistence::detail::release_must_not_block()) return;
  // The move empties service_, leaving this destructor nothing to join. The outer shared_ptr lets
  // copies of the closure share one handle, which reset drops even if a copy lingers.
  auto last = std::make_shared<std::shared_ptr<catalogue_service::CatalogueService>>(std::move(service_));
  persistence::detail::hand_off_release([last] { last->reset(); });
}

}  // namespace halvo::workspace
