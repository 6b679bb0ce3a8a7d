/*
 * Turns inotify events under a set of root directories into batches of changed paths for a
 * callback on a worker thread. start_source_watch builds the first watches on the caller's thread,
 * then moves the watch state and descriptors into run, which alone uses them from then on. run
 * polls the inotify descriptor and a control socket, drains pending events through fold_events,
 * and delivers one batch per wake-up. fold_events calls back into watch_tree so that new
 * directories gain watches too. The failure slot is the state both threads share.
 */
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/stop_worker.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/folding.h"

namespace halvo::catalogue::source_watch {
namespace {

std::string trim(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Works on text alone, without touching the disk: "/a/b/" gives "/a" and "/a" gives "/", while "/"
// and a bare name such as "a" have no parent.
std::optional<std::string> parent_of(const std::string& path) {
  std::string trimmed = trim(path);
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed == "/") return std::nullopt;
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

// The leading slash counts as one component and repeated slashes add nothing: "/a//b" gives 3,
// "a/b" gives 2.
std::size_t components(const std::string& path) {
  std::size_t n = path.starts_with("/") ? 1 : 0;
  bool in_component = false;
  for (char c : path) {
    if (c == '/') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++n;
    }
  }
  return n;
}

// Ancestors of a root count as related as well as paths below it. With root "/a/b/c" and only "/a"
// present, the creation of "/a/b" must pass this test, or the walk would never reach the root once
// it appears.
bool related_to_root(const WatchState& state, const std::string& path) {
  const auto related = [&](const std::string& root) { return path_within(root, path) || path_within(path, root); };
  return std::any_of(state.configuration.roots.begin(), state.configuration.roots.end(), related);
}

bool excluded(const WatchState& state, const std::string& path) {
  sources::ExclusionConfiguration exclusion{state.configuration.roots, state.configuration.excluded_directories,
                                            state.configuration.ignored_patterns};
  return sources::is_excluded(replace_invalid_utf8(path), exclusion);
}

bool same_path(const std::string& a, const std::string& b) { return trim(a) == trim(b); }

}  // namespace

// Walks depth first with an explicit stack, so a deep tree cannot exhaust the call stack. The flag
// beside each path says whether to descend; entries without it are single directories, such as a
// root's parent, and skip the root and exclusion tests.
Status watch_tree(WatchState& state, const std::string& start, bool recursive) {
  std::vector<std::pair<std::string, bool>> stack{{start, recursive}};
  while (!stack.empty()) {
    auto [path, deep] = stack.back();
    stack.pop_back();
    if (deep && (!related_to_root(state, path) || excluded(state, path))) continue;
    struct stat st {};
    // lstat does not follow symbolic links, so a link to a directory is not walked and cannot lead
    // into a cycle.
    if (::lstat(path.c_str(), &st) != 0) {
      int error = errno;
      // A missing path is watched through its nearest existing ancestor, so that its creation is seen.
      if (error == ENOENT) {
        if (auto parent = parent_of(path)) {
          stack.emplace_back(*parent, false);
          continue;
        }
      }
      return fail("Cannot observe " + path + ": " + std::strerror(error));
    }
    if (!S_ISDIR(st.st_mode)) continue;
    // The watch is added before the directory is listed. A child created in between shows up in
    // the listing, as an event, or both; the reverse order could miss it.
    int wd = state.add_watch(state.inotify_fd, path, kWatchMask);
    if (wd < 0) return fail("Cannot observe " + path + ": " + std::strerror(errno));
    // The kernel returns the same descriptor for a directory it already watches, so walking a
    // renamed directory again replaces its old path here.
    state.watches[wd] = path;
    if (!deep) continue;
    if (components(path) > kMaxDepth) return fail("Source observation directory depth limit reached");
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(std::strerror(errno));
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        int error = errno;
        if (error != 0) {
          ::closedir(dir);
          return fail(std::strerror(error));
        }
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path == "/" ? "/" + name : path + "/" + name;
      unsigned char type = entry->d_type;
      // Some filesystems do not report an entry's type, so it is looked up. DT_REG here merely
      // means "not a directory".
      if (type == DT_UNKNOWN) {
        struct stat cs {};
        if (::lstat(child.c_str(), &cs) != 0) {
          int error = errno;
          ::closedir(dir);
          return fail(std::strerror(error));
        }
        type = S_ISDIR(cs.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) stack.emplace_back(child, true);
    }
    ::closedir(dir);
  }
  return {};
}

// The batch may already hold results from earlier buffers, and its overflow flag stays set across
// them. An error can leave it partly filled.
Status fold_events(WatchState& state, const char* events, std::size_t size, SourceChanges& batch) {
  bool rewatch = false;
  for (std::size_t offset = 0; offset < size;) {
    if (size - offset < sizeof(inotify_event)) return fail("Invalid source filesystem event");
    inotify_event header;
    std::memcpy(&header, events + offset, sizeof header);
    // The earlier check guarantees that neither subtraction wraps below zero, so a truncated name
    // is caught before it is read.
    if (size - offset - sizeof header < header.len) return fail("Invalid source filesystem event");
    const char* name = events + offset + sizeof header;
    offset += sizeof header + header.len;
    if (header.mask & IN_Q_OVERFLOW) {
      batch.overflow = true;
      batch.paths.clear();
      rewatch = true;
    }
    std::optional<std::string> path;
    if (auto it = state.watches.find(header.wd); it != state.watches.end()) {
      std::string directory = it->second;
      // The kernel pads names with null bytes, so header.len can exceed the name's real length. An
      // event on the watched directory itself has no name and yields the directory's path.
      std::string leaf(name, strnlen(name, header.len));
      path = leaf.empty() ? directory : (directory == "/" ? "/" + leaf : directory + "/" + leaf);
    }
    // The path was copied out above, so this last event for a removed watch is still reported.
    // Erasing the entry keeps a dead descriptor from resolving to a path.
    if (header.mask & IN_IGNORED) state.watches.erase(header.wd);
    if (!path) continue;
    // Observed files are matched before the root and exclusion tests, because they may lie outside
    // every root.
    for (const auto& file : state.observed_files)
      if (same_path(file, *path)) batch.observed_file_changed = true;
    if (!related_to_root(state, *path) || excluded(state, *path)) continue;
    if (header.mask & (IN_CREATE | IN_MOVED_TO)) HALVO_TRY_STATUS(watch_tree(state, *path, true));
    // Once the batch has overflowed its paths no longer matter, but new directories above still
    // had to be watched.
    if (batch.overflow) continue;
    bool seen = false;
    for (const auto& p : batch.paths) seen |= same_path(p, *path);
    if (seen) continue;
    // The 257th distinct path turns the batch into an overflow with an empty list, so a receiver
    // never gets a partial list that looks complete.
    if (batch.paths.size() >= kMaxBatchPaths) {
      batch.overflow = true;
      batch.paths.clear();
      continue;
    }
    batch.paths.push_back(*path);
  }
  // Events were lost: folders created in that window would never be watched, so the roots
  // are walked again (existing watches are kept by the kernel, new ones added).
  if (rewatch)
    for (const auto& root : state.roots) HALVO_TRY_STATUS(watch_tree(state, root, true));
  return {};
}

namespace {

void run(WatchState state, UniqueFd inotify, UniqueFd control, Callback callback) {
  set_current_thread_name(kThreadName);
  // The text is stored before the callback runs, so a receiver that asks for the failure from
  // there finds it. Both flags are set because anything may have changed unseen.
  auto failed = [&](std::string text) {
    state.failure->set(std::move(text));
    callback(SourceChanges{.paths = {}, .overflow = true, .observed_file_changed = true});
  };
  alignas(inotify_event) static thread_local char buffer[kEventBufferBytes];
  for (;;) {
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {control.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failed(std::strerror(errno));
    }
    // The control socket is checked first, so a stop request wins over pending events and ends the
    // thread without another callback.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return failed("Source filesystem observer disconnected");
    SourceChanges batch;
    // The descriptor is non-blocking: reading until EAGAIN gathers everything queued into one
    // batch.
    for (;;) {
      ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return failed(std::strerror(errno));
      }
      if (n == 0) break;
      if (auto folded = fold_events(state, buffer, static_cast<std::size_t>(n), batch); !folded)
        return failed(folded.error().message);
    }
    if (!batch.paths.empty() || batch.overflow || batch.observed_file_changed) callback(std::move(batch));
  }
}

}  // namespace

