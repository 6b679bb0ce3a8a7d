#pragma once
// The source side of a catalogue service as its query operations see it: the writable
// connection, the installed source configuration with its revision, the content queue and the
// folder watch, and the operations that change or report them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/sources_config.h"
#include "platform/records/source_configuration_record.h"

namespace halvo::catalogue::sources {

struct SourceService {
  CatalogueDatabase database;  // the service's writable connection
  std::mutex lock;             // the source service lock
  records::SourceConfiguration configuration;
  std::uint64_t applied_revision = 1;
  std::uint64_t policy_generation = 0;
  content::ContentQueue queue;
  std::mutex commit;  // the content commit lock
  std::shared_ptr<std::atomic<bool>> refresh_cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<source_watch::SourceWatch> watch;
  Catalogue* catalogue = nullptr;  // the filename side; none in tests of the source side alone
  std::shared_ptr<ObservationQueue> observations = std::make_shared<ObservationQueue>();
  std::shared_ptr<WriterChannel> wake = std::make_shared<WriterChannel>();
  followers::LiveService* live = nullptr;
  std::shared_ptr<ChangeSignal> changes = std::make_shared<ChangeSignal>();
  std::function<void()> on_change = [] {};
  // Hands a watch batch's paths (or "everything") to the content indexing that runs beside this
  // service, so a note changed in a folder added later is indexed again too.
  std::function<void(const std::vector<std::string>&, bool)> request_content;
};

struct SourceStatusRow {
  std::int64_t id = 0;
  std::string root;
  bool names_enabled = false, content_enabled = false, enabled = false;
  std::optional<std::string> last_error;
  std::uint64_t objects = 0;
};
struct SourceStatusList {
  std::vector<SourceStatusRow> rows;
  records::SourceConfiguration configuration;
  std::uint64_t revision = 0;
};

// Callers hold the service lock for the two readers below.
Result<SourceStatusList> source_status(SourceService& service);
Result<std::uint64_t> count_content_kind(SourceService& service, const std::string& kind);
Result<CatalogueStatus> catalogue_status(SourceService& service, const NameIndexInputs& names);
// Callers hold the service lock.
Status restart_source_watch(SourceService& service, bool with_folders);
Result<SourceStatusList> update_source_configuration(SourceService& service,
                                                     const records::SourceConfiguration& configuration,
                                                     std::optional<std::uint64_t> expected_revision);

// The catalogue writer's form of a source configuration.
Configuration writer_configuration(const records::SourceConfiguration& configuration);

}  // namespace halvo::catalogue::sources
