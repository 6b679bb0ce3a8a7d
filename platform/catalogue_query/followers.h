#pragma once
// Live name search: a cached follower reader over the catalogue a writer keeps changing, brought
// up to date as cheaply as possible before each listing.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/change_signal.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/sources_config.h"

namespace halvo::catalogue {

struct CatalogueStatus {
  std::vector<std::string> errors;
  std::uint64_t changes = 0;
  bool indexing = false;
};

namespace followers {

struct FollowerReader {
  query::ReadOnlyCatalogue catalogue;
  std::uint64_t last_counter = 0;
  std::mutex refresh;
};

// The parts of the catalogue service a live search uses.
struct LiveService {
  std::string database_path;
  std::string reader_directory;
  content::ContentQueue* queue = nullptr;
  std::mutex lock;  // the source service lock
  std::shared_ptr<ChangeSignal> changes = std::make_shared<ChangeSignal>();
  sources::ExclusionConfiguration exclusion;  // excluded directories and ignored patterns in force
  std::function<Result<CatalogueStatus>()> status = [] { return Result<CatalogueStatus>(CatalogueStatus{}); };
  std::unique_ptr<FollowerReader> reader;
};

Result<query::ListingResult> refresh_follower(LiveService& service, const QueryRequest& request);

}  // namespace followers
}  // namespace halvo::catalogue
