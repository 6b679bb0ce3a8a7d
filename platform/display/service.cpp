/*
 * Runs the Display service on a Unix socket until it is cancelled or something in it fails. serve
 * prepares the directory, lock and socket in that order, starts the Music Tools thread, and then
 * runs the accept loop on its own thread. The loop hands each admitted connection to a watched
 * worker thread, and these threads share one SharedServiceState under its mutex. A wake descriptor
 * in that state is rung when a thread ends, so the loop can sleep without polling. Whatever ends
 * the loop, serve then cancels, joins the threads and returns the collected failure texts as one.
 */
#include "platform/display/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "foundation/uuid/uuid.h"
#include "platform/display/display.h"
#include "platform/display/watched_thread.h"
#include "platform/projects/install.h"

namespace halvo::display {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kLockName[] = "service.lock";
constexpr std::string_view kIdentityRole = "display-helper";

std::unexpected<Error> os_fail(int code) { return fail(os_error_text(code)); }

// Checks the text only and touches no file. A NUL byte is refused because the C calls further on
// would stop at it and act on a shorter path.
Status check_path(const std::string& path) {
  if (path.size() > kMaxSocketPathBytes || path.find('\0') != std::string::npos)
    return fail(std::string(kInvalidSocketPath));
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // "display.sock" has no parent and stops here, while "run/display.sock" has one and fails the
  // next test. An empty path also stops here, so front() is never called on an empty string.
  if (parent.empty()) return fail("Display socket needs an absolute parent directory");
  if (path.front() != '/') return fail("Display socket path must be absolute");
  return {};
}

// Creates just the last directory level; a missing grandparent is an error. An existing directory
// is accepted only as it stands: with mode 0755 it is refused, not changed to 0700.
Status secure_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(errno);
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a suitable directory fails the S_ISDIR
  // test. The mask 07777 includes the sticky and set-id bits, so 01700 is refused too.
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700)
    return fail("Display socket directory requires current ownership and mode 0700");
  return {};
}

// The returned descriptor is the lock: flock holds until it is closed, so the caller must keep it
// for as long as the socket is served.
Result<UniqueFd> take_lock(const std::filesystem::path& directory) {
  std::filesystem::path lock_path = directory / kLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) {
    // With O_NOFOLLOW, open reports ELOOP when the lock's name is a symbolic link, so that case
    // gets the same text as a file with the wrong owner or mode.
    if (errno == ELOOP) return fail("Display service lock has unsafe ownership or mode");
    return os_fail(errno);
  }
  struct stat info {};
  // These checks read the opened descriptor, not the path, so they describe the very file that
  // gets locked. A link count other than 1 means the file also has another name or has been
  // unlinked.
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600 ||
      info.st_uid != ::geteuid() || info.st_nlink != 1)
    return fail("Display service lock has unsafe ownership or mode");
  // LOCK_NB makes a second service on this directory fail at once instead of waiting for the first
  // to end.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return os_fail(errno);
  return lock;
}

// Must run with the directory lock held, so that two starting services cannot both judge the same
// socket stale. A missing path counts as success.
Status clear_stale_socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return os_fail(errno);
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
    return fail("Refusing to replace a non-owned Display socket");
  // A socket file outlives its process, so its existence proves nothing. Connecting tells the
  // cases apart: an answer means a live listener, a refusal means a leftover that may be unlinked,
  // and any other error is returned with the file left in place.
  auto probe = connect(path, make_cancel_flag());
  if (probe) return fail("Display socket already has a listener");
  if (probe.error().kind != IoKind::connection_refused && probe.error().kind != IoKind::not_found)
    return fail(probe.error().message);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

