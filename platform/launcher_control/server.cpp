/*
 * Runs the socket endpoint through which another process of the same user asks the interface to
 * open a directory. An accept thread polls the listener and a stop pipe and gives each admitted
 * connection a detached handler thread. The handler reads one request, offers it to the owner
 * through a bounded BrowseQueue, waits on its ReplyChannel and writes one reply. Handlers share
 * LauncherServerState, which is reference-counted because they may outlive the Endpoint. Stopping
 * sets the flag first, then wakes and joins the accept thread, and only then removes the files.
 */
#include "platform/launcher_control/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "platform/launcher_control/frames.h"
#include "platform/launcher_control/stale_endpoints.h"

namespace halvo::launcher_control {

// ---- reply channel ----

struct ReplyChannel::State {
  // Guards all the fields below, which the handler thread and the request's owner both use.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Outcome> value;
  // Stays true after receive() has taken the value, so an emptied slot does not let a second
  // outcome in.
  bool sent = false;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

// The Sender counts itself on construction, so senders is already 1 when the receiving half is
// handed out and receive() cannot mistake a new channel for a disconnected one.
std::pair<ReplyChannel::Sender, ReplyChannel> ReplyChannel::create() {
  auto state = std::make_shared<State>();
  ReplyChannel channel;
  channel.state_ = state;
  return {Sender(state), std::move(channel)};
}

// Marks the receiver as gone so that a later send() returns false instead of storing an outcome
// nobody will take. A moved-from channel has no state to mark.
ReplyChannel::~ReplyChannel() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
}

// Waits for an outcome or for the last sender to go. The value is tested first: a sender that
// sends and is destroyed at once leaves a value with senders at 0, and that still counts as
// received. The out argument is written only in that case.
ReplyChannel::Wait ReplyChannel::receive(std::chrono::milliseconds timeout, Outcome& out) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->value.has_value() || state_->senders == 0; });
  if (state_->value) {
    out = std::move(*state_->value);
    state_->value.reset();
    return Wait::received;
  }
  return state_->senders == 0 ? Wait::disconnected : Wait::timed_out;
}

ReplyChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}
// Each copy counts as a sender of its own, so the channel is disconnected only when the last copy
// has gone.
ReplyChannel::Sender::Sender(const Sender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}
ReplyChannel::Sender& ReplyChannel::Sender::operator=(const Sender& other) {
  if (this != &other) {
    Sender copy(other);
    *this = std::move(copy);
  }
  return *this;
}
// The count stays as it is: the new object takes over the share of the old one, which is left
// empty and releases nothing.
ReplyChannel::Sender::Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
ReplyChannel::Sender& ReplyChannel::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
ReplyChannel::Sender::~Sender() { release(); }

// Gives up this sender's share and wakes the receiver, which may now find the count at 0. The
// reference is dropped last, since the mutex and the condition variable live in the shared state.
void ReplyChannel::Sender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->changed.notify_all();
  state_.reset();
}

// The first outcome wins. An empty sender, a second send on any copy, or a receiver that has gone
// all return false and change nothing.
bool ReplyChannel::Sender::send(Outcome outcome) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sent || !state_->receiver_alive) return false;
    state_->sent = true;
    state_->value = std::move(outcome);
  }
  state_->changed.notify_all();
  return true;
}

// ---- browse requests ----

FilesBrowseRequest::FilesBrowseRequest(ReplyChannel::Sender reply, std::string request_id, std::string directory,
                                       std::shared_ptr<std::atomic<bool>> finished)
    : reply_(std::move(reply)),
      request_id_(std::move(request_id)),
      directory_(std::move(directory)),
      finished_(std::move(finished)) {}

