#pragma once
// Passage retrieval over indexed document text: eligibility, lexical and semantic ranking,
// their fusion, the process-wide caches, citations and the service-level entry points.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue_query/embedding_store.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_query/sources_config.h"

namespace halvo::catalogue::retrieval {

inline constexpr std::size_t kMaxPassages = 200;
inline constexpr std::size_t kRetrievalCacheEntries = 128;
inline constexpr std::uint64_t kRetrievalCacheBytes = 4'194'304;
inline constexpr std::uint64_t kTitleIndexBytes = 2'097'152;
inline constexpr std::size_t kMaxFailures = 20;
inline constexpr std::size_t kBacklogBatch = 32;

struct RetrievalResult {
  std::vector<Passage> passages;
  std::vector<std::string> failures;
  std::string semantic;  // "not-requested", "ready" or "no-current-embeddings"
};

// "FROM chunks c JOIN ..." with its conditions and values, for a caller's select list.
query::SqlPredicate passage_filter_sql(const QueryRequest& filter);
Result<Passage> read_passage(Connection& db, std::int64_t chunk_id, double score);
Result<std::optional<std::string>> eligible_path(Connection& db, std::int64_t object_id, const QueryRequest& filter);

using IdList = std::shared_ptr<const std::vector<std::int64_t>>;
IdList cache_lookup(const std::string& scope, std::uint64_t generation, const std::string& entry);
void cache_insert(const std::string& scope, const std::string& entry, std::uint64_t generation, IdList list,
                  std::uint64_t retrieval_generation);
std::uint64_t retrieval_generation();
void invalidate_retrieval_caches();

Result<IdList> eligible_objects(Connection& db, const QueryRequest& request, const std::string& scope,
                                std::uint64_t metadata_generation, std::uint64_t retrieval_generation);
Result<std::vector<std::int64_t>> rank_passages(Connection& db, const query::SqlPredicate& filter,
                                                const QueryRequest& request, std::size_t limit, bool lexical,
                                                bool current_revision);

Status begin_lexical_savepoint(Connection& db);
Status release_lexical_savepoint(Connection& db, bool& finished);
void rollback_lexical_savepoint(Connection& db, bool finished);

Result<RetrievalResult> retrieve_lexical(Connection& db, const QueryRequest& request);

// The parts of the catalogue service that these operations take, under its locks.
struct ServiceAccess {
  content::ContentQueue* queue = nullptr;
  std::mutex* lock = nullptr;
  Connection* db = nullptr;
  records::SourceConfiguration installed;
  sources::ExclusionConfiguration exclusion;  // the current source exclusion policy
};

// Leaves out the passages whose path the policy excludes: what a search hands out must pass the
// check a citation of it meets.
void keep_citable(std::vector<Passage>& passages, const sources::ExclusionConfiguration& policy);

Result<RetrievalResult> search_with_installed_policy(ServiceAccess& service, const QueryRequest& request);
// The cited passages as they are now, in order, or the first refusal: a source excluded, no
// longer approved, changed in the catalogue or on disk, or gone.
Result<std::vector<Passage>> read_citation(ServiceAccess& service, const std::vector<Passage>& cited,
                                           const CancelFlag& cancel = {});
Status store_embeddings(ServiceAccess& service, const BacklogItem& chunk, const std::vector<float>& values,
                        const std::string& model);
struct Coverage {
  std::uint64_t chunks = 0;
  std::uint64_t embedded = 0;
};
Result<Coverage> embedding_coverage(ServiceAccess& service, const QueryRequest& scope, const std::string& model);
Result<std::vector<BacklogItem>> embedding_backlog(ServiceAccess& service, const QueryRequest& scope,
                                                   const std::string& model);

}  // namespace halvo::catalogue::retrieval
