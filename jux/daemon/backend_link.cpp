/*
 * Connects to the shared TOLV daemon over a private unix socket and carries newline-ended JSON
 * requests and replies on that one connection. connect() hands out a link only after two exchanges
 * have shown who answers and what it supports. Each round trip holds lock_ from sending to reply,
 * so replies pair with requests by order. Until session.attach the calling thread reads the socket
 * itself; from then on a reader thread does, and passes replies over through replies_ under
 * state_lock_. Events go to on_event_ either way. A timeout, a lost stream or a mismatched reply
 * breaks the link for good.
 */
#include "jux/daemon/backend_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/awake_wait.h"
#include "foundation/json/reader.h"
#include "foundation/json/value.h"
#include "foundation/short_time_slice.h"
#include "foundation/thread_name.h"
#include "jux/daemon/socket_placement.h"
#include "jux/foundation_supervisor/foundation.h"
#include "jux/tolv/frame.h"

namespace jux::daemon {
namespace {

using halvo::json::Value;

constexpr std::string_view kMissingExtensions =
    "shared TOLV backend does not implement the required terminal and admission extensions";
// connect() looks for each of these by exact name in the backend's list. Their order does not
// matter, and further operations on the backend's side do no harm.
constexpr std::string_view kRequiredOperations[] = {
    "ping",          "daemon.info",   "daemon.shutdown", "device.capabilities", "session.create",
    "session.list",  "session.get",   "session.rename",  "session.write",       "session.resize",
    "session.capture", "session.history", "session.metadata", "session.attach", "session.detach",
    "session.kill",  "session.select_input", "session.lock_input", "session.input", "session.submit",
    "session.viewport", "session.scroll",
};

// pass_on_event searches the raw line for this text, so it has to match the backend's wording byte
// for byte.
constexpr std::string_view kLagMessage = "output lagged; re-issue session.capture";

// Null, a value of another type and false all give false, so the result of a find can be passed in
// unchecked.
bool is_true(const Value* value) { return value && value->is_bool() && value->as_bool(); }

// What the reader needs of a line's envelope, read key by key without building a tree: a
// screen capture's thousands of cells are only checked here, not parsed.
Envelope scan_envelope(std::string_view line) {
  // `json` is set only once the whole line has been walked. A return before that hands back an
  // envelope that the callers treat as a mismatch.
  Envelope envelope;
  halvo::json::Reader reader(line);
  if (reader.peek() != '{' || !reader.begin_object()) return envelope;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return envelope;
    const int next = reader.peek();
    if (key == "id") {
      // Set for an id of any type: a reply with a numeric id must not pass as the answer to a
      // request that had none.
      envelope.has_id = true;
      if (next == '"') {
        std::string_view id;
        if (!reader.read_string(id)) return envelope;
        envelope.id = std::string(id);
        continue;
      }
    } else if (key == "v" && next >= '0' && next <= '9') {
      halvo::json::Number number;
      if (!reader.read_number(number)) return envelope;
      // "v":1 sets this and "v":2 clears it. A quoted or negative version does not start with a
      // digit, so it is skipped below and leaves the flag alone.
      envelope.version_one = number.kind == halvo::json::Number::Kind::unsigned_integer && number.u == 1;
      continue;
    } else if (key == "event") {
      envelope.event = true;
    }
    if (!reader.skip_value()) return envelope;
  }
  envelope.json = !reader.failed() && reader.finish();
  return envelope;
}

// Follows the keys downwards, so {"supervisor", "foundation"} reads root.supervisor.foundation.
// The first missing key ends the walk with null.
const Value* member_at(const Value& root, std::initializer_list<std::string_view> keys) {
  const Value* at = &root;
  for (auto key : keys) {
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

}  // namespace

// Resolves the directory only and keeps the filename as given, so the socket need not exist yet
// and is not followed if it is a link. Without links on the way, /run/a/../b/s becomes /run/b/s.
halvo::Result<std::string> canonical_socket_path(const std::string& socket) {
  std::filesystem::path given(socket);
  if (!given.has_parent_path()) return halvo::fail("socket requires a parent");
  if (!given.has_filename()) return halvo::fail("socket requires a filename");
  std::error_code ignored;
  auto parent = std::filesystem::weakly_canonical(given.parent_path(), ignored);
  return (parent / given.filename()).string();
}

halvo::Status check_state_path(const std::string& path) { return foundation_supervisor::validate_state_path(path); }

halvo::Status check_distinct_sockets(const std::string& frontend, const std::string& backend) {
  HALVO_TRY_STATUS(check_state_path(frontend));
  HALVO_TRY_STATUS(check_state_path(backend));
  std::string a = HALVO_TRY(canonical_socket_path(frontend));
  std::string b = HALVO_TRY(canonical_socket_path(backend));
  struct stat first{}, second{};
  // Equal names catch sockets that do not exist yet; device and inode catch two names for one
  // existing file, through a link for instance. The second test needs both files to be there.
  bool same_file = ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
                   first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (a == b || same_file) return halvo::fail("JUX frontend and shared TOLV backend must use distinct sockets");
  return {};
}

std::string backend_socket_path() {
  // A variable that is set but empty counts as unset.
  if (const char* configured = std::getenv("JUX_SESSION_SOCKET"); configured && *configured) return configured;
  return default_socket_path();
}

halvo::Result<std::unique_ptr<BackendLink>> BackendLink::connect(const std::string& socket_path, EventSink on_event) {
  HALVO_TRY_STATUS(check_state_path(socket_path));
  std::filesystem::path given(socket_path);
  // A path that is its own parent is the root directory, which can be no socket.
  if (!given.has_parent_path() || given.parent_path() == given) return halvo::fail("shared TOLV socket requires a parent");
  struct stat parent{}, socket{};
  // lstat does not follow links, so a symbolic link in place of the directory or the socket is
  // refused. The mask 077 covers every group and other bit: mode 0700 passes, while 0750 leaves
  // 050 and fails.
  if (::lstat(given.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) ||
      parent.st_uid != ::geteuid() || (parent.st_mode & 077) != 0 || ::lstat(socket_path.c_str(), &socket) != 0 ||
      !S_ISSOCK(socket.st_mode) || socket.st_uid != ::geteuid() || (socket.st_mode & 077) != 0)
    return halvo::fail("shared TOLV socket and parent must be private and owned");

  std::unique_ptr<BackendLink> link(new BackendLink());
  link->path_ = socket_path;
  link->on_event_ = std::move(on_event);
  link->fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero, which the copy below includes. With the 108 bytes
  // Linux gives sun_path, 107 characters are the most that fit.
  if (socket_path.size() >= sizeof address.sun_path)
    return halvo::fail("shared TOLV daemon unavailable at " + socket_path + ": path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (::connect(link->fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return halvo::fail("shared TOLV daemon unavailable at " + socket_path + ": " + std::strerror(errno));

  // The path could have been replaced between the first lstat and the connect. The peer's user id
  // comes from the connection itself, and the second lstat must still find the same device and
  // inode.
  ucred peer{};
  socklen_t length = sizeof peer;
  struct stat again{};
  if (::getsockopt(link->fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
      ::lstat(socket_path.c_str(), &again) != 0 || again.st_dev != socket.st_dev || again.st_ino != socket.st_ino)
    return halvo::fail("shared TOLV socket changed or peer owner mismatched");

  // The backend names its own process: the peer of this very connection, so that a frontend
  // that takes a restarted backend knows which process it took.
  auto info = link->exchange(std::string("backend-authenticate"), "daemon.info", Value::object({}));
  if (!info) return halvo::fail(std::string(kNotRichBackend));
  const Value* data = info->find("data");
  const Value* pid = data ? data->find("pid") : nullptr;
  const Value* sessions = data ? data->find("sessions") : nullptr;
  const Value* backend = data ? data->find("backend") : nullptr;
  const Value* foundation = data ? member_at(*data, {"supervisor", "foundation"}) : nullptr;
  // The order of these tests matters: missing `data` leaves `backend` null, which ends the chain
  // before *data is read. `foundation` has to be present and false, and the pid in the answer must
  // be that of the process on the other end of the socket.
  if (!is_true(info->find("ok")) || !backend || !backend->is_string() || backend->as_string() != "retained_pty" ||
      !foundation || !foundation->is_bool() || foundation->as_bool() ||
      !is_true(member_at(*data, {"capabilities", "gui_terminal_v1"})) || !pid ||
      pid->type() != Value::Type::unsigned_integer || pid->as_unsigned() == 0 || pid->as_unsigned() > 0xffffffffu ||
      pid->as_unsigned() != static_cast<std::uint64_t>(peer.pid) || !sessions || sessions->type() != Value::Type::unsigned_integer)
    return halvo::fail(std::string(kNotRichBackend));
  link->info_ = *data;

  auto capabilities = link->exchange(std::string("backend-capabilities"), "device.capabilities",
                                     Value::object({{"protocol_versions", Value::Array{Value(std::uint64_t{1})}}}));
  if (!capabilities) return halvo::fail(std::string(kMissingExtensions));
  const Value* caps = capabilities->find("data");
  const Value* operations = caps ? caps->find("operations") : nullptr;
  // `caps` is tested before it is dereferenced, and `complete` implies that `operations` is an
  // array, on which the loop below relies.
  bool complete = is_true(capabilities->find("ok")) && caps && is_true(member_at(*caps, {"capabilities", "gui_terminal_v1"})) &&
                  is_true(member_at(*caps, {"capabilities", "session_creation_v1"})) && operations && operations->is_array();
  if (complete) {
    for (auto required : kRequiredOperations) {
      bool found = std::any_of(operations->as_array().begin(), operations->as_array().end(),
                               [&](const Value& v) { return v.is_string() && v.as_string() == required; });
      if (!found) complete = false;
    }
  }
  if (!complete) return halvo::fail(std::string(kMissingExtensions));
  link->capabilities_ = *caps;
  return link;
}

BackendLink::~BackendLink() {
  // Set before the shutdown so that the reader, woken by it, does not report a lost backend for a
  // link closed on purpose. The join must come before the members the reader uses are destroyed.
  closing_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

void BackendLink::start_reader() {
  // A second session.attach on the same link keeps the reader that is already running.
  if (reader_running_.load()) return;
  // The capture takes over bytes that an earlier exchange received beyond its own reply. Left in
  // unread_, they would be lost to the new reader.
  reader_ = std::thread([this, buffer = std::move(unread_)]() mutable {
    halvo::set_current_thread_name("tolv-backend-link");
    halvo::ask_for_short_time_slice();
    read_lines(std::move(buffer));
  });
  unread_.clear();
  // From here on next_reply waits on replies_ instead of reading, so two threads never read the
  // same stream.
  reader_running_ = true;
}

std::uint64_t BackendLink::backend_pid() const {
  const Value* pid = info_.find("pid");
  // connect() refuses a pid of zero, so 0 cannot be mistaken for a real backend.
  return pid && pid->type() == Value::Type::unsigned_integer ? pid->as_unsigned() : 0;
}

bool BackendLink::broken() const {
  {
    std::lock_guard lock(const_cast<std::mutex&>(state_lock_));
    if (broken_ || closed_) return true;
  }
  if (reader_running_.load()) return false;  // the reader sees the end of the stream itself
  // Without a reader nobody reads between exchanges: a backend that went away shows as a
  // hang-up of the socket, found without taking anything from it.
  pollfd entry{fd_.get(), POLLRDHUP, 0};
  // The zero timeout makes this a glance, not a wait. Unread input does not count as broken, since
  // POLLIN is neither asked for nor tested.
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool BackendLink::pass_on_event(std::string& line, const Envelope& envelope) {
  // An event is tagged by "event"; everything else is the reply to the exchange.
  const bool lag = envelope.json && !envelope.has_id && line.find(kLagMessage) != std::string::npos;
  if (!envelope.json || !(envelope.event || lag)) return false;
  // `line` is moved from only when the result is true, so after false the caller still has it as a
  // reply. Without a sink the event is dropped but still counts as handled.
  if (on_event_) on_event_(std::move(line));
  return true;
}

void BackendLink::read_lines(std::string buffer) {
  std::vector<char> chunk(tolv::kReadChunkBytes);
  // If the handed-over buffer already holds a whole line, the first round deals with it before
  // waiting; the backend might send nothing more. Every later round reads first.
  for (bool read_first = buffer.find('\n') == std::string::npos;; read_first = true) {
    if (read_first) {
      // In poll rather than in the read, as the exchanges wait (see `read_reply`).
      pollfd entry{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      // Readiness from poll is no promise, so the read must not block: EAGAIN leads back to poll.
      // A result of zero is the end of the stream.
      ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
    // The limit ends the reader only for a line that is still unfinished; complete lines in a
    // large buffer are taken out below.
    if (buffer.size() > tolv::kFrameLimitBytes && buffer.find('\n') == std::string::npos) break;
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline + 1);
      buffer.erase(0, newline + 1);
      Envelope envelope = scan_envelope(line);
      // The sink runs on this thread without state_lock_, so a slow one delays later lines but
      // does not block a caller that needs the lock.
      if (pass_on_event(line, envelope)) continue;
      {
        std::lock_guard lock(state_lock_);
        // A line that is not valid JSON is queued as an empty entry. The waiting exchange then
        // fails at once with a mismatch and does not sit out its deadline.
        replies_.push_back(envelope.json ? std::optional<Reply>(Reply{std::move(line), std::move(envelope)}) : std::nullopt);
      }
      // Woken with the lock still held, the waiting exchange would find it taken and sleep again.
      replied_.notify_all();
    }
  }
  // A client that waits for its session's events learns at once that the backend went away,
  // as it learns of lagged output: from a refusal without an id, which it skips as a reply.
  if (!closing_ && on_event_)
    on_event_(std::string(
        R"({"v":1,"ok":false,"error":{"code":"io","message":"shared TOLV disconnected; request outcome may be uncertain; do not replay"}})"
        "\n"));
  // Changed under the lock so that an exchange between testing its condition and going to sleep
  // cannot miss the wake-up.
  std::lock_guard lock(state_lock_);
  closed_ = true;
  replied_.notify_all();
}

halvo::Result<std::string> BackendLink::read_reply(const std::optional<std::string>& id,
                                                   std::chrono::steady_clock::time_point deadline) {
  // A missed deadline breaks the link as surely as a closed stream: the late answer could still
  // arrive and be taken for the reply to the next request.
  auto lost = [&](std::string_view why, bool closed) -> halvo::Result<std::string> {
    std::lock_guard lock(state_lock_);
    broken_ = true;
    closed_ = closed_ || closed;
    return halvo::fail(std::string(why));
  };
  if (read_chunk_.empty()) read_chunk_.resize(tolv::kReadChunkBytes);
  for (;;) {
    // Buffered lines go first. What follows the newline stays in unread_ for the next call, as
    // when both replies of exchange_two arrive in one read.
    const std::size_t newline = unread_.find('\n');
    if (newline != std::string::npos) {
      std::string line = unread_.substr(0, newline + 1);
      unread_.erase(0, newline + 1);
      Envelope envelope = scan_envelope(line);
      if (pass_on_event(line, envelope)) continue;
      return check_reply(id, envelope.json ? std::optional<Reply>(Reply{std::move(line), std::move(envelope)})
                                           : std::nullopt);
    }
    if (unread_.size() > tolv::kFrameLimitBytes) return lost(kBackendDisconnected, true);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return lost(kBackendDeadline, false);
    // Waiting in poll rather than in the read: the backend taking this link's request off the
    // socket then does not wake this thread for nothing.
    const auto sent = std::exchange(echo_sent_, std::nullopt);
    const bool awake = sent && halvo::wait_awake_until_readable(fd_.get(), std::min(*sent + kRelayEchoAwakeWait, deadline));
    pollfd entry{fd_.get(), POLLIN, 0};
    // If the wakeful wait saw input, poll only confirms it with a zero timeout; otherwise it
    // sleeps until the deadline at the latest.
    const int ready = ::poll(&entry, 1, awake ? 0 : tolv::poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) return lost(kBackendDisconnected, true);
    // Both a timeout and an interrupted wait go round again, where the check of the time left
    // decides.
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd_.get(), read_chunk_.data(), read_chunk_.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return lost(kBackendDisconnected, true);
    unread_.append(read_chunk_.data(), static_cast<std::size_t>(got));
  }
}

halvo::Result<std::string> BackendLink::check_reply(const std::optional<std::string>& id, std::optional<Reply> reply) {
  // A request with an id needs exactly that id back, and one without needs a reply without. Since
  // pairing goes by order, a wrong reply means the stream is out of step, and the link is given
  // up.
  bool id_matches = reply && (id ? reply->envelope.id == *id : !reply->envelope.has_id);
  if (!reply || !id_matches || !reply->envelope.version_one) {
    std::lock_guard lock(state_lock_);
    broken_ = true;
    return halvo::fail(std::string(kBackendMismatch));
  }
  return std::move(reply->line);
}

namespace {

halvo::Result<std::string> request_line(const std::optional<std::string>& id, const std::string& op, const Value& args) {
  tolv_records::Request request{1, id, op, args};
  auto text = tolv_records::encode_request(request);
  // Nothing has been sent at this point, so a request that cannot be encoded leaves the link
  // usable.
  if (!text) return halvo::fail(text.error());
  return std::move(*text) + "\n";
}

}  // namespace

bool BackendLink::send_lines(std::string_view lines) {
  std::size_t done = 0;
  while (done < lines.size()) {
    // send may take only part: if it accepts 60 of 100 bytes, the next round sends the other 40.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    ssize_t sent = ::send(fd_.get(), lines.data() + done, lines.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      std::lock_guard lock(state_lock_);
      // Part of a line may already be on its way, so another request could not be sent cleanly
      // after it.
      broken_ = true;
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

halvo::Result<std::string> BackendLink::next_reply(const std::optional<std::string>& id,
                                                   std::chrono::steady_clock::time_point deadline) {
  if (!reader_running_.load()) return read_reply(id, deadline);
  std::optional<Reply> reply;
  {
    std::unique_lock lock(state_lock_);
    bool arrived = replied_.wait_until(lock, deadline, [&] { return !replies_.empty() || closed_; });
    if (!arrived) {
      broken_ = true;
      return halvo::fail(std::string(kBackendDeadline));
    }
    // Reached only when the stream has closed with nothing queued; a reply that came in before the
    // close is still handed out.
    if (replies_.empty()) {
      broken_ = true;
      return halvo::fail(std::string(kBackendDisconnected));
    }
    reply = std::move(replies_.front());
    replies_.pop_front();
  }
  return check_reply(id, std::move(reply));
}

halvo::Result<Value> BackendLink::next_parsed_reply(const std::optional<std::string>& id,
                                                    std::chrono::steady_clock::time_point deadline) {
  std::string line = HALVO_TRY(next_reply(id, deadline));
  auto parsed = halvo::json::parse(line);
  if (!parsed) {
    std::lock_guard lock(state_lock_);
    broken_ = true;
    return halvo::fail(std::string(kBackendMismatch));
  }
  return std::move(*parsed);
}

halvo::Result<Value> BackendLink::exchange(const std::optional<std::string>& id, const std::string& op,
                                           const Value& args) {
  // lock_ is taken before state_lock_ and held until the reply is in. state_lock_ is released in
  // between, because the reader needs it to queue that reply.
  std::lock_guard exchange_lock(lock_);
  {
    std::lock_guard lock(state_lock_);
    if (broken_ || closed_) return halvo::fail(std::string(kBackendDisconnected));
    replies_.clear();
  }
  // From the attachment on, the backend sends this link the session's events between replies.
  if (op == "session.attach") start_reader();
  std::string line = HALVO_TRY(request_line(id, op, args));
  if (!send_lines(line)) return halvo::fail(std::string(kBackendDisconnected));
  return next_parsed_reply(id, std::chrono::steady_clock::now() + kBackendExchangeDeadline);
}

halvo::Result<std::string> BackendLink::relay(Exchange request) {
  std::lock_guard exchange_lock(lock_);
  {
    std::lock_guard lock(state_lock_);
    if (broken_ || closed_) return halvo::fail(std::string(kBackendDisconnected));
    replies_.clear();
  }
  std::string line(request.line);
  // The backend reads by lines, so a request without its newline would stay unanswered until the
  // deadline.
  if (!line.ends_with('\n')) line += '\n';
  if (!send_lines(line)) return halvo::fail(std::string(kBackendDisconnected));
  return next_reply(request.id, std::chrono::steady_clock::now() + kBackendExchangeDeadline);
}

// Sends both requests together and then takes the two replies in the same order, under one shared
// deadline. Each half of the pair has its own result.
std::pair<halvo::Result<std::string>, halvo::Result<std::string>> BackendLink::exchange_two(Exchange first,
                                                                                         Exchange second) {
  using Pair = std::pair<halvo::Result<std::string>, halvo::Result<std::string>>;
  auto both = [](const halvo::Error& error) { return Pair{halvo::fail(error), halvo::fail(error)}; };
  std::lock_guard exchange_lock(lock_);
  {
    std::lock_guard lock(state_lock_);
    if (broken_ || closed_) return both(halvo::Error{std::string(kBackendDisconnected)});
    replies_.clear();
  }
  std::string lines;
  // The two extra bytes are for the newlines that may have to be added.
  lines.reserve(first.line.size() + second.line.size() + 2);
  for (std::string_view line : {first.line, second.line}) {
    lines += line;
    if (!line.ends_with('\n')) lines += '\n';
  }
  if (!send_lines(lines)) return both(halvo::Error{std::string(kBackendDisconnected)});
  const auto deadline = std::chrono::steady_clock::now() + kBackendExchangeDeadline;
  // Keys and the look at their echo: their answers usually come in under a millisecond, and a
  // relay awake then passes them on at once.
  echo_sent_ = std::chrono::steady_clock::now();
  auto first_reply = next_reply(first.id, deadline);
  // With the reader running, read_reply never takes the time out, so it is cleared here and cannot
  // affect a later wait.
  echo_sent_.reset();
  // The second reply can no longer be matched once the first has failed, so it gets the same error
  // without another wait.
  if (!first_reply) return Pair{first_reply, halvo::fail(first_reply.error())};
  return Pair{std::move(first_reply), next_reply(second.id, deadline)};
}

}  // namespace jux::daemon
