#include "ui/workspace/catalogue_services.h"

#include <cstdlib>

#include "foundation/thread_name.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/installed_apps.h"
#include "runtime/roles/build_provenance.h"

namespace halvo::workspace {

namespace cat = catalogue;

std::variant<std::string, std::filesystem::path> catalogue_database_path() {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') cache = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') cache = std::filesystem::path(home) / ".cache";
  else return std::string(kCatalogueHomeUnavailable);
  return cache / "halvo" / "object-catalogue.sqlite";
}

Result<std::vector<std::string>> saved_file_roots(const std::string& database_path) {
  auto db = HALVO_TRY(cat::schema::open_and_migrate(database_path));
  auto rows = HALVO_TRY(db.connection.query(
      "SELECT root FROM source_state WHERE enabled=1 AND names_enabled=1 ORDER BY root"));
  std::vector<std::string> roots;
  for (auto& row : rows)
    if (auto* root = std::get_if<std::string>(&row[0]); root && root->starts_with('/')) roots.push_back(std::move(*root));
  return roots;
}

std::variant<std::string, std::unique_ptr<CatalogueServices>> CatalogueServices::start(CatalogueStart start) {
  std::unique_ptr<CatalogueServices> services(new CatalogueServices());
  services->database_path_ = start.database_path;
  const std::string db_path = start.database_path.string();
  // The query connection first: it creates and migrates the file the writer then opens.
  auto query = cat::schema::open_and_migrate(db_path);
  if (!query) return std::string(kCatalogueUnavailable) + query.error().message;
  auto roots = saved_file_roots(db_path);
  if (!roots) return std::string(kCatalogueUnavailable) + roots.error().message;
  services->roots_ = std::move(*roots);

  auto builder = std::move(start.builder);
  if (!builder) {
    const auto& provenance = runtime::build_provenance();
    builder = cat::service::producer_names_builder(cat::producer::Provenance{std::string(provenance.source_revision),
                                                                             std::string(provenance.source_digest),
                                                                             std::string(provenance.source_revision)});
  }
  auto writer = cat::service::open_writer(db_path, std::move(builder));
  if (!writer) return std::string(kCatalogueUnavailable) + writer.error().message;
  services->writer_ = std::make_unique<cat::service::OpenWriter>(std::move(*writer));
  auto& w = *services->writer_;
  services->handle_.emplace(std::move(*query), w.shared);

  auto content = cat::content::start_content_indexing(db_path, w, std::move(start.on_change));
  if (content) services->content_ = std::move(*content);
  else services->notices_.push_back(std::string(kContentIndexUnavailable) + content.error().message);

  cat::Configuration configuration;
  configuration.roots = services->roots_;
  if (auto sent = services->handle_->reconfigure(configuration); !sent)
    services->notices_.push_back(std::string(kCatalogueUnavailable) + sent.error().message);
  auto watch = cat::source_watch::start_source_watch(services->roots_, {}, configuration,
                                                     cat::source_watch::observe_batch(w.observations, w.shared.channel));
  if (watch) services->watch_ = std::move(*watch);
  else services->notices_.push_back(std::string(kSourceWatchUnavailable) + watch.error().message);

  if (start.applications) {
    // A failure here is the application provider's status; the file catalogue runs on.
    services->applications_ = std::thread([&w, status = services->application_status_] {
      set_current_thread_name(kApplicationsThreadName);
      auto refreshed = cat::apps::refresh_installed_applications(w, cat::apps::ApplicationEnvironment::from_process());
      std::lock_guard lock(status->mutex);
      if (!refreshed) status->text = refreshed.error().message;
    });
  }
  return services;
}

std::optional<std::string> CatalogueServices::application_status() const {
  std::lock_guard lock(application_status_->mutex);
  return application_status_->text;
}

void CatalogueServices::stop() {
  if (watch_) watch_->stop();
  // The writer keeps draining its channel until the reader's publication has gone in.
  if (applications_.joinable()) applications_.join();
  if (content_) content_->stop();
  if (writer_) writer_->service.stop();
}

}  // namespace halvo::workspace
