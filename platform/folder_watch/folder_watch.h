#pragma once
// Reports the directories whose contents changed on disk. One kernel change watch per
// posted directory, not recursive: exactly the posted directories are watched.

#include <atomic>
#include <cstddef>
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

namespace halvo::folder_watch {

inline constexpr std::size_t kEventBufferBytes = 16'384;
inline constexpr std::size_t kWakeDrainBytes = 64;
// IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
// IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR
inline constexpr std::uint32_t kWatchMask = 16'781'260;
inline constexpr char kThreadName[] = "halvo-folder-watch";

using ReportCallback = std::function<void(const std::string& directory)>;

// Shared between the owner and the worker thread.
struct SharedCell {
  std::mutex mutex;
  std::optional<std::vector<std::string>> posted;  // guarded by mutex; taken by the worker
  std::atomic<bool> stop{false};
  ReportCallback report;  // called on the worker thread, without the mutex
};

using WatchTable = std::map<int, std::string>;  // watch descriptor -> watched directory

// Folds one buffer of kernel events into `changed` (first-seen order, no repeats). A watch the
// kernel dropped leaves the table; a queue overflow counts as a change in every watched directory.
void collect_changes(const char* events, std::size_t size, WatchTable& table, std::vector<std::string>& changed);

// The worker loop. Owns `inotify_fd` and `wake_read_fd` and closes both when it ends. The
// wake pipe's write end stays with the owner, which closes it after joining the worker, so
// a late wake-up never writes into a descriptor number that was closed and reused.
void run_worker(UniqueFd inotify_fd, UniqueFd wake_read_fd, SharedCell& cell);

// The owner's handle: started once when the workspace is built, stopped when it goes away.
class Watcher {
 public:
  static Result<Watcher> start(ReportCallback report);

  Watcher(Watcher&&) noexcept;
  Watcher& operator=(Watcher&&) noexcept;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Replaces the watched set with `directories` (the full list from now on).
  void post(std::vector<std::string> directories);
  // Sets the stop flag, wakes the worker, joins it and then closes the wake pipe's write end.
  void stop();

 private:
  Watcher() = default;
  void wake();

  std::shared_ptr<SharedCell> cell_;
  UniqueFd wake_write_;
  std::thread worker_;
};

}  // namespace halvo::folder_watch
