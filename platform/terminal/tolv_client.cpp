/*
 * Connects to a local socket owned by the same user and exchanges JSON lines over it, matching
 * each reply to its request by a correlation id. A request is framed, written whole, and then
 * lines are read until its reply arrives; events met on the way go into a bounded queue. The
 * connection state is shared by copies of a client, and its mutex is held for a whole exchange, so
 * requests never interleave. An error sent by the owner leaves the connection usable, while a
 * local failure during an exchange closes it for later requests.
 */
#include "platform/terminal/tolv_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "foundation/awake_wait.h"
#include "platform/terminal/endpoints.h"

namespace halvo::terminal {

namespace records = jux::tolv_records;
using Clock = std::chrono::steady_clock;

std::string TerminalError::display() const {
  switch (variant) {
    case Variant::Io:
      return text;
    case Variant::Remote: {
      // Indexed by the numeric value of the remote code, so the order here must follow that enum:
      // value 1 prints as "NotFound: " and the message.
      static constexpr std::string_view kNames[] = {"BadRequest", "NotFound", "Conflict",
                                                    "Unsupported", "Io", "Internal"};
      return fmt::format("{}: {}", kNames[static_cast<int>(remote.code)], remote.message);
    }
    case Variant::Protocol:
      return "Invalid TOLV frame: " + text;
  }
  return text;
}

TerminalError TerminalError::os(int error) { return io(error, std::strerror(error)); }

// Reports a bad local argument in the form of an owner's BadRequest, so callers handle both alike
// and it does not count as a lost connection.
TerminalError invalid_argument(std::string text) {
  return TerminalError::from_remote(records::ProtocolError::bad_request(std::move(text)));
}

namespace {

// Approximate memory held by one event: the struct, its session id and, for event types that have
// one, the data payload. The queue adds this on entry and subtracts it on removal, so it must give
// the same number both times.
std::size_t event_bytes(const records::TerminalEvent& event) {
  return std::visit(
      [](const auto& e) {
        std::size_t n = sizeof(e) + e.session.size();
        if constexpr (requires { e.data; }) n += e.data.size();
        return n;
      },
      event);
}

// The data of a reply to keys, from its text: the usual {"written":N} is read without the JSON
// parser, whose code the key's echo, right behind this reply, would otherwise wait to bring in.
TolvResult<json::Value> written_data(TolvResult<std::string> text) {
  if (!text) return tolv_fail(std::move(text.error()));
  constexpr std::string_view kWritten = R"({"written":)";
  const std::string_view data = *text;
  if (data.starts_with(kWritten) && data.ends_with('}')) {
    // What lies between the prefix and the closing brace: "12" for {"written":12}. With a second
    // member it would be "12,..." and the full-length check below sends it to the parser.
    const std::string_view digits = data.substr(kWritten.size(), data.size() - kWritten.size() - 1);
    std::uint64_t count = 0;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // A lone 0 is accepted, but 007 is not valid JSON and goes to the parser to be refused. Empty
    // digits fail in from_chars, so digits[0] is never read on an empty view.
    if (failed == std::errc() && end == digits.data() + digits.size() && (digits.size() == 1 || digits[0] != '0'))
      return json::Value::object({{"written", count}});
  }
  auto value = json::parse(data);
  if (!value) return invalid_frame(value.error().message);
  return std::move(*value);
}

}  // namespace

// The socket and everything read from it but not yet consumed. The methods here do not lock,
// except `request`; the others expect the caller to hold the mutex.
struct TolvClient::Connection {
  std::mutex mutex;
  UniqueFd writer;
  UniqueFd reader;
  std::vector<char> buffer = std::vector<char>(kReadBufferBytes);
  // Unread bytes are those from `position` up to `fill`; the two are equal when the buffer is used
  // up.
  std::size_t fill = 0;
  std::size_t position = 0;
  std::deque<records::TerminalEvent> events;
  std::size_t event_bytes_held = 0;
  std::uint64_t events_dropped = 0;
  std::uint64_t counter = 0;
  std::string auth;
  bool disconnected = false;
  // When keys and the look at their echo went out (see `exchange_two`): the first read of
  // their answer waits awake for a while.
  std::optional<Clock::time_point> echo_sent;

  void queue_event(records::TerminalEvent event) {
    const std::size_t bytes = event_bytes(event);
    // Makes room before adding, oldest first: with 128 events queued, the next one pushes out one.
    // The check for an empty queue ends the loop even if the new event alone is over the byte
    // limit.
    while (!events.empty() && (events.size() >= kSetAsideEventLimit || event_bytes_held + bytes > kSetAsideByteLimit)) {
      event_bytes_held -= event_bytes(events.front());
      events.pop_front();
      ++events_dropped;
    }
    event_bytes_held += bytes;
    events.push_back(std::move(event));
  }