// The request being overwritten is answered first, or its client would wait for an owner that no
// longer has it. The source's optional is reset explicitly, because moving from an optional leaves
// it engaged.
FilesBrowseRequest& FilesBrowseRequest::operator=(FilesBrowseRequest&& other) noexcept {
  if (this != &other) {
    abandon();
    reply_ = std::move(other.reply_);
    other.reply_.reset();
    request_id_ = std::move(other.request_id_);
    directory_ = std::move(other.directory_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

FilesBrowseRequest::~FilesBrowseRequest() { abandon(); }

// Reports a request dropped without an answer as possibly applied, since the owner may have acted
// before losing it. Does nothing after complete(), or when the sender inside is an empty,
// moved-from one.
void FilesBrowseRequest::abandon() {
  if (!reply_ || !*reply_) return;
  complete(ControlFailure{FailureCode::completion_lost, "Files completion owner disappeared", true});
}

void FilesBrowseRequest::complete(Outcome outcome) {
  if (!reply_) return;
  // The sender leaves the request before it is used, so a second complete() and the destructor's
  // abandon() find nothing left to answer.
  auto sender = std::move(*reply_);
  reply_.reset();
  sender.send(std::move(outcome));
}

// Translates the owner's result into the reply. A returned directory such as "Documents" is not
// absolute and becomes completion_lost, marked as possibly applied because the owner did report a
// completion.
void complete_browse(FilesBrowseRequest& request, std::variant<std::string, BrowseFailure> result) {
  if (auto* failure = std::get_if<BrowseFailure>(&result)) {
    request.complete(ControlFailure{FailureCode::open_failed, failure->message, failure->mutation_may_have_applied});
    return;
  }
  auto& directory = std::get<std::string>(result);
  if (!is_valid_directory(directory)) {
    request.complete(
        ControlFailure{FailureCode::completion_lost, "Files returned an invalid completion directory", true});
    return;
  }
  request.complete(Opened{std::move(directory)});
}

// ---- owner queue ----

struct BrowseQueue::Shared {
  // Guards the queue, the closed flag and the wake callback, so a request cannot slip in after
  // close() has emptied the queue.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FilesBrowseRequest> items;
  std::size_t capacity = kOwnerQueueCapacity;
  bool closed = false;
  std::function<void()> wake;
};

std::pair<BrowseQueue::Sender, BrowseQueue::Receiver> BrowseQueue::create(std::size_t capacity) {
  auto shared = std::make_shared<Shared>();
  shared->capacity = capacity;
  Sender sender;
  sender.shared_ = shared;
  Receiver receiver;
  receiver.shared_ = shared;
  return {sender, std::move(receiver)};
}

// Takes the request only when it returns accepted; on closed or full the caller's optional is
// untouched. The optional must hold a request on entry. Closed is tested before full, so a queue
// that is both reports closed.
BrowseQueue::Sender::Offer BrowseQueue::Sender::try_send(std::optional<FilesBrowseRequest>& request) const {
  std::function<void()> wake;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return Offer::closed;
    if (shared_->items.size() >= shared_->capacity) return Offer::full;
    shared_->items.push_back(std::move(*request));
    request.reset();
    // Copied under the lock but called after it is released, so the callback may use the queue
    // itself without deadlocking.
    wake = shared_->wake;
  }
  shared_->changed.notify_one();
  if (wake) wake();
  return Offer::accepted;
}

// The callback runs on the sending thread. It replaces any earlier one and is not called for
// requests that are already queued.
void BrowseQueue::Receiver::on_arrival(std::function<void()> wake) {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = std::move(wake);
}

BrowseQueue::Receiver& BrowseQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

BrowseQueue::Receiver::~Receiver() { close(); }

// Later offers are refused from here on, and a second call finds no shared state and returns.
void BrowseQueue::Receiver::close() {
  if (!shared_) return;
  std::deque<FilesBrowseRequest> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wake = nullptr;
    // The requests are swapped out and destroyed after the lock is released, because each
    // destructor sends an answer and takes its channel's mutex.
    dropped.swap(shared_->items);
  }
  shared_.reset();
  // `dropped` goes out of scope here: each request answers "owner disappeared".
}

// Returns the oldest request, or none when the timeout passes with the queue empty. Must not be
// called after close(), which drops the shared state.
std::optional<FilesBrowseRequest> BrowseQueue::Receiver::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, timeout, [&] { return !shared_->items.empty(); });
  if (shared_->items.empty()) return std::nullopt;
  FilesBrowseRequest request = std::move(shared_->items.front());
  shared_->items.pop_front();
  return request;
}

