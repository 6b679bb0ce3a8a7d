#pragma once
// The catalogue writer's two ways into the base tables: observing one path (an object keyed by
// its native identity, a location keyed by its path) and crawling whole source roots in short
// batches, retiring afterwards what the walk did not see.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/owner_helper.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue/throttle.h"

namespace halvo::catalogue {

inline constexpr std::size_t kMaxStoredFailures = 32;
inline constexpr std::size_t kMaxFailureBytes = 32768;
inline constexpr std::size_t kMaxFailureMessageBytes = 2048;
// A crawl batch is one short write transaction, so that the event path and foreground work,
// which wait for the batch to end, are held up for a few milliseconds at most.
inline constexpr std::size_t kCrawlBatchPaths = 64;
inline constexpr std::chrono::milliseconds kCrawlBatchTime{4};
inline constexpr std::size_t kMaxDirtyLocations = 8192;
inline constexpr std::size_t kMaxReplayRows = 8192;
inline constexpr std::size_t kMaxReplayBytes = 2097152;
inline constexpr std::size_t kSourceErrorCharacters = 8192;  // of the sources' summary, not bytes

// What went wrong without stopping the work: bounded messages and the count of all.
class FailureList {
 public:
  void push(std::string_view message);
  std::uint64_t count() const { return count_; }
  const std::vector<std::string>& messages() const { return messages_; }
  // "{count} indexing failures: {messages joined by "; "}[; {n} additional failures]".
  std::string summary() const;
  // Moves every stored message of `other` in (each counts) and adds its unstored failures.
  void absorb(const FailureList& other);

 private:
  std::vector<std::string> messages_;
  std::uint64_t count_ = 0;
  std::size_t bytes_ = 0;
};

struct WriterContext {
  Connection& db;
  std::string database_path;
  std::optional<std::int64_t> crawl_cursor;
};

// The catalogue's own files, never indexed.
struct CatalogueArtifacts {
  std::vector<std::string> files;
  std::vector<std::string> pending_prefixes;
};
bool is_catalogue_artifact(const CatalogueArtifacts& artifacts, std::string_view path);
namespace service {
// The database's own files (and those of its canonical path when that differs).
CatalogueArtifacts catalogue_artifacts(const std::string& database_path);
}  // namespace service

// Success without a flag or with a clear one; else "Query interrupted by cancellation".
Status interrupted_error(const std::atomic<bool>* cancel);

namespace content {
// Marks the folder and everything below it absent, in one transaction, and retires the
// objects left without a present location. Trailing "/" of the folder do not matter.
Status deactivate_subtree(Connection& db, const std::string& folder);
}  // namespace content

Status record_dirty_locations(Connection& db, std::int64_t object, const std::string& path, std::int64_t new_object);
Status relink_source_links(Connection& db, std::int64_t old_object, std::int64_t new_object);
Result<std::optional<std::string>> source_error_summary(Connection& db);

namespace service {

// One write batch: its names-event revision, 0 when events are not recorded (then the batch
// first yields to foreground catalogue work).
Result<std::int64_t> begin_names_batch(WriterContext& context, bool record_names_events);
Status stamp_event_cursor(WriterContext& context, const std::string& path, std::int64_t revision);
Status record_names_replay(WriterContext& context, const std::string& path, std::int64_t revision);
Status commit_names_batch(WriterContext& context, const std::string& path, std::int64_t revision);

// Records one path as it is now (links not followed); the object now at the path, or none.
Result<std::optional<std::int64_t>> observe_path(WriterContext& context, std::int64_t source_id,
                                                 const std::string& path, std::int64_t stamp);

struct CrawlRequest {
  Configuration configuration;
  std::vector<std::string> roots;
  std::uint64_t generation = 0;
  const std::atomic<std::uint64_t>* current_generation = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool record_names_events = false;
  bool report_failures = false;
  CatalogueArtifacts artifacts;
  // Off, every path is recorded by the per-path observation, which the set-wise recording of
  // new paths must match row for row.
  bool set_wise = true;
  std::function<throttle::IndexingPressure()> sample = [] { return throttle::indexing_pressure(); };
};
// Faults met on the way (a missing root, an unreadable folder, a file gone during the walk)
// leave out only their own paths and never stop the crawl: with `report_failures` their summary
// is returned, otherwise nothing. Errors are the database's, supersession and cancellation.
Result<std::optional<std::string>> crawl_sources(WriterContext& context, const CrawlRequest& request);
// The crawl with `report_failures` on: the catalogue owner helper and the writer's full
// reconciliation want the summary of what the walk could not see.
Result<std::optional<std::string>> crawl_sources_reporting(WriterContext& context, CrawlRequest request);

struct ObservationOutcome {
  std::vector<std::string> changed;  // sorted, no repeats
  // Paths that could not be examined: dropped from this batch alone, each with its error.
  std::vector<std::string> skipped;
};
// One observation batch over the pass's pending paths: folders crawled, entries observed,
// gone ones and vanished folders retired, all stamped with one names-event revision.
Result<ObservationOutcome> apply_observations(WriterContext& context, const Configuration& configuration,
                                              const std::vector<std::string>& pending, std::uint64_t generation,
                                              const std::atomic<std::uint64_t>& current_generation,
                                              const std::function<throttle::IndexingPressure()>& sample =
                                                  [] { return throttle::indexing_pressure(); });

}  // namespace service
}  // namespace halvo::catalogue