  // One line without its line feed, read before the deadline.
  TolvResult<std::string> read_line(Clock::time_point deadline) {
    std::string line;
    for (;;) {
      // Bytes left from an earlier read are used before the clock or the socket is looked at, so a
      // line already buffered is returned even at the deadline.
      if (position < fill) {
        const char* start = buffer.data() + position;
        const char* end = buffer.data() + fill;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', end - start));
        const std::size_t take = (newline ? newline : end) - start;
        // Checked before appending, so `line` never grows past the limit. The line feed is not
        // counted: a line of exactly 8,388,608 bytes passes.
        if (line.size() + take > kLineLimitBytes)
          return tolv_fail(TerminalError::io(kKindInvalidData, "TOLV frame exceeds 8 MiB"));
        line.append(start, take);
        position += take;
        if (newline) {
          // Steps over the line feed; whatever follows it stays buffered for the next call.
          ++position;
          return line;
        }
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero())
        return tolv_fail(TerminalError::io(ETIMEDOUT, "TOLV response deadline exceeded"));
      // Waiting in poll, not in the read: a thread asleep in the read is also woken each time the
      // owner takes this client's request off the socket, for nothing.
      const auto ms = std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, INT_MAX);
      // Taken and cleared in one step, so only the first wait after sending stays awake and later
      // ones sleep in poll.
      const auto sent = std::exchange(echo_sent, std::nullopt);
      const bool awake = sent && wait_awake_until_readable(reader.get(), std::min(*sent + kEchoAwakeWait, deadline));
      pollfd ready{reader.get(), POLLIN, 0};
      // If the awake wait already saw data, poll only confirms it without sleeping; otherwise it
      // sleeps for the time left.
      const int polled = ::poll(&ready, 1, awake ? 0 : static_cast<int>(ms));
      if (polled < 0 && errno != EINTR) return tolv_fail(TerminalError::os(errno));
      if (polled == 0 && Clock::now() >= deadline) return tolv_fail(TerminalError::os(EAGAIN));
      // An interrupted or early wake-up goes round again, where the time left is worked out anew.
      if (polled <= 0) continue;
      // The buffer is used up whenever this point is reached, so reading over it from the start
      // loses nothing. The socket itself is in blocking mode, and MSG_DONTWAIT keeps a readiness
      // that has vanished from blocking past the deadline.
      ssize_t got = ::recv(reader.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return tolv_fail(TerminalError::os(errno));
      }
      position = 0;
      fill = static_cast<std::size_t>(got);
      // End of stream: text without a final line feed is still returned as a line, and the error
      // comes only when there is none.
      if (got == 0) {
        if (line.empty())
          return tolv_fail(TerminalError::io(kKindUnexpectedEof, "terminal owner closed the connection"));
        return line;
      }
    }
  }

  TolvResult<void> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // could end the process. A send may take only part of the bytes, hence the loop.
      ssize_t n = ::send(writer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return tolv_fail(TerminalError::os(errno));
      }
      if (n == 0) return tolv_fail(TerminalError::io(kKindWriteZero, "failed to write whole buffer"));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // The next request's frame, appended to `frames`; its correlation id.
  TolvResult<std::string> add_frame(std::string_view op, json::Value args, std::string& frames) {
    // Refused rather than wrapped around, so an id is never used twice on one connection. The
    // first id is "1".
    if (counter == std::numeric_limits<std::uint64_t>::max()) return invalid_frame("correlation counter exhausted");
    std::string id = std::to_string(++counter);
    records::Request request;
    request.id = id;
    request.op = std::string(op);
    request.args = std::move(args);
    auto frame = terminal::encode_request(request);
    if (!frame) return tolv_fail(std::move(frame.error()));
    frames += *frame;
    return id;
  }

  // One request and its reply's data: parsed, or as text (see `receive`). Any local
  // failure disconnects the client for good.
  template <class Data>
  TolvResult<Data> request(std::string_view op, json::Value args, bool rich) {
    std::lock_guard lock(mutex);
    if (disconnected) return tolv_fail(TerminalError::io(ENOTCONN, std::string(kNotReplayed)));
    auto reply = exchange<Data>(op, std::move(args), rich);
    // A Remote error is a complete, matching reply, so the stream is still in step. After any
    // other failure a late reply or half a frame could be left in it, and the next request would
    // read the wrong line.
    if (!reply && reply.error().variant != TerminalError::Variant::Remote) {
      disconnected = true;
      ::shutdown(writer.get(), SHUT_RDWR);
    }
    return reply;
  }