// Takes over the lock and passes it to the guard, so that socket file and lock are released
// together.
Result<DisplayServeHandle> bind_socket(const std::string& path, UniqueFd lock) {
  DisplayServeHandle bound;
  bound.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!bound.listener) return os_fail(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Relies on check_path having bounded the length. The structure was zeroed, so the bytes after
  // the path are already NUL.
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(bound.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return os_fail(errno);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return os_fail(errno);
  // The guard is set up as soon as the device and inode are known. If listen, chmod or fcntl fails
  // below, destroying the handle removes the new socket file.
  bound.guard.emplace(path, info.st_dev, info.st_ino, std::move(lock));
  if (::listen(bound.listener.get(), SOMAXCONN) != 0) return os_fail(errno);
  if (::chmod(path.c_str(), 0600) != 0) return os_fail(errno);
  // The listener must not block: accept4 has to return EAGAIN so that the accept loop reaches its
  // wait, where cancellation and state changes can also wake it.
  int flags = ::fcntl(bound.listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(bound.listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return os_fail(errno);
  return bound;
}

// Requires the given identity to carry this process's pid and role, then builds the identity of
// the running executable and demands that the two are equal.
Status check_identity(const ExecutableIdentity& given) {
  if (!given.is_complete() || given.pid != static_cast<std::uint32_t>(::getpid()) || given.role != kIdentityRole)
    return fail("Display service identity must prove the actual current helper process.");
  auto actual = ExecutableIdentity::current(kIdentityRole, given.source_digest, given.source_revision);
  if (!actual) return fail(actual.error().message);
  if (!(*actual == given)) return fail("Display service identity differs from the actual executable.");
  return {};
}

// Errors that concern one peer, such as a client that hung up early. The accept loop drops that
// connection and goes on; any other kind from the credential check ends the service.
bool ignorable_peer_error(IoKind kind) {
  return kind == IoKind::permission_denied || kind == IoKind::connection_reset || kind == IoKind::not_connected ||
         kind == IoKind::unexpected_eof;
}

// Touched only by the thread that runs serve and the accept loop, so it needs no lock.
struct Workers {
  std::list<WatchedThread> threads;
};

// The result is shared with the thread's closure and stays empty until music_tools::serve returns.
// It is read after the join. The joined flag tells serve that the accept loop has already joined
// the thread and reported its end.
struct MusicThread {
  WatchedThread thread;
  std::shared_ptr<std::optional<Status>> result = std::make_shared<std::optional<Status>>();
  bool joined = false;
};

// How long the accept loop may sleep before the current view expires: none without a view.
std::optional<Clock::time_point> next_expiry(const DisplayServiceState& state) {
  if (!state.registry.current) return std::nullopt;
  auto now = now_seconds();
  if (!now) return Clock::now();
  double left = state.registry.current->expires_at - *now;
  // Written as a negation so that NaN also counts as expired.
  if (!(left > 0)) return Clock::now();
  // A view lives for at most days: the bound keeps the conversion in range.
  left = std::min(left, 86'400.0);
  // Rounds up so that the sleep does not end just before the expiry. With 200000 seconds left the
  // bound gives a wait of 86400, after which the loop comes round and computes the rest afresh.
  return Clock::now() + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(left));
}

// The accept loop; its failure text, or none when cancelled. Between connections it sleeps until
// the listener, the cancellation, a change of the service (a new view, a failure, a thread's
// end) or the current view's expiry: an idle service costs no wake-ups.
std::optional<std::string> accept_loop(int listener, const std::shared_ptr<SharedServiceState>& shared,
                                       const CancelFlag& cancel, MusicThread& music, Workers& workers,
                                       const std::shared_ptr<std::atomic<std::size_t>>& counter) {
  const std::shared_ptr<WakeFd> changed = shared->state.changed;
  for (;;) {
    // Cleared before the state is examined, not after. A ring that arrives during the checks below
    // then leaves the descriptor readable and the wait returns at once; clearing later could lose
    // that change.
    changed->clear();
    if (cancel->load()) return std::nullopt;
    if (music.thread.finished()) {
      music.joined = true;
      if (music.thread.join()) return "Music Tools service worker panicked.";
      if (*music.result && !**music.result) return (*music.result)->error().message;
      return "Music Tools service stopped before Display cancellation.";
    }
    std::optional<Clock::time_point> expiry;
    {
      // Held only for the expiry sweep and the failure checks. It is released before accepting or
      // sleeping, so workers can take the mutex meanwhile.
      std::lock_guard lock(shared->mutex);
      if (shared->broken) return "Display service state unavailable";
      if (shared->state.failure) return *shared->state.failure;
      if (auto expired = expire_view(shared->state); !expired) return expired.error().message;
      expiry = next_expiry(shared->state);
    }
    for (auto it = workers.threads.begin(); it != workers.threads.end();) {
      if (!it->finished()) {
        ++it;
        continue;
      }
      // The worker is joined and erased before a panic is returned, so the cleanup in serve does
      // not join it a second time.
      bool panicked = it->join();
      it = workers.threads.erase(it);
      if (panicked) return "Display client worker panicked";
    }
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        wait_readable({listener, cancel->wake_fd(), changed->fd()}, expiry);
        continue;
      }
      return os_error_text(errno);
    }
    if (auto peer = check_peer_credentials(connection.get()); !peer) {
      if (ignorable_peer_error(peer.error().kind)) continue;
      return peer.error().message;
    }
    // Socket options belong to the socket, not to one descriptor, so timeouts set through this
    // duplicate also hold for the connection given to the worker.
    DisplayStream probe(UniqueFd(::dup(connection.get())));
    if (auto timeouts = probe.set_io_timeouts(); !timeouts) return timeouts.error().message;
    if (counter->load() > kMaxLiveWorkers) continue;  // closed at once, unanswered
    // Counted before the thread starts, so the worker never runs uncounted; the failure branch
    // takes the count back. At the test above, a count of 63 still admits one more connection and
    // 64 does not.
    counter->fetch_add(1);
    auto thread = WatchedThread::start(
        "halvo-display-client",
        [counter, shared, cancel, fd = std::make_shared<UniqueFd>(std::move(connection))]() mutable {
          connection_thread_main(counter, shared, cancel, std::move(*fd));
        },
        [changed] { changed->ring(); });
    if (!thread) {
      counter->fetch_sub(1);
      cancel->store(true);
      return thread.error().message;
    }
    workers.threads.push_back(std::move(*thread));
  }
}

}  // namespace

