#pragma once
// Watches every directory below the source roots with inotify and hands batches of changed
// paths to a callback on the thread "halvo-source-watch". Never touches the database.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/owner_helper.h"

namespace halvo::catalogue::source_watch {

inline constexpr std::uint32_t kWatchMask = 0x3000FCC;
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxBatchPaths = 256;
inline constexpr std::size_t kEventBufferBytes = 65536;
inline constexpr char kThreadName[] = "halvo-source-watch";

struct SourceChanges {
  std::vector<std::string> paths;
  bool overflow = false;
  bool observed_file_changed = false;
};
using Callback = std::function<void(SourceChanges)>;

// The last failure, or a note of folders that could not be watched while the rest are.
struct FailureSlot {
  std::mutex mutex;
  std::optional<std::string> text;
  void set(std::string value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return text;
  }
};

// How a watch is added; tests put the kernel's refusals in its place.
using AddWatch = std::function<int(int inotify_fd, const std::string& path, std::uint32_t mask)>;

struct WatchState {
  int inotify_fd = -1;
  Configuration configuration;
  std::vector<std::string> roots;
  std::vector<std::string> observed_files;
  std::map<int, std::string> watches;
  std::shared_ptr<FailureSlot> failure = std::make_shared<FailureSlot>();
  AddWatch add_watch;
};

// Adds watches below `path` (recursive) or on it alone. A folder that vanished on the way is
// passed over; one the kernel refuses for want of access or watches is noted in the failure
// slot and the rest are still watched. Other faults are errors.
Status watch_tree(WatchState& state, const std::string& path, bool recursive);

// Folds one buffer of events into `batch`; an error is a watcher failure.
Status fold_events(WatchState& state, const char* events, std::size_t size, SourceChanges& batch);

class SourceWatch {
 public:
  SourceWatch() = default;
  SourceWatch(SourceWatch&&) noexcept = default;
  SourceWatch& operator=(SourceWatch&&) noexcept;
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;
  ~SourceWatch();

  std::optional<std::string> failure() const { return failure_ ? failure_->get() : std::nullopt; }
  bool running() const { return thread_.joinable(); }
  // Shuts the control socket down and joins the thread; nothing more is delivered.
  void stop();

 private:
  friend Result<SourceWatch> start_source_watch(std::vector<std::string>, std::vector<std::string>, Configuration,
                                                Callback, AddWatch);
  std::shared_ptr<FailureSlot> failure_;
  std::thread thread_;
  UniqueFd control_;
};

Result<SourceWatch> start_source_watch(std::vector<std::string> roots, std::vector<std::string> observed_files,
                                       Configuration configuration, Callback callback, AddWatch add_watch = {});

// The watcher's callback for the writer: each batch goes into the observation queue (paths as
// UTF-8 text, invalid bytes as U+FFFD) and wakes the writer.
Callback observe_batch(std::shared_ptr<ObservationQueue> queue, std::shared_ptr<WriterChannel> wake);

}  // namespace halvo::catalogue::source_watch