// ---- connection handler ----

namespace {

ControlFailure failed(FailureCode code, std::string message, bool may_have_applied) {
  return ControlFailure{code, std::move(message), may_have_applied};
}

// Erasing a number that is not there is harmless. A sender still in the entry is destroyed under
// the state's mutex, so the lock order is state first, then channel.
void unregister(LauncherServerState& state, std::uint64_t number) {
  std::lock_guard lock(state.mutex);
  state.pending.erase(number);
}

// True when the client closed its end or sent more than its one frame.
bool client_gone(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return true;
  // An open, quiet client gives EAGAIN; other errors, such as a reset, count as gone.
  return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
}

// Waits for the owner's outcome; none when the client went away meanwhile. A request still
// waiting when the endpoint stops is answered at once: the owner is going away with it.
std::optional<Outcome> await_completion(int fd, ReplyChannel& reply, const std::atomic<bool>& finished,
                                        const LauncherServerState& state) {
  const ControlFailure lost = failed(FailureCode::completion_lost,
                                     "Files completion deadline expired or its owner disconnected", true);
  auto deadline = Clock::now() + kCompletionDeadline;
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return lost;
    // Rounded up so that 0.4 ms left waits 1 ms; rounding down would give waits of 0 and a busy
    // loop until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    Outcome outcome;
    // The wait is cut into short slices so that a departed client or a stopping endpoint is
    // noticed between them. An outcome that has arrived is returned before either is looked at.
    switch (reply.receive(std::min<std::chrono::milliseconds>(left, kCompletionPollInterval), outcome)) {
      case ReplyChannel::Wait::received:
        return outcome;
      case ReplyChannel::Wait::disconnected:
        return lost;
      case ReplyChannel::Wait::timed_out:
        if (client_gone(fd)) return std::nullopt;
        // The owner holds the request, so the folder may have opened already.
        if (state.stopping.load()) return failed(FailureCode::unavailable, "Retained GUI is shutting down", true);
        break;
    }
    (void)finished;
  }
}

}  // namespace

// Serves one connection on its own thread. An unreadable frame or an undecodable request closes
// the connection without a reply, since there is no request id to answer with.
void serve_connection(UniqueFd connection, std::uint64_t number, std::shared_ptr<LauncherServerState> state,
                      BrowseQueue::Sender queue, ReplyChannel reply) {
  struct Done {
    LauncherServerState& state;
    std::uint64_t number;
    // Runs on every way out. The entry is erased before the counter drops, so a count of 0 means
    // that no handler has an entry left to remove. The state parameter is destroyed after this
    // object, which keeps the reference valid.
    ~Done() {
      unregister(state, number);
      state.live_handlers.fetch_sub(1);
    }
  } done{*state, number};

  int fd = connection.get();
  auto payload = read_frame(fd, Clock::now() + kRequestReadDeadline);
  if (!payload) return;
  auto request = decode_request(*payload);
  if (!request) return;

  // Shared with the request and set once this handler has stopped waiting, whether it replies or
  // the client has left.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Outcome outcome;
  if (!request_is_valid(*request)) {
    outcome = failed(FailureCode::invalid_request, "Invalid browse request", false);
  } else if (state->stopping.load()) {
    outcome = failed(FailureCode::unavailable, "Retained GUI is stopping", false);
  } else {
    std::optional<ReplyChannel::Sender> sender;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->pending.find(number);
      // Only the sender is moved out; the entry stays and keeps counting towards
      // kMaxPendingConnections until the handler ends. Moving leaves the request with the one
      // counted sender, so losing the request shows up as a disconnect.
      if (it != state->pending.end()) sender = std::move(it->second);
    }
    std::optional<FilesBrowseRequest> offered;
    offered.emplace(sender ? std::move(*sender) : ReplyChannel::Sender(), request->request_id, request->directory,
                    finished);
    // Closed and full both answer with false for a possible change, as the owner never received
    // the request and a retry cannot open the directory twice.
    switch (queue.try_send(offered)) {
      case BrowseQueue::Sender::Offer::closed:
        outcome = failed(FailureCode::unavailable, "Retained GUI has no Files request owner", false);
        break;
      case BrowseQueue::Sender::Offer::full:
        outcome = failed(FailureCode::busy, "Retained GUI browse queue is full", false);
        break;
      case BrowseQueue::Sender::Offer::accepted: {
        auto completed = await_completion(fd, reply, *finished, *state);
        if (!completed) {
          finished->store(true);
          return;  // the client is gone: no reply
        }
        outcome = std::move(*completed);
        break;
      }
    }
    // A refused request is dropped here; its answer goes to a channel nobody reads.
  }
  finished->store(true);
  // The id is echoed even for an invalid request, so the client can match the refusal to what it
  // sent.
  auto encoded = encode_reply(WireReply{kWireVersion, request->request_id, std::move(outcome)});
  if (!encoded) return;
  (void)write_frame(fd, *encoded, Clock::now() + kReplyWriteDeadline);
}

