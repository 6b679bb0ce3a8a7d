/*
 * Watches a posted set of directories through inotify on one worker thread and reports those that
 * changed. The owner leaves a list or a stop flag in the shared cell and then writes a byte to a
 * pipe. The worker sleeps in poll on that pipe and the inotify descriptor, applies a new list
 * before sleeping again, and turns event batches into one report per directory. The watch table
 * belongs to the worker alone and needs no lock.
 */
#include "platform/folder_watch/folder_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/thread_name.h"

namespace halvo::folder_watch {
namespace {

// The header spells the mask as a number and does not include the inotify header; this check ties
// the two together at compile time.
static_assert(kWatchMask == (IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                             IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR));

// Applies the difference between the table and the new list. Directories in both keep their watch,
// so changes already queued for them are still reported.
void apply_posted_list(int inotify_fd, WatchTable& table, const std::vector<std::string>& wanted) {
  std::unordered_set<std::string> wanted_set(wanted.begin(), wanted.end());
  for (auto it = table.begin(); it != table.end();) {
    if (wanted_set.contains(it->second)) {
      ++it;
    } else {
      ::inotify_rm_watch(inotify_fd, it->first);
      it = table.erase(it);
    }
  }
  std::unordered_set<std::string> watched;
  for (const auto& [wd, path] : table) watched.insert(path);
  for (const auto& directory : wanted) {
    if (watched.contains(directory)) continue;
    int wd = ::inotify_add_watch(inotify_fd, directory.c_str(), kWatchMask);
    // A missing directory, a non-directory or an exhausted watch limit is skipped quietly.
    if (wd < 0) continue;
    table[wd] = directory;
    // Recorded at once so that a directory listed twice is added once.
    watched.insert(directory);
  }
}

// Relies on the pipe being non-blocking: once it is empty, read fails with EAGAIN and the loop
// ends. Several wake-ups collapse into one pass this way.
void drain_wake_pipe(int fd) {
  char bytes[kWakeDrainBytes];
  for (;;) {
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void note_changed(std::vector<std::string>& changed, const std::string& directory) {
  if (std::find(changed.begin(), changed.end(), directory) == changed.end()) changed.push_back(directory);
}

// Reads every queued event; returns the changed directories in first-seen order.
std::vector<std::string> read_events(int inotify_fd, WatchTable& table) {
  std::vector<std::string> changed;
  alignas(struct inotify_event) char buffer[kEventBufferBytes];
  for (;;) {
    ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The inotify descriptor is non-blocking too, so an empty queue arrives here as an error and
    // ends the batch.
    if (n <= 0) break;
    collect_changes(buffer, static_cast<std::size_t>(n), table, changed);
  }
  return changed;
}

}  // namespace

void collect_changes(const char* events, std::size_t size, WatchTable& table, std::vector<std::string>& changed) {
  std::size_t offset = 0;
  while (offset + sizeof(struct inotify_event) <= size) {
    struct inotify_event event;
    std::memcpy(&event, events + offset, sizeof event);
    // The optional file name follows the header, and len includes its padding. With a 16-byte
    // header and len 16, the next event starts 32 bytes on.
    offset += sizeof(struct inotify_event) + event.len;
    // Tested before the table lookup because an overflow event carries descriptor -1, which
    // matches no watch.
    if (event.mask & IN_Q_OVERFLOW) {
      // The kernel dropped events: any watched directory may have changed.
      for (const auto& [wd, path] : table) note_changed(changed, path);
      continue;
    }
    auto it = table.find(event.wd);
    // Events still queued for a watch that was already removed end up here and are dropped.
    if (it == table.end()) continue;
    note_changed(changed, it->second);
    // A deleted directory's watch is gone; its IN_IGNORED, perhaps read later, adds nothing.
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF)) table.erase(it);
  }
}

void run_worker(UniqueFd inotify_fd, UniqueFd wake_read_fd, SharedCell& cell) {
  WatchTable table;
  while (!cell.stop.load()) {
    {
      std::lock_guard lock(cell.mutex);
      // The list is taken before poll. One posted after this point also leaves a byte in the pipe,
      // so poll returns and the next pass picks it up.
      if (cell.posted) {
        auto wanted = std::move(*cell.posted);
        cell.posted.reset();
        apply_posted_list(inotify_fd.get(), table, wanted);
      }
    }
    struct pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {wake_read_fd.get(), POLLIN, 0}};
    // There is no timeout, so a new list or a stop on a quiet folder is noticed through the wake
    // pipe.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) drain_wake_pipe(wake_read_fd.get());
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the owner is gone
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if (fds[0].revents & POLLIN) {
      auto changed = read_events(inotify_fd.get(), table);
      // Stop may have been requested while events were being read; the batch is then discarded
      // instead of reported.
      if (cell.stop.load()) break;
      for (const auto& directory : changed)
        if (cell.report) cell.report(directory);
    }
  }
  // Closing the inotify descriptor removes every remaining watch.
}

Result<Watcher> Watcher::start(ReportCallback report) {
  int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return fail(fmt::format("Folder watch is unavailable: {}", std::strerror(errno)));
  UniqueFd inotify_fd(inotify);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
    return fail(fmt::format("Folder watch wake pipe is unavailable: {}", std::strerror(errno)));
  UniqueFd wake_read(pipe_fds[0]);
  Watcher watcher;
  watcher.wake_write_.reset(pipe_fds[1]);
  watcher.cell_ = std::make_shared<SharedCell>();
  watcher.cell_->report = std::move(report);
  // The worker holds its own reference, so the cell stays at the same address and alive when the
  // Watcher is moved.
  auto cell = watcher.cell_;
  try {
    // The lambda is mutable so that it can move the captured descriptors on into run_worker.
    watcher.worker_ = std::thread([cell, inotify_fd = std::move(inotify_fd), wake_read = std::move(wake_read)]() mutable {
      set_current_thread_name(kThreadName);
      run_worker(std::move(inotify_fd), std::move(wake_read), *cell);
    });
  } catch (const std::system_error& error) {
    // Returning destroys the local watcher, whose stop() skips the join because no thread was
    // started.
    return fail(fmt::format("Folder watch thread could not start: {}", error.what()));
  }
  return watcher;
}

Watcher::Watcher(Watcher&&) noexcept = default;

Watcher& Watcher::operator=(Watcher&& other) noexcept {
  if (this != &other) {
    // The current worker must be joined first, since assigning to a std::thread that is still
    // joinable terminates the program.
    stop();
    cell_ = std::move(other.cell_);
    wake_write_ = std::move(other.wake_write_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

Watcher::~Watcher() { stop(); }

void Watcher::wake() {
  if (!wake_write_) return;
  char byte = 1;
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // A full pipe already holds a pending wake-up.
}

void Watcher::post(std::vector<std::string> directories) {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    // A list the worker has not taken yet is overwritten, so after two quick posts the later one
    // may be the only one applied.
    cell_->posted = std::move(directories);
  }
  wake();
}

// Waits for a report in progress, so it must not be called from the report callback: a thread
// cannot join itself. A second call, or one on a moved-from Watcher, finds no cell and returns.
void Watcher::stop() {
  if (!cell_) return;
  // Set before the wake-up; in the reverse order the worker could drain the byte, see no stop and
  // go back to sleep.
  cell_->stop.store(true);
  wake();
  if (worker_.joinable()) worker_.join();
  wake_write_.reset();
  cell_.reset();
}

}  // namespace halvo::folder_watch