// Repeated calls do nothing. The path is unlinked only if device and inode still match the bound
// socket, so a socket that has since taken its place survives. The lock goes last, which keeps a
// successor from starting while the old path is being removed.
void DisplaySocketGuard::release() {
  if (released_) return;
  released_ = true;
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
      info.st_ino == inode_)
    (void)::unlink(path_.c_str());
  lock_.reset();
}

DisplayServeHandle::~DisplayServeHandle() { release(); }

// Can run more than once, as serve calls it and the destructor calls it again: by then the
// descriptor is closed, the guard is marked released and the custody pointer is null.
void DisplayServeHandle::release() {
  listener.reset();
  if (guard) guard->release();
  if (custody) {
    custody->stop();
    (void)custody->clear_on_stop();
    custody.reset();
  }
}

std::filesystem::path default_state_directory() { return persistence::private_data_directory(); }

// Blocks until the service ends. Success means that it was cancelled and the cleanup met no
// failure; cancellation before the start is itself a failure. The caller's cancel flag is also set
// here on the way out.
Status serve(const ServeOptions& options, const CancelFlag& cancel) {
  if (cancel->load()) return fail(std::string(kCancelled));
  std::filesystem::path state_directory = options.state_directory.value_or(default_state_directory());
  std::string path = socket_path(options.socket).native();
  HALVO_TRY_STATUS(check_path(path));
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  HALVO_TRY_STATUS(secure_directory(directory));
  UniqueFd lock = HALVO_TRY(take_lock(directory));
  HALVO_TRY_STATUS(clear_stale_socket(path));
  // From here on the handle owns socket and lock, so each early return below also removes the
  // socket file.
  DisplayServeHandle bound = HALVO_TRY(bind_socket(path, std::move(lock)));

  auto session = Uuid::random_v4();
  if (!session) return fail(session.error().message);
  std::shared_ptr<music_tools::MusicToolsProvider> provider;
  // Without a factory the provider stays null and is handed to bind_music_tools as such.
  if (options.provider_factory) provider = HALVO_TRY(options.provider_factory(state_directory / "secrets"));
  auto handle = HALVO_TRY(music_tools::bind_music_tools(provider));
  handle.also_admitted_account = options.music_page_account;
  if (options.identity) HALVO_TRY_STATUS(check_identity(*options.identity));

  auto shared = std::make_shared<SharedServiceState>();
  shared->state.identity = options.identity;
  shared->state.provider_session = session->to_string();
  shared->state.music_tools = handle.custody;
  auto custody = handle.custody;
  // Stored before the thread starts, so that the handle's destructor stops Music Tools on an early
  // return.
  bound.custody = custody;

  MusicThread music;
  auto started = WatchedThread::start(
      "halvo-display-music-tools",
      [result = music.result, handle = std::make_shared<music_tools::MusicToolsHandle>(std::move(handle))]() mutable {
        *result = music_tools::serve(std::move(*handle));
      },
      [changed = shared->state.changed] { changed->ring(); });
  if (!started) {
    cancel->store(true);
    custody->stop();
    return fail(started.error().message);
  }
  music.thread = std::move(*started);

  auto counter = std::make_shared<std::atomic<std::size_t>>(0);
  Workers workers;
  auto ended = accept_loop(bound.listener.get(), shared, cancel, music, workers, counter);

  std::vector<std::string> failures;
  // Set before the joins below, because after a failure the workers and the Music Tools thread
  // have not yet been told to end and joining them could wait indefinitely.
  cancel->store(true);
  if (ended) failures.push_back(*ended);
  if (auto cleared = custody->clear_on_stop(); !cleared) failures.push_back(cleared.error().message);
  custody->stop();
  for (WatchedThread& worker : workers.threads)
    if (worker.join()) failures.push_back("Display client worker panicked during cleanup");
  // Skipped when the accept loop has already joined this thread, so its failure is not reported
  // twice.
  if (!music.joined) {
    if (music.thread.join())
      failures.push_back("Music Tools service worker panicked during cleanup");
    else if (*music.result && !**music.result)
      failures.push_back((*music.result)->error().message);
  }
  shared.reset();
  bound.release();
  if (failures.empty()) return {};
  // All failures are kept, in the order they occurred: "a" and "b" become "a; b".
  std::string joined;
  for (const std::string& text : failures) joined += (joined.empty() ? "" : "; ") + text;
  return fail(joined);
}

}  // namespace halvo::display