SourceWatch& SourceWatch::operator=(SourceWatch&& other) noexcept {
  if (this != &other) {
    // The current worker must be joined first, since assigning over a joinable std::thread
    // terminates the program.
    stop();
    failure_ = std::move(other.failure_);
    thread_ = std::move(other.thread_);
    control_ = std::move(other.control_);
  }
  return *this;
}

SourceWatch::~SourceWatch() { stop(); }

void SourceWatch::stop() { stop_worker(thread_, control_); }

Callback observe_batch(std::shared_ptr<ObservationQueue> queue, std::shared_ptr<WriterChannel> wake) {
  return [queue = std::move(queue), wake = std::move(wake)](SourceChanges changes) {
    std::vector<std::string> texts;
    texts.reserve(changes.paths.size());
    for (const auto& path : changes.paths) texts.push_back(replace_invalid_utf8(path));
    queue_observations(*queue, *wake, texts, changes.overflow);
  };
}

Result<SourceWatch> start_source_watch(std::vector<std::string> roots, std::vector<std::string> observed_files,
                                       Configuration configuration, Callback callback, AddWatch add_watch) {
  // Drops observed files whose last component is "priority", such as "/x/priority". This precedes
  // the empty check below, so a list of only such names starts no thread.
  std::erase_if(observed_files, [](const std::string& f) {
    auto slash = f.rfind('/');
    return (slash == std::string::npos ? f : f.substr(slash + 1)) == "priority";
  });
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
  UniqueFd mine(pair[0]), theirs(pair[1]);
  SourceWatch watch;
  watch.failure_ = std::make_shared<FailureSlot>();
  watch.control_ = std::move(mine);
  if (roots.empty() && observed_files.empty()) return watch;
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return fail(std::strerror(errno));
  WatchState state;
  state.inotify_fd = inotify.get();
  state.configuration = std::move(configuration);
  state.roots = roots;
  state.observed_files = observed_files;
  state.failure = watch.failure_;
  state.add_watch = add_watch ? std::move(add_watch) : [](int fd, const std::string& path, std::uint32_t mask) {
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  for (const auto& root : roots) {
    // A root's own creation, removal or renaming is reported by its parent directory, hence the
    // extra watch on it.
    if (auto parent = parent_of(root)) HALVO_TRY_STATUS(watch_tree(state, *parent, false));
    HALVO_TRY_STATUS(watch_tree(state, root, true));
  }
  for (const auto& file : observed_files)
    if (auto parent = parent_of(file)) HALVO_TRY_STATUS(watch_tree(state, *parent, false));
  try {
    // The state carries the raw inotify number while the UniqueFd owns it, so both must move into
    // the thread together.
    watch.thread_ = std::thread(run, std::move(state), std::move(inotify), std::move(theirs), std::move(callback));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return watch;
}

}  // namespace halvo::catalogue::source_watch