  template <class Data>
  TolvResult<Data> exchange(std::string_view op, json::Value args, bool rich) {
    std::string frames;
    auto id = add_frame(op, std::move(args), frames);
    if (!id) return tolv_fail(std::move(id.error()));
    if (auto written = write_all(frames); !written) return tolv_fail(std::move(written.error()));
    return receive<Data>(*id, rich);
  }

  // Two requests written at once: the owner answers them in order, so the second waits for no
  // round trip of the first. A failed write or read fails both. The second reply's data comes as
  // text (see `receive`).
  std::pair<TolvResult<json::Value>, TolvResult<std::string>> exchange_two(std::string_view first_op,
                                                                           json::Value first_args,
                                                                           std::string_view second_op,
                                                                           json::Value second_args, bool rich) {
    using Pair = std::pair<TolvResult<json::Value>, TolvResult<std::string>>;
    // Braced initialisation runs left to right, so the error is copied for the first result before
    // it is moved into the second.
    auto both = [](TerminalError error) { return Pair{tolv_fail(TerminalError(error)), tolv_fail(std::move(error))}; };
    std::string frames;
    auto first = add_frame(first_op, std::move(first_args), frames);
    if (!first) return both(std::move(first.error()));
    // Both frames are built before anything is written, so if the second cannot be encoded the
    // first is not sent either.
    auto second = add_frame(second_op, std::move(second_args), frames);
    if (!second) return both(std::move(second.error()));
    if (auto written = write_all(frames); !written) return both(std::move(written.error()));
    // Keys and the look at their echo: the answer usually comes in under a millisecond, and a
    // reader awake then passes it on at once.
    echo_sent = Clock::now();
    auto first_reply = written_data(receive<std::string>(*first, rich));
    // Clears the mark in case the reply was already buffered and no wait used it; otherwise a
    // later request would inherit it.
    echo_sent.reset();
    // If the owner merely refused the first request, its second reply is still on the way and must
    // be read, or the next request would meet a foreign id.
    if (!first_reply && first_reply.error().variant != TerminalError::Variant::Remote)
      return Pair{std::move(first_reply), tolv_fail(TerminalError(first_reply.error()))};
    // This reply gets a fresh 5 s deadline, so the pair can take close to 10 s in all.
    auto second_reply = receive<std::string>(*second, rich);
    return Pair{std::move(first_reply), std::move(second_reply)};
  }

  // The reply's data, parsed or as the text it came in. As text, a plain success is cut out of
  // its line without building a tree (a screen capture's cells are then decoded once, by their
  // own decoder); every other line is read the full way.
  template <class Data = json::Value>
  TolvResult<Data> receive(const std::string& id, bool rich) {
    constexpr bool as_text = std::is_same_v<Data, std::string>;
    // One deadline covers all lines read for this reply; events arriving in between do not extend
    // it.
    const auto deadline = Clock::now() + kReplyDeadline;
    for (;;) {
      // Needed besides the check in `read_line`, which does not look at the clock while whole
      // lines are buffered: a steady flow of events could otherwise hold the loop past the
      // deadline.
      if (Clock::now() >= deadline) return tolv_fail(TerminalError::io(ETIMEDOUT, "terminal owner response timed out"));
      auto line = read_line(deadline);
      if (!line) return tolv_fail(std::move(line.error()));
      if constexpr (as_text)
        if (auto data = records::success_data_text(*line, id)) return std::string(*data);
      auto reply = take_line(*line, id, rich);
      if (!reply) continue;
      if constexpr (as_text) {
        if (!*reply) return tolv_fail(std::move(reply->error()));
        // A success that the short cut did not take was parsed into a tree, so it is written back
        // to text to give the caller the same form.
        auto text = json::write(**reply);
        if (!text) return invalid_frame(text.error().message);
        return std::move(*text);
      } else {
        return std::move(*reply);
      }
    }
  }

