#pragma once
// The file catalogue the workspace runs for its Search and Files views: the catalogue writer,
// its query handle, the content indexing beside it, the folder watch over the saved file roots
// and the installed applications read once in the background. Nothing here stops the
// workspace: a catalogue that cannot open leaves a sentence among the service notices.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/names_events.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/writer.h"
#include "platform/catalogue_extract/content_service.h"

namespace halvo::workspace {

inline constexpr std::string_view kCatalogueHomeUnavailable = "Home directory is unavailable";
inline constexpr std::string_view kCatalogueUnavailable = "The file catalogue is unavailable: ";
inline constexpr std::string_view kContentIndexUnavailable = "Content indexing is unavailable: ";
inline constexpr std::string_view kSourceWatchUnavailable = "Source folder watching is unavailable: ";
inline constexpr char kApplicationsThreadName[] = "halvo-installed-apps";

// The default catalogue database: "object-catalogue.sqlite" in "halvo" under the user's cache
// folder ($XDG_CACHE_HOME when absolute, else ~/.cache).
std::variant<std::string, std::filesystem::path> catalogue_database_path();

struct CatalogueStart {
  std::filesystem::path database_path;
  // Full names builds; empty: the packaged producer beside this executable.
  catalogue::service::NamesBuilder builder;
  // Called on the indexing thread after each content change.
  std::function<void()> on_change = [] {};
  // Whether the installed applications are read and published.
  bool applications = true;
};

class CatalogueServices {
 public:
  // The running catalogue, or the sentence that says why there is none. A content indexing or
  // folder watch that cannot start leaves its sentence in `notices` and the catalogue runs.
  static std::variant<std::string, std::unique_ptr<CatalogueServices>> start(CatalogueStart start);
  CatalogueServices(const CatalogueServices&) = delete;
  CatalogueServices& operator=(const CatalogueServices&) = delete;
  ~CatalogueServices() { stop(); }

  // The folder watch, the applications reader, the content indexing, then the writer.
  void stop();

  catalogue::Catalogue& catalogue() { return *handle_; }
  const std::filesystem::path& database_path() const { return database_path_; }
  const std::vector<std::string>& roots() const { return roots_; }
  // Sentences of the parts that could not start.
  const std::vector<std::string>& notices() const { return notices_; }
  // The installed-applications provider's last message; none while it succeeded or runs.
  std::optional<std::string> application_status() const;
  std::optional<std::string> watch_failure() const { return watch_ ? watch_->failure() : std::nullopt; }

 private:
  CatalogueServices() = default;
  std::filesystem::path database_path_;
  std::vector<std::string> roots_;
  std::vector<std::string> notices_;
  std::unique_ptr<catalogue::service::OpenWriter> writer_;
  std::optional<catalogue::Catalogue> handle_;
  std::optional<catalogue::content::ContentIndexing> content_;
  std::optional<catalogue::source_watch::SourceWatch> watch_;
  std::thread applications_;
  struct ApplicationStatus {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<ApplicationStatus> application_status_ = std::make_shared<ApplicationStatus>();
};

// The saved file roots of the catalogue at `database_path`: every absolute root of an enabled
// source whose names are on, in ascending order.
Result<std::vector<std::string>> saved_file_roots(const std::string& database_path);

}  // namespace halvo::workspace
