#pragma once
// The desktop's global "enable animations" preference, read from the desktop settings store
// on a worker thread of its own and published into a cell that the music window polls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace halvo::animation_preference {

inline constexpr char kThreadName[] = "halvo-music-animation-preference";
inline constexpr char kSchemaId[] = "org.gnome.desktop.interface";
inline constexpr char kKey[] = "enable-animations";

struct Unknown {
  friend bool operator==(Unknown, Unknown) = default;
};
struct Failure {
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};
// Unknown before the first read; then whether animations are enabled, or why it is not known.
using State = std::variant<Unknown, bool, Failure>;

struct Snapshot {
  State state;
  bool changed = false;  // set by the worker on every change, cleared by `take`
};

struct MainContextHandle;  // the worker's GLib main context, kept out of this header

// Shared between the owner and the worker.
struct SharedCell {
  std::mutex mutex;
  Snapshot published;                         // guarded by mutex
  std::shared_ptr<MainContextHandle> context;  // guarded by mutex; set while the worker runs
  std::atomic<bool> stop{false};
  std::function<void()> waker;  // called by the worker after each change, without the mutex

  // The owner's read: the state and the changed flag, which this clears.
  Snapshot take();
  // Sets the stop flag and wakes the worker's main context so that it sees the flag now.
  void request_stop();
};

// The worker body: reads the preference, follows its changes until the stop flag is set.
void watch_animation_preference(SharedCell& cell);

// The owner's handle of one worker thread.
class Watcher {
 public:
  explicit Watcher(std::function<void()> waker);
  ~Watcher();  // stops and joins
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  Snapshot take() { return cell_->take(); }
  // Asks the worker to stop and waits up to `deadline`; true when it ended in time.
  // A worker that did not end in time is detached and ends on its own.
  bool stop(std::chrono::milliseconds deadline = std::chrono::seconds(2));

 private:
  struct Finished {
    std::mutex mutex;
    std::condition_variable done;
    bool value = false;
  };
  std::shared_ptr<SharedCell> cell_;
  std::shared_ptr<Finished> finished_;
  std::thread worker_;
};

}  // namespace halvo::animation_preference