  // One line read while waiting for the reply to `id`: that reply (its data or its error), or
  // none when the line was something else to pass over (an event, set aside).
  std::optional<TolvResult<json::Value>> take_line(const std::string& line, const std::string& id, bool rich) {
    auto value = json::parse(line);
    if (!value) return invalid_frame(value.error().message);
    // Events are told apart by their "event" key before the line is read as a response, since they
    // carry no reply to match.
    if (value->find("event")) {
      const json::Value* v = value->find("v");
      if (!v || v->type() != json::Value::Type::unsigned_integer || v->as_unsigned() != 1)
        return invalid_frame("event version mismatch");
      if (auto event = records::decode_event(*value)) queue_event(std::move(*event));
      return std::nullopt;  // an event this reader does not know is dropped
    }
    auto response = records::decode_response(*value);
    if (!response) return invalid_frame(response.error().message);
    // In rich mode a failure without an id belongs to no request and is passed over; otherwise it
    // ends in the mismatch error below.
    if (rich && !response->id && !response->ok) return std::nullopt;
    if (response->v != 1 || response->id != id) return invalid_frame("response version/correlation mismatch");
    // A null `data` counts as absent, so {"ok":true,"data":null} is rejected. Exactly one of data
    // and error must be there, and it must agree with `ok`.
    const bool has_data = response->data && !response->data->is_null();
    const bool has_error = response->error.has_value();
    if (response->ok && has_data && !has_error) return std::move(*response->data);
    if (!response->ok && has_error && !has_data)
      return tolv_fail(TerminalError::from_remote(std::move(*response->error)));
    return invalid_frame("inconsistent response success/error envelope");
  }
};

TolvResult<std::string> encode_request(const records::Request& request) {
  auto text = records::encode_request(request);
  if (!text) return tolv_fail(TerminalError::io(kKindInvalidData, text.error().message));
  // Measured before the line feed is added, the same way `read_line` measures incoming lines.
  if (text->size() > kLineLimitBytes)
    return tolv_fail(TerminalError::io(kKindInvalidData, "outgoing TOLV frame exceeds 8 MiB"));
  text->push_back('\n');
  return std::move(*text);
}

TolvResult<AuthenticatedSocket> connect_authenticated(const std::filesystem::path& path) {
  // The file's identity is taken before connecting and compared again at the end, so a socket file
  // replaced in between is noticed.
  auto before = check_socket_file(path);
  if (!before) return tolv_fail(std::move(before.error()));
  const std::string& text = path.native();
  // 107 bytes plus the terminating NUL fill the 108 bytes of sun_path on Linux, which keeps the
  // memcpy below in bounds. An embedded NUL would cut the name short, so that a different path
  // would be used than the one checked.
  if (text.empty() || text.size() > kSocketPathLimit || text.find('\0') != std::string::npos)
    return denied("TOLV socket pathname is invalid or too long");
  // Non-blocking only while connecting, so that the wait can be bounded by poll.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return tolv_fail(TerminalError::os(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  // Two bytes for sun_family, the path, and its NUL, which the zeroed struct supplies: a 20-byte
  // path gives 23.
  const auto length = static_cast<socklen_t>(2 + text.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR && errno != EAGAIN) return tolv_fail(TerminalError::os(errno));
    const auto deadline = Clock::now() + kConnectDeadline;
    for (;;) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return tolv_fail(TerminalError::io(ETIMEDOUT, "TOLV connection timed out"));
      const auto ms = std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, INT_MAX);
      pollfd ready{fd.get(), POLLOUT, 0};
      int rc = ::poll(&ready, 1, static_cast<int>(ms));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return tolv_fail(TerminalError::os(errno));
      }
      if (rc == 0) continue;
      // Writability tells only that the attempt has ended; SO_ERROR tells whether it failed.
      int pending = 0;
      socklen_t size = sizeof pending;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
        return tolv_fail(TerminalError::os(errno));
      if (pending != 0) return tolv_fail(TerminalError::os(pending));
      break;
    }
  }
  // Back to blocking mode: `write_all` takes EAGAIN for a failure, so a full socket buffer must
  // make send wait.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return tolv_fail(TerminalError::os(errno));
  // The kernel supplies these credentials, not the peer's own messages. The user id must equal
  // this process's effective one.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.pid <= 0)
    return denied("TOLV peer credentials are invalid");
  if (peer.uid != ::geteuid()) return denied("TOLV peer is not the authenticated current-user owner");
  auto after = check_socket_file(path);
  if (!after) return tolv_fail(std::move(after.error()));
  if (*after != *before) return denied("TOLV endpoint changed during authentication");
  return AuthenticatedSocket{std::move(fd), peer.pid};
}

