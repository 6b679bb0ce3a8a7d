#pragma once
// The file catalogue the workspace runs for its Search and Files views: the catalogue service
// of the database (its writer, query handle, content indexing, folder watch over the saved
// file roots and the installed applications read), opened once at start and shared with the
// panels that search it. Nothing here stops the workspace: a catalogue that cannot open leaves
// a sentence among the service notices.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::workspace {

inline constexpr std::string_view kCatalogueHomeUnavailable = catalogue_service::kHomeUnavailable;
inline constexpr std::string_view kCatalogueUnavailable = "The file catalogue is unavailable: ";
inline constexpr std::string_view kContentIndexUnavailable = catalogue_service::kContentIndexUnavailable;
inline constexpr std::string_view kSourceWatchUnavailable = catalogue_service::kSourceWatchUnavailable;

// The default catalogue database: "object-catalogue.sqlite" in "halvo" under the user's cache
// folder ($XDG_CACHE_HOME when absolute, else ~/.cache).
std::variant<std::string, std::filesystem::path> catalogue_database_path();

struct CatalogueStart {
  std::filesystem::path database_path;
  // Full names builds; empty: the packaged producer beside this executable.
  catalogue::service::NamesBuilder builder;
  // Whether the installed applications are read and published.
  bool applications = true;
};

class CatalogueServices {
 public:
  // The running catalogue, or the sentence that says why there is none. A content indexing or
  // folder watch that cannot start leaves its sentence in `notices` and the catalogue runs.
  static std::variant<std::string, std::unique_ptr<CatalogueServices>> start(CatalogueStart start);
  // The same on a thread of its own, so that creating or migrating the database overlaps the
  // window's own start; the one who takes the result waits for it there.
  static std::future<std::variant<std::string, std::unique_ptr<CatalogueServices>>> start_beside(CatalogueStart start);
  CatalogueServices(const CatalogueServices&) = delete;
  CatalogueServices& operator=(const CatalogueServices&) = delete;
  // The last release of the service joins its threads: on the interface's main thread it is
  // handed to a background thread instead.
  ~CatalogueServices();

  catalogue::Catalogue& catalogue() { return service_->catalogue(); }
  std::filesystem::path database_path() const { return service_->database_path(); }
  const std::vector<std::string>& roots() const { return service_->roots(); }
  const std::vector<std::string>& notices() const { return service_->notices(); }
  std::optional<std::string> application_status() const { return service_->application_status(); }
  std::optional<std::string> watch_failure() const { return service_->watch_failure(); }
  // Whether Search's opening of this catalogue lists the installed applications.
  bool applications() const { return applications_; }
  // The shared service the catalogue panel searches.
  const std::shared_ptr<catalogue_service::CatalogueService>& service() const { return service_; }

 private:
  CatalogueServices(std::shared_ptr<catalogue_service::CatalogueService> service, bool applications)
      : service_(std::move(service)), applications_(applications) {}
  std::shared_ptr<catalogue_service::CatalogueService> service_;
  bool applications_ = true;
};

// The saved file roots of the catalogue at `database_path`.
inline Result<std::vector<std::string>> saved_file_roots(const std::string& database_path) {
  return catalogue_service::saved_file_roots(database_path);
}

}  // namespace halvo::workspace
