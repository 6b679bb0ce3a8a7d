#pragma once
// The catalogue writer service: the one thread per open catalogue ("halvo-names") that owns the
// only writable connection of its names side. It applies source configurations, publishes the
// installed applications, observes the paths the folder watch and the content refresh queue,
// keeps the names snapshot in step (overlays, full builds on a names builder thread) and
// reports what happened through the shared `NamesState`.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/catalogue.h"
#include "foundation/change_signal.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/names_events.h"
#include "platform/catalogue/owner_helper.h"
#include "platform/catalogue/producer.h"
#include "platform/catalogue/throttle.h"

namespace halvo::catalogue::service {

inline constexpr auto kWriterPollInterval = std::chrono::milliseconds(10);
inline constexpr auto kBusyRetry = std::chrono::milliseconds(50);
inline constexpr std::size_t kNamesBuilderStackBytes = 262144;
// A names build whose producer was killed or crashed is started again this many times in a row
// before its failure stands.
inline constexpr unsigned kMaxBuilderRestarts = 3;
inline constexpr std::size_t kMaxPendingObservations = 8192;
inline constexpr std::size_t kMaxPendingObservationBytes = 4'194'304;
inline constexpr std::int64_t kDirtyRowsPerPass = 512;
inline constexpr const char* kAppsRoot = "halvo://apps";

// Everything the writer thread is started with; the starter keeps the other ends.
struct WriterStart {
  std::shared_ptr<WriterChannel> commands;
  std::string database_path;
  std::string names_path;  // empty: the database path with the extension "names"
  std::shared_ptr<NamesState> shared;
  std::shared_ptr<std::atomic<std::uint64_t>> configuration_generation;
  std::shared_ptr<std::atomic<std::uint64_t>> applications_generation;
  std::shared_ptr<std::mutex> source_configuration;
  std::shared_ptr<std::mutex> application_publication;
  std::shared_ptr<ObservationQueue> observations;
  // Bumped after a pass that moved what filename search sees (`names_fingerprint`).
  std::shared_ptr<ChangeSignal> names_changed;
  // Full names builds (normally the verified packaged producer, `producer_names_builder`).
  NamesBuilder builder;
  std::function<throttle::IndexingPressure()> sample = [] { return throttle::indexing_pressure(); };
};

// The body of the writer thread: runs until shutdown, the channel closing, or a failed start-up
// (its text then stands in `status`).
void run(WriterStart start);

// Builds through the packaged producer, verified on every build: the one beside the running
// executable, or the one in `directory` when given.
NamesBuilder producer_names_builder(producer::Provenance provenance, std::string directory = {});

// ---- names builds on their own thread ----

// The one message of a names builder thread.
struct BuildReplySlot {
  std::mutex mutex;
  std::optional<Result<HelperReply>> reply;
  bool ended = false;  // the thread has finished (with or without a message)
};

struct NamesBuild {
  std::shared_ptr<std::atomic<std::uint64_t>> generation;  // 0 cancels the build
  std::shared_ptr<BuildReplySlot> slot;
  pthread_t thread{};
  bool joinable = false;
};

// Starts the "halvo-names-builder" thread (256 KiB stack) running one full build.
Result<NamesBuild> spawn_names_builder(const std::string& database_path, const Configuration& configuration,
                                       std::uint64_t generation, const NamesBuilder& builder);
// Cancels the build and waits for its thread; a finished build's pending file is removed.
void cancel_names_build(std::optional<NamesBuild>& build);

// ---- the handle the catalogue keeps ----

// Starts the writer thread; stop() (or the destructor) advances the configuration generation,
// sends the shutdown and joins, which also waits for a names build in flight to end.
class WriterService {
 public:
  static Result<WriterService> start(WriterStart start);
  WriterService() = default;
  WriterService(WriterService&& other) noexcept;
  WriterService& operator=(WriterService&& other) noexcept;
  WriterService(const WriterService&) = delete;
  WriterService& operator=(const WriterService&) = delete;
  ~WriterService();
  void stop();

 private:
  std::shared_ptr<WriterChannel> commands_;
  std::shared_ptr<std::atomic<std::uint64_t>> configuration_generation_;
  pthread_t thread_{};
  bool joinable_ = false;
};

// Everything one open catalogue's writer shares with the rest of the program, and the running
// writer itself. The catalogue handle is built over `shared` (`Catalogue(query, shared)`); the
// folder watch and the content refresh report into `observations` with `shared.channel`.
struct OpenWriter {
  CatalogueShared shared;
  std::shared_ptr<NamesState> names = std::make_shared<NamesState>();
  std::shared_ptr<std::atomic<std::uint64_t>> applications_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::mutex> application_publication = std::make_shared<std::mutex>();
  // The highest applications generation sent so far (raised under `application_publication`).
  std::shared_ptr<std::atomic<std::uint64_t>> published_applications = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ObservationQueue> observations = std::make_shared<ObservationQueue>();
  std::shared_ptr<ChangeSignal> names_changed = std::make_shared<ChangeSignal>();
  WriterService service;  // last: stopped before the rest goes
};
// Creates the shared parts and starts the writer of the catalogue at `database_path`.
Result<OpenWriter> open_writer(const std::string& database_path, NamesBuilder builder,
                               std::function<throttle::IndexingPressure()> sample = [] {
                                 return throttle::indexing_pressure();
                               });

// ---- application publication (the writer's application stage) ----

struct Publication {
  std::vector<InstalledApp> applications;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point due;
};

struct PublicationContext {
  WriterContext& context;
  const std::atomic<std::uint64_t>& applications_generation;
  std::mutex& publication_lock;
  NamesState& shared;
  std::string apps_path;
  std::uint64_t configuration_generation = 0;  // the applied one
};

// Makes the catalogue's application rows equal to the list and writes the applications
// snapshot. Returns the publication back when the database was busy (due again 50 ms later).
std::optional<Publication> publish_applications(PublicationContext& publication, Publication pending);

}  // namespace halvo::catalogue::service