TolvResult<TolvClient> TolvClient::from_stream(UniqueFd socket, std::string auth) {
  // The duplicate refers to the same socket, so shutting down the writer also ends reading and
  // wakes a wait on the reader. Each descriptor has its own owner that closes it.
  UniqueFd reader(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader.valid()) return tolv_fail(TerminalError::os(errno));
  TolvClient client;
  client.name_ = fmt::format("halvo-native-{}", ::geteuid());
  client.connection_ = std::make_shared<Connection>();
  client.connection_->writer = std::move(socket);
  client.connection_->reader = std::move(reader);
  client.connection_->auth = std::move(auth);
  return client;
}

TolvResult<json::Value> TolvClient::request(std::string_view op, json::Value args) {
  return connection_->request<json::Value>(op, std::move(args), rich_);
}

TolvResult<std::string> TolvClient::request_text(std::string_view op, json::Value args) {
  return connection_->request<std::string>(op, std::move(args), rich_);
}

std::pair<TolvResult<json::Value>, TolvResult<std::string>> TolvClient::request_two(std::string_view first_op,
                                                                                  json::Value first_args,
                                                                                  std::string_view second_op,
                                                                                  json::Value second_args) {
  // Held across both replies, so no other request can slip in between and take a line meant for
  // this pair.
  std::lock_guard lock(connection_->mutex);
  if (connection_->disconnected)
    return {tolv_fail(TerminalError::io(ENOTCONN, std::string(kNotReplayed))),
            tolv_fail(TerminalError::io(ENOTCONN, std::string(kNotReplayed)))};
  auto replies = connection_->exchange_two(first_op, std::move(first_args), second_op, std::move(second_args), rich_);
  // One local failure in either half loses the connection, even when the other half succeeded; its
  // result is still returned.
  const bool lost = (!replies.first && replies.first.error().variant != TerminalError::Variant::Remote) ||
                    (!replies.second && replies.second.error().variant != TerminalError::Variant::Remote);
  if (lost) {
    connection_->disconnected = true;
    ::shutdown(connection_->writer.get(), SHUT_RDWR);
  }
  return replies;
}

TolvResult<void> TolvClient::ping() {
  auto reply = request("ping", json::Value::object({}));
  if (!reply) return tolv_fail(std::move(reply.error()));
  const json::Value* pong = reply->find("pong");
  // Only a boolean true passes; a missing "pong" or one of another type is reported as an invalid
  // frame.
  if (!pong || !pong->is_bool() || !pong->as_bool()) return invalid_frame("daemon did not answer ping");
  return {};
}

void TolvClient::disconnect() {
  // Waits for a request in progress to finish first, as that holds the mutex for its whole
  // exchange.
  std::lock_guard lock(connection_->mutex);
  if (connection_->disconnected) return;
  connection_->disconnected = true;
  ::shutdown(connection_->writer.get(), SHUT_RDWR);
}

bool TolvClient::take_unread() {
  std::lock_guard lock(connection_->mutex);
  // Buffered bytes are reported but left in place, so further calls also return true until a
  // request reads them.
  const bool unread = !connection_->events.empty() || connection_->fill > connection_->position;
  connection_->events.clear();
  connection_->event_bytes_held = 0;
  return unread;
}

// Still owned by the connection, so callers must not close it. Bytes already in the buffer do not
// make it readable; `take_unread` reports those.
int TolvClient::descriptor() const { return connection_->reader.get(); }

bool TolvClient::is_disconnected() const {
  std::lock_guard lock(connection_->mutex);
  return connection_->disconnected;
}

std::optional<OwnerIdentity> TolvClient::owner_identity() const {
  if (!owner_identity_) return std::nullopt;
  return *owner_identity_;
}

TolvClient::EventQueueState TolvClient::event_queue() const {
  std::lock_guard lock(connection_->mutex);
  // Read under one lock, so the three numbers describe the same moment.
  return {connection_->events.size(), connection_->event_bytes_held, connection_->events_dropped};
}

std::vector<records::TerminalEvent> TolvClient::take_events(std::uint64_t* dropped) {
  std::lock_guard lock(connection_->mutex);
  std::vector<records::TerminalEvent> out(std::make_move_iterator(connection_->events.begin()),
                                          std::make_move_iterator(connection_->events.end()));
  // The moved-from events are still in the queue, so it must be emptied and its byte count reset
  // together.
  connection_->events.clear();
  connection_->event_bytes_held = 0;
  // The count restarts only when the caller asks for it; without the pointer it is kept for a
  // later call.
  if (dropped) *dropped = std::exchange(connection_->events_dropped, 0);
  return out;
}

}  // namespace halvo::terminal
