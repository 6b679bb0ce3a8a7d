#pragma once
// The interface's side of content indexing for one open catalogue: the saved content scopes
// are loaded, the "halvo-content-index" thread started beside the catalogue writer and
// reporting into it, and callers can ask whether indexing is on or wait for it to catch up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/writer.h"
#include "platform/catalogue_extract/content_refresh.h"

namespace halvo::catalogue::content {

inline constexpr auto kContentWaitStep = std::chrono::milliseconds(50);
inline constexpr std::size_t kMaxSavedContentScopes = 4096;

// The running content indexing; stopping (or destroying) it ends and joins the thread.
class ContentIndexing {
 public:
  ContentIndexing() = default;
  ContentIndexing(ContentIndexing&&) noexcept = default;
  ContentIndexing& operator=(ContentIndexing&& other) noexcept;
  ContentIndexing(const ContentIndexing&) = delete;
  ContentIndexing& operator=(const ContentIndexing&) = delete;
  ~ContentIndexing();
  void stop();

  std::shared_ptr<ContentIndexState> state;
  std::shared_ptr<std::atomic<std::uint64_t>> changes;

 private:
  friend Result<ContentIndexing> start_content_indexing(const std::string&, service::OpenWriter&,
                                                        std::function<void()>,
                                                        std::function<throttle::IndexingPressure()>);
  std::thread thread_;
};

// Loads the enabled content scopes of the catalogue at `database_path` and starts the content
// thread, which reports the paths it indexed to `writer`.
Result<ContentIndexing> start_content_indexing(
    const std::string& database_path, service::OpenWriter& writer, std::function<void()> on_change = [] {},
    std::function<throttle::IndexingPressure()> sample = [] { return throttle::indexing_pressure(); });

// Waits until the completed generation reaches `generation` and no pass runs; with `cancel`
// raised it ends with "Query interrupted by cancellation". `outcome`, when given, receives the
// last pass's outcome, read under the same lock that saw it done.
Status wait_for_content_index(ContentIndexState& state, std::uint64_t generation,
                              const std::atomic<bool>* cancel = nullptr,
                              std::vector<std::string>* outcome = nullptr);

}  // namespace halvo::catalogue::content
