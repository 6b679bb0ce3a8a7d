#pragma once
// The main application's owner of one catalogue database: one shared service per database
// (however its path is spelled), holding the writer thread "halvo-names", the content indexing
// thread "halvo-content-index", the folder watch over the saved file roots, the installed
// applications read, the source service state the query operations take, the live follower
// reader of the name search, and the change signal the panels redraw by. The last holder's
// release stops the threads in order and removes the reader directory.

#include <atomic>
#include <cstdint>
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

#include "foundation/result.h"
#include "platform/catalogue/catalogue.h"
#include "foundation/change_signal.h"
#include "platform/catalogue/names_events.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/writer.h"
#include "platform/catalogue_extract/content_service.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/semantic_jobs.h"

namespace halvo::catalogue_service {

inline constexpr std::size_t kMaxCatalogueDatabases = 64;
inline constexpr std::string_view kHomeUnavailable = "Home directory is unavailable";
inline constexpr std::string_view kTooManyDatabases = "Too many active catalogue databases";
inline constexpr std::string_view kContentIndexUnavailable = "Content indexing is unavailable: ";
inline constexpr std::string_view kSourceWatchUnavailable = "Source folder watching is unavailable: ";

// "object-catalogue.sqlite" in "halvo" under $XDG_CACHE_HOME when it is absolute, else under
// ~/.cache; fails without a home directory even when the cache variable is usable.
Result<std::filesystem::path> database_path();

// The registry key of a database path: the canonical form of its deepest existing ancestor
// directory, then the missing components and the file name.
Result<std::string> normalize_database_path(std::string_view path);

// How a new service is started; ignored when the database's service is already open.
struct ServiceStart {
  // Full names builds (normally the packaged producer, `producer_names_builder`).
  catalogue::service::NamesBuilder builder;
  // Whether the saved file roots are watched for changes.
  bool watch = true;
};

// The counter panels watch to redraw after a change of this catalogue.
using CatalogueChangeSignal = halvo::ChangeSignal;

class CatalogueService {
 public:
  CatalogueService(const CatalogueService&) = delete;
  CatalogueService& operator=(const CatalogueService&) = delete;
  ~CatalogueService();

  const std::string& database_path() const { return database_path_; }
  catalogue::Catalogue& catalogue() { return *handle_; }
  const std::vector<std::string>& roots() const { return roots_; }
  // Sentences of the parts that could not start (content indexing, the folder watch).
  const std::vector<std::string>& notices() const { return notices_; }
  std::optional<std::string> watch_failure() const;
  // Stops the folder watch started at open over the saved roots: once a source configuration is
  // installed, the source service's own watch covers its roots and content folders.
  void retire_open_watch();

  // The change signal: a counter that every change a panel redraws for advances, and wakes
  // those waiting on it (the writer's passes that moved the names, content indexed, the folder
  // watch's batches, source, semantic and application status changes).
  std::uint64_t changes() const { return changes_->load(); }
  const std::shared_ptr<CatalogueChangeSignal>& change_signal() const { return changes_; }
  void announce_change() { changes_->bump(); }
  // Advances the change counter when the writer or the content indexing moved since the last
  // call (names published, snapshot replaced, content indexed); returns the counter.
  std::uint64_t sync_changes();
  // The source policy generation: a different value means the installed configuration changed.
  std::uint64_t policy_generation();

  // What the query operations take. The live name search's reader, under its own lock.
  catalogue::followers::LiveService& live() { return live_; }
  // The source service state (its lock is the source service lock).
  catalogue::sources::SourceService& sources() { return sources_; }
  catalogue::retrieval::ServiceAccess retrieval_access();

  std::optional<std::string> application_status() const;
  void set_application_status(std::optional<std::string> text);

  // The names builder this service was opened with: a folder search's temporary catalogue
  // builds its names the same way.
  const catalogue::service::NamesBuilder& names_builder() const { return names_builder_; }

