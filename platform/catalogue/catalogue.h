#pragma once
// The writer-side handle of one open catalogue: the query connection, the state the writer
// worker shares, and the channel that hands the worker its commands.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/owner_helper.h"

namespace halvo::catalogue {

struct InstalledApp {
  std::string id;
  std::string name;
  std::string path;
  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

struct Configure {
  Configuration configuration;
  std::uint64_t generation = 0;
};
struct PublishApplications {
  std::vector<InstalledApp> applications;  // sorted
  std::uint64_t generation = 0;
};
// Paths are waiting in the observation queue.
struct Wake {};
// The catalogue handle is going away: the writer ends.
struct Shutdown {};
using WriterCommand = std::variant<Configure, PublishApplications, Wake, Shutdown>;

inline constexpr std::size_t kWriterChannelCapacity = 8;

// The writer worker's command channel. Once closed (the worker has gone) sends fail.
class WriterChannel {
 public:
  // Waits while kWriterChannelCapacity commands are waiting.
  bool send(WriterCommand command);
  // Queues one observation wake-up unless one is already waiting; never blocks.
  bool wake();
  // The next command, waiting at most `wait`; none on time-out or once closed and empty.
  std::optional<WriterCommand> receive(std::chrono::milliseconds wait);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<WriterCommand> queue_;
  bool closed_ = false;
};

inline constexpr std::size_t kMaxQueuedObservations = 8192;
inline constexpr std::size_t kMaxQueuedObservationBytes = 4'194'304;

// Changed paths waiting for the writer, each once; too many turn into "everything changed".
struct ObservationQueue {
  std::mutex mutex;
  std::vector<std::string> pending;
  bool overflowed = false;
  // Everything waiting, leaving the queue empty and listing again.
  std::pair<std::vector<std::string>, bool> drain();
};
void queue_observations(ObservationQueue& queue, WriterChannel& wake, const std::vector<std::string>& paths,
                        bool overflow);

namespace service {
struct NamesState;
}

// What the catalogue handed to its writer. The writer's own account (its status texts and what
// it has in hand) is its names state, which the writer alone keeps.
struct CatalogueState {
  Configuration configuration;
  std::uint64_t generation = 0;  // of the configuration last handed to the writer; 0 before
  std::set<std::int64_t> source_ids;
  bool configuration_pending = false;
};

// What the catalogue and its writer worker share.
struct CatalogueShared {
  std::shared_ptr<WriterChannel> channel = std::make_shared<WriterChannel>();
  // The writer's names state; none for a catalogue opened without a writer.
  std::shared_ptr<service::NamesState> names;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::mutex> source_configuration = std::make_shared<std::mutex>();
};

class Catalogue {
 public:
  Catalogue(CatalogueDatabase query, CatalogueShared shared);

  // Hands a source configuration to the writer worker (none: the current one again, always
  // sent). An unchanged configuration already applied, with no status pending, sends nothing.
  Status reconfigure(const std::optional<Configuration>& configuration);

  CatalogueState state() const;
  const CatalogueShared& shared() const { return shared_; }

 private:
  bool writer_reports_failure() const;

  CatalogueShared shared_;
  mutable std::shared_mutex state_lock_;
  CatalogueState state_;
  std::mutex connection_lock_;
  CatalogueDatabase query_;
};

}  // namespace halvo::catalogue
