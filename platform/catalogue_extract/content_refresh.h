#pragma once
// The content refresh: the thread "halvo-content-index" that walks the content folders (or
// only the paths reported changed in them), observes every document and indexes its text.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/owner_helper.h"
#include "platform/catalogue/throttle.h"

namespace halvo::catalogue::content {

inline constexpr std::size_t kMaxOpenDirectories = 256;
inline constexpr std::size_t kMaxScopeFailures = 20;
inline constexpr std::size_t kMaxPassFailures = 32;
inline constexpr char kContentThreadName[] = "halvo-content-index";
// A pass that met another connection's lock runs again after this pause, doubled each time the
// lock is met again, up to the longest.
inline constexpr auto kContentBusyRetry = std::chrono::milliseconds(250);
inline constexpr auto kContentBusyRetryLongest = std::chrono::seconds(5);
// Past this many paths given back, the next pass walks the whole scopes instead.
inline constexpr std::size_t kMaxRetriedContentPaths = 256;

struct ContentIndexState {
  std::mutex mutex;
  std::condition_variable changed;
  std::mutex commit;  // the content commit lock
  Configuration configuration;
  std::vector<std::string> queued_paths;
  std::vector<std::string> last_outcome;
  std::uint64_t requested = 0;
  std::uint64_t completed = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  bool full_refresh = false;
  bool running = false;
  bool stopped = false;
  bool enabled = true;
};

struct RefreshContext {
  std::string database_path;
  std::shared_ptr<ContentIndexState> state;
  std::shared_ptr<std::atomic<std::uint64_t>> changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<void()> on_change = [] {};
  std::shared_ptr<ObservationQueue> queue;
  std::shared_ptr<WriterChannel> wake;
  std::function<throttle::IndexingPressure()> sample = [] { return throttle::indexing_pressure(); };
};

// The thread body: runs passes until the state is stopped.
void refresh_content(RefreshContext context);

}  // namespace halvo::catalogue::content
