/*
 * Lets a task await a descriptor by handing it to one process-wide thread that sits in ppoll. The
 * awaiter's first poll registers an entry and writes to an eventfd, which breaks the blocked ppoll
 * so that the thread rebuilds its list. When a wait ends, the thread takes the entry out, stores
 * the outcome in the state shared with the awaiter and wakes the task; dropping the awaiter
 * earlier takes the entry out instead. The entry list and each wait's state have their own mutex,
 * and the two are not held together.
 */
#include "glaze/platform/linux/descriptor_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"

namespace glaze::linux_platform {

namespace {

using Outcome = halvo::Result<DescriptorWaitEnd>;

// What one wait shares between its awaiting task and the watching thread.
struct WatchState {
  std::mutex mutex;
  std::optional<Outcome> outcome;
  Waker waker;

  void finish(Outcome value) {
    Waker woken;
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(value));
      woken = std::move(waker);
    }
    // Woken after the lock is released, since the resumed task takes the same mutex in poll and
    // take.
    woken.wake();
  }
};

struct Entry {
  std::uint64_t id = 0;  // never reused, unlike an address
  halvo::UniqueFd fd;
  short events = 0;
  Instant deadline;
  std::shared_ptr<WatchState> watch;
};

halvo::Error wait_errno_error(const char* what) { return halvo::Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// The watching thread and the descriptors it watches. It lives as long as the process: waits may
// be started from any thread at any time, and an idle thread costs one blocked ppoll.
class Watcher {
 public:
  static halvo::Result<Watcher*> shared() {
    // Initialised once even when several threads race here; a failed start is kept too, so later
    // waits get the same error.
    static halvo::Result<Watcher*> started = start();
    return started;
  }

  halvo::Status add(int fd, short events, Instant deadline, std::shared_ptr<WatchState> watch) {
    // The duplicate refers to the same open file, so it turns ready together with the caller's
    // descriptor; close-on-exec keeps it from leaking into child programs.
    halvo::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return halvo::fail(wait_errno_error("Failed to duplicate the descriptor to wait for"));
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(Entry{next_id_++, std::move(own), events, deadline, std::move(watch)});
    }
    // Without this the thread could stay blocked in ppoll on a list that lacks the new entry.
    wake();
    return {};
  }

  // The duplicate is closed here, outside the lock, and the thread stops watching it.
  void remove(const WatchState* watch) {
    std::optional<Entry> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.watch.get() == watch; });
      if (it == entries_.end()) return;
      removed.emplace(std::move(*it));
      entries_.erase(it);
    }
    wake();
  }

 private:
  static halvo::Result<Watcher*> start() {
    auto* watcher = new Watcher();
    watcher->wake_ = halvo::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!watcher->wake_) {
      delete watcher;
      return halvo::fail(wait_errno_error("Failed to create the descriptor watcher's wake-up"));
    }
    try {
      // The detached thread keeps using the object, so it is deleted only where no thread was
      // started.
      std::thread([watcher] { watcher->run(); }).detach();
    } catch (const std::system_error& error) {
      delete watcher;
      return halvo::fail(fmt::format("Failed to start the descriptor watcher: {}", error.what()));
    }
    return watcher;
  }

  void wake() const {
    std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void run() {
    halvo::set_current_thread_name(kDescriptorThreadName);
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> watched;
    for (;;) {
      // Slot 0 is the wake-up, so the descriptor at fds[i] belongs to the id at watched[i - 1].
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      watched.clear();
      std::optional<Instant> earliest;
      {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
          fds.push_back(pollfd{entry.fd.get(), entry.events, 0});
          watched.push_back(entry.id);
          earliest = earliest ? std::min(*earliest, entry.deadline) : entry.deadline;
        }
      }
      timespec timeout{};
      timespec* limit = nullptr;
      if (earliest) {
        // A deadline already passed is clamped to zero, which makes ppoll check once and return.
        // With 1.5 s left, ns is 1'500'000'000 and the timespec becomes 1 s and 500'000'000 ns.
        auto left = std::max(Duration::zero(), *earliest - std::chrono::steady_clock::now());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout = timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        limit = &timeout;
      }
      int ready = ::ppoll(fds.data(), fds.size(), limit, nullptr);
      if (ready < 0 && errno != EINTR) {
        fail_all(wait_errno_error("Failed to wait for descriptors"));
        continue;
      }
      if (fds[0].revents) {
        // Read back to zero, or the next ppoll would return at once. An entry is added before its
        // wake-up is written, so the next round's list holds it even if this read consumed the
        // signal.
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      // A descriptor removed since the list was built may be closed by now and report POLLNVAL;
      // its id then matches no entry in finish_due.
      std::vector<std::uint64_t> readied;
      for (std::size_t i = 1; i < fds.size(); ++i)
        if (ready > 0 && fds[i].revents) readied.push_back(watched[i - 1]);
      finish_due(watched, readied);
    }
  }

  // Ends the waits whose descriptor was found ready or whose deadline has passed. Only the waits
  // of this round's poll are judged, so one added meanwhile is polled once before its deadline
  // counts; one removed meanwhile is no longer an entry.
  void finish_due(const std::vector<std::uint64_t>& watched, const std::vector<std::uint64_t>& readied) {
    const Instant now = std::chrono::steady_clock::now();
    std::vector<std::pair<Entry, DescriptorWaitEnd>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        bool is_ready = std::find(readied.begin(), readied.end(), it->id) != readied.end();
        bool polled = std::find(watched.begin(), watched.end(), it->id) != watched.end();
        if (!is_ready && (!polled || it->deadline > now)) {
          ++it;
          continue;
        }
        ended.emplace_back(std::move(*it), is_ready ? DescriptorWaitEnd::Ready : DescriptorWaitEnd::DeadlinePassed);
        it = entries_.erase(it);
      }
    }
    // Finished outside the lock, as a woken task may add or remove waits, which takes mutex_.
    for (auto& [entry, end] : ended) entry.watch->finish(end);
  }

  // The failure belongs to the whole ppoll call, so all current entries get it, including those
  // added since the list was built.
  void fail_all(const halvo::Error& error) {
    std::vector<Entry> failed;
    {
      std::lock_guard lock(mutex_);
      failed.swap(entries_);
    }
    for (Entry& entry : failed) entry.watch->finish(halvo::fail(error));
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
  halvo::UniqueFd wake_;
};