// ---- accept loop ----

namespace {

// Peer check, registration and hand-off of one accepted connection. False when the thread
// could not be started.
void admit(UniqueFd connection, const std::shared_ptr<LauncherServerState>& state, const BrowseQueue::Sender& queue) {
  // The user id comes from the kernel, not from the message, so the peer cannot claim another one.
  auto peer = peer_credentials(connection.get());
  if (!peer || peer->uid != ::geteuid()) return;  // nothing is written to a refused peer
  auto [sender, channel] = ReplyChannel::create();
  // A running number rather than the descriptor, because descriptor numbers are reused as soon as
  // a connection closes.
  std::uint64_t number = state->next_connection.fetch_add(1);
  {
    std::lock_guard lock(state->mutex);
    // Returning here destroys the connection, the sender and the channel, so a client over the
    // limit sees its connection close without a reply.
    if (state->pending.size() >= kMaxPendingConnections) return;
    state->pending.emplace(number, std::move(sender));
  }
  // Counted before the thread starts; otherwise a fast handler could decrement first and take the
  // counter below 0.
  state->live_handlers.fetch_add(1);
  try {
    std::thread([connection = std::move(connection), number, state, queue, channel = std::move(channel)]() mutable {
      set_current_thread_name(kConnectionThreadName);
      serve_connection(std::move(connection), number, state, queue, std::move(channel));
    }).detach();
  } catch (const std::system_error&) {
    // The handler never ran, so its Done guard cannot undo the count and the entry; the connection
    // closed with the discarded closure.
    state->live_handlers.fetch_sub(1);
    unregister(*state, number);
  }
}

enum class AcceptResult { admitted, would_block, failed };

AcceptResult accept_one(int listener, const std::shared_ptr<LauncherServerState>& state,
                        const BrowseQueue::Sender& queue) {
  // On Linux the new socket does not inherit the listener's O_NONBLOCK. That matters: the frame
  // functions rely on blocking calls with time-outs and would spin on a non-blocking socket.
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return AcceptResult::would_block;
    // A connection that was reset before it was taken is not the listener's failure.
    if (errno == ECONNABORTED || errno == EPROTO) return AcceptResult::would_block;
    return AcceptResult::failed;
  }
  admit(UniqueFd(fd), state, queue);
  return AcceptResult::admitted;
}

}  // namespace

void serve_loop(UniqueFd listener, UniqueFd stop_fd, std::shared_ptr<LauncherServerState> state,
                BrowseQueue::Sender queue) {
  for (;;) {
    struct pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stopping endpoint takes no further connection: those still waiting to be accepted are
    // closed with the listener, and the handlers already started answer theirs "stopping".
    if (fds[1].revents != 0 || state->stopping.load()) break;
    // Poll returned for the listener without POLLIN, so only error bits are set. Continuing would
    // make poll return at once, again and again.
    if (!(fds[0].revents & POLLIN)) break;
    if (accept_one(listener.get(), state, queue) == AcceptResult::failed) break;
  }
  // The descriptors close here; handlers already started finish on their own.
}

