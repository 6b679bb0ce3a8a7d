#pragma once
// The semantic side of a catalogue service: one semantic retrieval at a time (a lock taken
// without waiting, so lexical and name searches never queue behind one), the job that goes on
// indexing in the background after a retrieval answered ("halvo-source-embeddings"), the shared
// job counter that makes every older job stale, and the local embedding worker they share.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/change_signal.h"
#include "foundation/result.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_embedding/embedding.h"
#include "platform/catalogue_query/records.h"

namespace halvo::catalogue_service {

class CatalogueService;

inline constexpr char kSemanticThreadName[] = "halvo-source-embeddings";
inline constexpr char kBackgroundSuperseded[] = "Background indexing superseded";
inline constexpr const char* kQueryPrefix = "Represent this sentence for searching relevant passages: ";

struct SemanticJobToken {
  std::uint64_t job = 0;
  std::uint64_t scope_revision = 0;
  friend bool operator==(const SemanticJobToken&, const SemanticJobToken&) = default;
};

struct SemanticProgress {
  std::uint64_t in_scope = 0;
  std::uint64_t embedded = 0;
  friend bool operator==(const SemanticProgress&, const SemanticProgress&) = default;
};

struct SemanticJobStatus {
  std::optional<SemanticJobToken> token;
  bool indexing = false;
  SemanticProgress progress;
  std::optional<std::string> message;
};

// A job handed to the background worker: the query (with its model and vector) whose scope it
// indexes. It stays the current job after its run ("held") until a content change marks it
// pending again, so each change embeds only what is still missing.
struct PlacedJob {
  catalogue::QueryRequest query;
  SemanticJobToken token;
  SemanticProgress progress;
  // Whether the job is submitted pending (passages were missing when it was placed).
  bool keep_indexing = false;
  // Pending: the worker is to run the job.
  bool indexing = false;
  std::optional<std::string> message;
  catalogue::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
};

struct SemanticJobState {
  // Serialises semantic retrievals of every panel; taken with try_lock only.
  std::mutex job_lock;
  // The job state; held only for short reads and writes.
  std::mutex state;
  std::optional<PlacedJob> placed;
  // A foreground query uses the embedding process; the worker waits between chunks meanwhile.
  bool active_request = false;
  // The worker runs a job (perhaps one no longer current).
  bool running = false;
  bool shutting_down = false;
  std::condition_variable wake;
  std::atomic<std::uint64_t> counter{0};
  catalogue::embedding::EmbeddingModelSlot slot;
  // Where the model and worker are found; tests put a stand-in here.
  catalogue::embedding::EmbeddingModelPaths paths = catalogue::embedding::model_paths();
  // How hot the machine is and how full its battery; tests read a fixture tree.
  std::function<catalogue::throttle::IndexingPressure()> pressure = [] {
    return catalogue::throttle::indexing_pressure();
  };
  std::chrono::milliseconds pressure_pause{100};
  // Starts the worker's thread; tests put one here that fails as a thread start can, with
  // std::system_error.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
  std::mutex worker_lock;
  std::thread worker;
};

// Whether background embedding waits: a hot machine, or a discharging battery below 20 %.
bool holds_background_embedding(const catalogue::throttle::IndexingPressure& pressure);

// The revision of the content scope jobs are judged against: it moves with every installed
// source configuration.
std::uint64_t content_scope_revision(CatalogueService& service);

// "Query interrupted by cancellation", "Semantic retrieval was superseded", "Content scope
// changed during semantic retrieval", or success.
Status check_semantic_current(CatalogueService& service, const SemanticJobToken& token,
                              const catalogue::CancelFlag& cancel);

// Draws a new job id and clears the placed job; fails "Semantic job lock failed" never (the
// state mutex is not poisonable) but "Semantic source owner is shutting down" once stopping.
Result<SemanticJobToken> begin_semantic_request(CatalogueService& service);
// Ends the foreground use of the embedding worker; without `keep` (after a failure) the worker
// is stopped first. The background worker, paused between two chunks meanwhile, goes on with
// the job placed next.
void end_foreground_embedding(CatalogueService& service, bool keep);

// Places a job for the worker thread, starting it when needed.
Status submit_semantic_job(CatalogueService& service, PlacedJob job);
Result<SemanticJobStatus> semantic_status(CatalogueService& service);
Status cancel_semantic_query(CatalogueService& service, const SemanticJobToken& token);
Status stop_embedding_model(CatalogueService& service);
// One text to its vector through the shared worker.
Result<std::vector<float>> embed_text(CatalogueService& service, const std::string& text,
                                      const catalogue::CancelFlag& cancel);
// The catalogue's content changed: the held job runs again, and the panels redraw.
void wake_semantic_worker(SemanticJobState& jobs, halvo::ChangeSignal& changes);
void wake_semantic_worker(CatalogueService& service);
// Whether an embedding worker process runs now; kept for the tests of the worker's lifetime.
bool embedding_worker_running(CatalogueService& service);

// Stops and joins the worker thread and the embedding process (the service's release).
void stop_semantic(SemanticJobState& jobs);

}  // namespace halvo::catalogue_service