class DescriptorWait : public LeafAwaiter<DescriptorWait> {
 public:
  DescriptorWait(int fd, short events, Instant deadline) : fd_(fd), events_(events), deadline_(deadline) {}
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;
  ~DescriptorWait() {
    if (watcher_) watcher_->remove(watch_.get());
  }

  Poll poll(const Waker& waker) {
    if (!watch_) start(waker);
    // Testing the outcome and storing the waker under one lock leaves no gap in which finish could
    // miss the waker.
    std::lock_guard lock(watch_->mutex);
    if (watch_->outcome) return Poll::Ready;
    watch_->waker = waker;
    return Poll::Pending;
  }
  Outcome take() {
    std::lock_guard lock(watch_->mutex);
    return std::move(*watch_->outcome);
  }

 private:
  void start(const Waker& waker) {
    watch_ = std::make_shared<WatchState>();
    // Stored before add, because the thread may end the wait before add returns.
    watch_->waker = waker;
    auto watcher = Watcher::shared();
    if (!watcher) {
      watch_->outcome.emplace(halvo::fail(watcher.error()));
      return;
    }
    if (auto added = (*watcher)->add(fd_, events_, deadline_, watch_); !added) {
      watch_->outcome.emplace(halvo::fail(std::move(added).error()));
      return;
    }
    // Set only after a successful add, so the destructor has nothing to remove after a failed one.
    watcher_ = *watcher;
  }

  int fd_;
  short events_;
  Instant deadline_;
  std::shared_ptr<WatchState> watch_;
  Watcher* watcher_ = nullptr;
};

}  // namespace

Future<halvo::Result<DescriptorWaitEnd>> wait_for_descriptor(int fd, short events, Instant deadline) {
  co_return co_await DescriptorWait(fd, events, deadline);
}

}  // namespace glaze::linux_platform