// ---- endpoint ----

namespace {

// An identity record is a few hundred bytes; a longer file is not one of ours.
constexpr std::size_t kMaxIdentityFileBytes = 1024;
// Bounds how long start() waits on an existing socket that does not answer.
constexpr auto kLivenessProbeDeadline = std::chrono::milliseconds(250);

Error io_error(const IoError& error) { return Error(error.message); }

// Reads from offset 0 whatever the file position, and at most one byte over the limit: a result of
// 1,025 bytes tells the caller that the file is too long.
Result<std::string> read_all(int fd) {
  std::string text(kMaxIdentityFileBytes + 1, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n < 0) return fail(std::strerror(errno));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Replaces the file's content and reads it back to confirm it. Truncating first matters, as a
// shorter record would otherwise leave the tail of the old one behind it and no longer parse.
Status write_identity(int fd, const SocketIdentity& identity) {
  auto text = HALVO_TRY(encode_socket_identity(identity));
  if (::ftruncate(fd, 0) != 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) return fail(std::strerror(errno));
  auto back = HALVO_TRY(read_all(fd));
  if (back != text) return fail("Launcher socket identity changed");
  return {};
}

}  // namespace

// Claims the socket path for the given process and starts accepting. The order is identity file,
// old socket, bind, new identity, thread, so no connection is served before the identity is
// recorded.
Result<std::unique_ptr<Endpoint>> Endpoint::start(pid_t pid) {
  auto path = socket_path_for_pid(pid, true);
  if (!path) return fail(io_error(path.error()));
  if (auto checked = check_socket_path(*path); !checked) return fail(io_error(checked.error()));
  std::string identity_path = identity_path_for(*path);
  remove_stale_endpoints(path->substr(0, path->rfind('/')), pid);

  // O_NOFOLLOW refuses a symbolic link as the last path component. The checks below use the open
  // descriptor, so they describe the very file that is written later; a link count of 1 ensures
  // that no other name shares its content.
  UniqueFd identity_fd(::open(identity_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!identity_fd) return fail("Unsafe launcher identity file");
  struct stat identity_status;
  if (::fstat(identity_fd.get(), &identity_status) != 0 || !S_ISREG(identity_status.st_mode) ||
      identity_status.st_uid != ::geteuid() || (identity_status.st_mode & 07777) != 0600 ||
      identity_status.st_nlink != 1)
    return fail("Unsafe launcher identity file");

  struct stat existing;
  if (::lstat(path->c_str(), &existing) == 0) {
    // A successful connection means that a server is still listening there, so its socket must not
    // be removed.
    if (connect_with_deadline(*path, Clock::now() + kLivenessProbeDeadline)) return fail("Launcher endpoint is live");
    auto recorded_text = HALVO_TRY(read_all(identity_fd.get()));
    if (recorded_text.size() > kMaxIdentityFileBytes) return fail("Oversized launcher identity");
    auto recorded = decode_socket_identity(recorded_text);
    // An old socket is removed only when the recorded identity matches it. An identity file just
    // created above is empty, so a socket found beside it is left alone and the start fails.
    if (!recorded || !socket_identity_matches(*path, *recorded))
      return fail("Existing socket lacks matching launcher identity");
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  }

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail(std::strerror(errno));
  // Zero-filled because the copy below leaves out the terminating NUL, so the path has to be
  // shorter than sun_path.
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->data(), path->size());
  if (::bind(listener.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
    return fail(std::strerror(errno));
  // Done before listen(), while connections are still refused, so the socket cannot be reached
  // with the permissions the umask gave it.
  if (::chmod(path->c_str(), 0600) != 0) return fail(std::strerror(errno));
  if (::listen(listener.get(), SOMAXCONN) != 0) return fail(std::strerror(errno));

  struct stat bound;
  // Taken from the path, because fstat on the socket descriptor reports the inode of the socket
  // object and not that of the file in the directory.
  if (::lstat(path->c_str(), &bound) != 0) return fail(std::strerror(errno));
  SocketIdentity identity{static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(::geteuid()),
                          static_cast<std::uint64_t>(bound.st_dev), static_cast<std::uint64_t>(bound.st_ino)};
  HALVO_TRY_STATUS(write_identity(identity_fd.get(), identity));
  if (!socket_identity_matches(*path, identity)) return fail("Launcher socket identity changed");

  // A connection can vanish between poll and accept; a blocking listener would then hold the
  // accept thread where the stop pipe cannot wake it.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(std::strerror(errno));
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  UniqueFd stop_read(stop_pipe[0]);
  UniqueFd stop_write(stop_pipe[1]);
  // A second read end that the endpoint keeps. If the accept loop has ended on an error and closed
  // its own, the write in stop() would otherwise raise SIGPIPE.
  UniqueFd stop_read_held(::fcntl(stop_pipe[0], F_DUPFD_CLOEXEC, 0));
  if (!stop_read_held) return fail(std::strerror(errno));

  std::unique_ptr<Endpoint> endpoint(new Endpoint());
  endpoint->socket_path_ = *path;
  endpoint->stop_write_ = std::move(stop_write);
  endpoint->stop_read_held_ = std::move(stop_read_held);
  endpoint->identity_file_ = std::move(identity_fd);
  endpoint->state_ = std::make_shared<LauncherServerState>();
  auto [queue, receiver] = BrowseQueue::create(kOwnerQueueCapacity);
  endpoint->receiver_ = std::move(receiver);
  try {
    // The thread owns its descriptors and shares the state and the queue, so it never touches the
    // Endpoint object itself.
    endpoint->accept_thread_ = std::thread([listener = std::move(listener), stop_read = std::move(stop_read),
                                            state = endpoint->state_, queue = queue]() mutable {
      set_current_thread_name(kAcceptThreadName);
      serve_loop(std::move(listener), std::move(stop_read), std::move(state), std::move(queue));
    });
  } catch (const std::system_error& error) {
    return fail(fmt::format("Launcher endpoint thread could not start: {}", error.what()));
  }
  return endpoint;
}

// Sets the flag without waking the accept loop. Handlers see it before they queue a request or at
// their next completion poll.
void Endpoint::set_stopping() { state_->stopping.store(true); }

// Safe to repeat, since a joined thread is no longer joinable. It must not run on the accept
// thread, which cannot join itself, and it does not wait for the detached handlers.
void Endpoint::stop() {
  if (!accept_thread_.joinable()) return;
  // Refused from here on, before the accept loop wakes: a handler that reads its request while
  // the loop is still being stopped must not hand it to an owner that is going away.
  set_stopping();
  char byte = 1;
  while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // After the join the listener is closed, so the path no longer leads to a listening socket of
  // this endpoint when it is removed.
  accept_thread_.join();
  stop_write_.reset();
  stop_read_held_.reset();
  // The socket file goes with the endpoint; a later start would otherwise find it stale. So does
  // the identity file, when the path still names the file this endpoint holds.
  auto recorded = read_all(identity_file_.get());
  if (recorded) {
    auto identity = decode_socket_identity(*recorded);
    // A socket that has since taken over the path does not match the record and is left in place.
    if (identity && socket_identity_matches(socket_path_, *identity)) ::unlink(socket_path_.c_str());
  }
  // The identity goes after the socket: if the process ends in between, what remains is an
  // identity without a socket, which start() accepts, whereas it refuses a socket without its
  // identity.
  const std::string identity_path = identity_path_for(socket_path_);
  struct stat held, named;
  if (::fstat(identity_file_.get(), &held) == 0 && ::lstat(identity_path.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    ::unlink(identity_path.c_str());
  // Closed only after the comparison: while the descriptor is open its inode number cannot be
  // reused, so equal device and inode numbers mean the same file.
  identity_file_.reset();
}

// Destroying a std::thread that is still joinable would terminate the process, so the stop cannot
// be left to the caller.
Endpoint::~Endpoint() { stop(); }

}  // namespace halvo::launcher_control
