#pragma once
// Source configurations as the catalogue accepts them, the content queue's shared operations,
// and two small filters over roots and passages.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/names_events.h"
#include "platform/records/source_configuration_record.h"

namespace halvo::catalogue {

inline constexpr std::size_t kMaxSourceEntries = 256;
inline constexpr std::size_t kMaxSourcePathBytes = 4096;
inline constexpr std::size_t kMaxQueuedContentPaths = 256;

namespace sources {

Result<std::string> normalize_root(std::string_view path);
Result<records::SourceConfiguration> validate_configuration(const records::SourceConfiguration& configuration);

// The exclusion policy installed with `configuration` (see installed_exclusion).
ExclusionConfiguration installed_exclusion(const records::SourceConfiguration& configuration);

bool keeps_new_object(std::optional<std::int64_t> excluded, const std::unordered_set<std::int64_t>& seen,
                      std::int64_t object);

}  // namespace sources

namespace content {

struct ContentQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> paths;
  bool everything = false;
  bool busy = false;
  bool stopped = false;
  bool installed = false;
  std::uint64_t requested = 0;
  std::uint64_t completed = 0;
  std::vector<std::string> errors;
};

struct RefreshRequest {
  std::vector<std::string> paths;
  bool everything = false;
};

Result<std::uint64_t> request_refresh(ContentQueue& queue, const RefreshRequest& request);
Status require_installed_configuration(ContentQueue& queue);

}  // namespace content

struct NameIndexStatus {
  std::optional<std::string> error;
  std::uint64_t applications_generation = 0;
  bool busy = false;
};

// What the writer side says about the name index, without waiting for the writer.
struct NameIndexInputs {
  ObservationQueue* observations = nullptr;
  // The writer's names state: a handed configuration stops counting as pending once the writer
  // applied it and published its build.
  service::NamesState* names = nullptr;
  const std::atomic<std::uint64_t>* applications_generation = nullptr;
};
Result<NameIndexStatus> name_index_status(const Catalogue& catalogue, const NameIndexInputs& inputs);

}  // namespace halvo::catalogue