  // The semantic retrieval state every panel shares (semantic_jobs.h).
  SemanticJobState& semantic() { return *semantic_; }
  // Hands an installed configuration's content scopes to the content indexing thread and asks
  // it for a whole pass; the generation that pass completes, or none without content indexing.
  std::optional<std::uint64_t> request_content_pass(const records::SourceConfiguration& configuration);
  // Waits in 50 ms slices until that pass completed; "Content indexing stopped" when it ended,
  // "Query interrupted by cancellation" when the flag was raised. The content errors of the pass.
  Result<std::vector<std::string>> wait_content_pass(std::uint64_t generation, const catalogue::CancelFlag& cancel);

 private:
  friend Result<std::shared_ptr<CatalogueService>> open_catalogue(std::string_view, ServiceStart);
  friend void refresh_installed_applications(CatalogueService&);
  CatalogueService() = default;
  void stop();
  // The release: the source watch, the content worker and the writer stop, the cached reader
  // goes and its folder is removed.
  void release_service_state();
  Result<catalogue::CatalogueStatus> status();

  std::string database_path_;
  std::string reader_directory_;
  catalogue::service::NamesBuilder names_builder_;
  std::vector<std::string> roots_;
  std::vector<std::string> notices_;
  std::shared_ptr<CatalogueChangeSignal> changes_ = std::make_shared<CatalogueChangeSignal>();
  // Forwards the writer's own signal into `changes_`.
  std::shared_ptr<halvo::ChangeWaiter> writer_moved_ = std::make_shared<halvo::ChangeWaiter>();
  std::unique_ptr<catalogue::service::OpenWriter> writer_;
  std::optional<catalogue::Catalogue> handle_;
  std::optional<catalogue::content::ContentIndexing> content_;
  mutable std::mutex watch_lock_;
  std::optional<catalogue::source_watch::SourceWatch> watch_;
  catalogue::sources::SourceService sources_;
  catalogue::followers::LiveService live_;
  struct ApplicationStatus {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<ApplicationStatus> application_status_ = std::make_shared<ApplicationStatus>();
  std::mutex sync_lock_;
  std::vector<std::uint64_t> seen_;
  std::shared_ptr<SemanticJobState> semantic_ = std::make_shared<SemanticJobState>();
};

// The service of the database at `path`: the one already open for it, or a new one. At most
// 64 databases are open at a time.
Result<std::shared_ptr<CatalogueService>> open_catalogue(std::string_view path, ServiceStart start = {});

// Whether the owning source configuration is installed, so indexed operations may run.
bool source_configuration_installed(CatalogueService& service);
// The source status rows with the installed configuration and its revision.
Result<catalogue::sources::SourceStatusList> source_states(CatalogueService& service);
// The installed-applications provider's last message; none while it succeeded or runs.
std::optional<std::string> application_provider_status(CatalogueService& service);
void set_application_provider_status(CatalogueService& service, std::optional<std::string> text);
// Reads the installed applications and hands them to the catalogue writer, which lists them
// under "halvo://apps". Whatever goes wrong is the application provider's status (cleared on
// success) and never keeps the file catalogue from running. The Search catalogue's opening runs
// it off the interface thread, once per opening of the live catalogue.
void refresh_installed_applications(CatalogueService& service);

// A frozen catalogue session: the immutable copy a manifest names, opened read-only through the
// defensive opening and checked against the manifest. The manifest is read up to 64 KiB.
inline constexpr std::size_t kMaxManifestBytes = 65536;
Result<std::shared_ptr<catalogue::query::ReadOnlyCatalogue>> open_frozen_session(const std::string& manifest_path);

// The saved file roots of the catalogue at `database_path`: every absolute root of an enabled
// source whose names are on, in ascending order.
Result<std::vector<std::string>> saved_file_roots(const std::string& database_path);

}  // namespace halvo::catalogue_service
