/*
 * Carries Display messages over a Unix stream socket, one JSON text per line. A client connects
 * with retries, has the peer's user checked, and then gets a blocking socket with short timeouts,
 * so that the frame loops wake up to look at cancellation and deadlines. Frames are read through a
 * buffer the caller keeps between calls, and a reply is accepted after its version, request id and
 * shape have been checked. System errors are sorted into kinds, and those kinds decide whether a
 * loop tries again or gives up.
 */
#include "platform/display/unix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "domain/display/display_rules.h"
#include "foundation/json/value.h"

namespace halvo::display {
namespace {

using Clock = std::chrono::steady_clock;

// The full size of Linux's sockaddr_un: 2 bytes of family and 108 of path. The unused rest of the
// path is passed along as zeros.
constexpr socklen_t kSockaddrLength = 110;
// Bounds the whole series of attempts. With a pause of 50 ms between them that is about a hundred
// at most.
constexpr auto kConnectDeadline = std::chrono::seconds(5);
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
constexpr std::size_t kMaxRefusalCodeBytes = 200;

// The kind steers the callers: transient() retries three of these. EWOULDBLOCK has no label
// because on Linux it is the same number as EAGAIN and would be a duplicate case.
IoKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoKind::not_found;
    case ECONNREFUSED: return IoKind::connection_refused;
    case EACCES:
    case EPERM: return IoKind::permission_denied;
    case ETIMEDOUT: return IoKind::timed_out;
    case EINTR: return IoKind::interrupted;
    case EINVAL: return IoKind::invalid_input;
    case ECONNRESET: return IoKind::connection_reset;
    case ENOTCONN: return IoKind::not_connected;
    case EAGAIN: return IoKind::would_block;
    default: return IoKind::other;
  }
}

// Reads the flags first and changes one bit, so the descriptor's other status flags survive.
IoResult<void> set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(os_error(errno));
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(os_error(errno));
  return {};
}

// Copies the path without measuring it, so the caller must have passed it through
// check_socket_path, as connect does. The zeros from memset end the path.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// The kernel supplies these values, so the peer cannot choose them. The caller gives the sentence
// for a wrong length.
IoResult<ucred> peer_credentials(int fd, std::string_view wrong_length) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::unexpected(os_error(errno));
  // A ucred is three 4-byte numbers: pid, uid and gid.
  if (length != 12) return io_fail(std::string(wrong_length), IoKind::invalid_data);
  return credentials;
}

IoResult<void> set_timeouts(int fd) {
  // The whole timeout goes into the microseconds field, so kSocketTimeout must stay below one
  // second; the kernel refuses a field of 1,000,000 or more.
  timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(kSocketTimeout).count())};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    return std::unexpected(os_error(errno));
  return {};
}

// Errors that mean "nothing yet": an expired socket timeout arrives as would_block. The frame
// loops go round again on these and look at cancellation and the deadline.
bool transient(const IoError& error) {
  return error.kind == IoKind::would_block || error.kind == IoKind::timed_out || error.kind == IoKind::interrupted;
}

// One connect attempt on a fresh socket: connected, refused for now (a full backlog, a
// connect still in progress that hung up), or failed.
enum class Attempt { connected, again };
IoResult<Attempt> attempt_connect(const std::string& path, UniqueFd& socket_fd) {
  // Resetting closes the socket of the previous attempt, so each try starts clean of its state.
  socket_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd) return std::unexpected(os_error(errno));
  sockaddr_un address = address_of(path);
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), kSockaddrLength) == 0)
    return Attempt::connected;
  int code = errno;
  // For a non-blocking Unix socket this means a full backlog. No connect is in progress, so there
  // is nothing to poll for.
  if (code == EAGAIN) return Attempt::again;
  if (code != EINPROGRESS) return std::unexpected(os_error(code));
  pollfd entry{socket_fd.get(), POLLOUT, 0};
  // An expired wait or an interrupting signal is no verdict on the service, so both lead to
  // another attempt.
  int ready = ::poll(&entry, 1, static_cast<int>(kSocketTimeout.count()));
  if (ready < 0 && errno != EINTR) return std::unexpected(os_error(errno));
  if (ready <= 0) return Attempt::again;
  // A hang-up or an error is not a connection, whatever SO_ERROR says.
  if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // A definite error such as ECONNREFUSED ends the connect. No error, or EAGAIN, leaves the
    // hang-up unexplained and is worth another try.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0 && error != EAGAIN)
      return std::unexpected(os_error(error));
    return Attempt::again;
  }
  // Becoming writable says that the connect has finished, not that it succeeded; SO_ERROR holds
  // the outcome.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return std::unexpected(os_error(errno));
  if (error != 0) return std::unexpected(os_error(error));
  return Attempt::connected;
}

}  // namespace

// Code 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

IoError os_error(int code) { return IoError{os_error_text(code), kind_of(code), code}; }

// Refuses the bytes below 0x20, DEL and U+0080 to U+009F. The line feed alone can be allowed; tab
// and carriage return count as control characters either way.
bool has_control_character(std::string_view text, bool allow_line_feed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      if (allow_line_feed && byte == '\n') continue;
      return true;
    }
    // U+0080-U+009F are the two bytes C2 80 to C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      // C2 85 is caught and C2 A0, the no-break space, passes. In UTF-8 the byte C2 only ever
      // starts a character, so a byte-by-byte scan cannot mistake the inside of another one for
      // it.
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Zero means that the peer has closed its end. An expired receive timeout comes back as
// would_block.
IoResult<std::size_t> DisplayStream::read(char* buffer, std::size_t size) {
  ssize_t got = ::recv(fd_.get(), buffer, size, 0);
  if (got < 0) return std::unexpected(os_error(errno == EWOULDBLOCK ? EAGAIN : errno));
  return static_cast<std::size_t>(got);
}

IoResult<std::size_t> DisplayStream::write(const char* bytes, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE could end
  // the process. The send may take fewer bytes than offered.
  ssize_t sent = ::send(fd_.get(), bytes, size, MSG_NOSIGNAL);
  if (sent < 0) return std::unexpected(os_error(errno == EWOULDBLOCK ? EAGAIN : errno));
  return static_cast<std::size_t>(sent);
}

IoResult<void> DisplayStream::set_io_timeouts() { return set_timeouts(fd_.get()); }

// Peeks, so the byte stays for the next read. A closed peer also gives true, because a read would
// then return at once; true therefore does not promise data.
IoResult<bool> DisplayStream::has_pending_input() {
  char byte;
  ssize_t got = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  return std::unexpected(os_error(errno));
}

IoResult<pid_t> DisplayStream::peer_pid() {
  auto credentials = peer_credentials(fd_.get(), "Invalid native Display peer PID length");
  if (!credentials) return std::unexpected(credentials.error());
  // The kernel reports 0 for a peer whose process is not visible in this PID namespace.
  if (credentials->pid <= 0) return io_fail("Native Display peer has no live PID", IoKind::invalid_data);
  return credentials->pid;
}

std::filesystem::path default_socket_path() {
  // Each session of the user has its own runtime directory, and so its own helper: under /tmp
  // two instances of one user in different homes would share one helper and its state. A
  // runtime directory too long for a socket address falls back to /tmp.
  const std::string fallback = fmt::format("/tmp/halvo-glaze-display-{}/control.sock", ::geteuid());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is ignored.
  if (!runtime || runtime[0] != '/') return fallback;
  std::string under_runtime = fmt::format("{}/halvo-glaze-display-{}/control.sock", runtime, ::geteuid());
  if (check_socket_path(under_runtime).has_value()) return under_runtime;
  return fallback;
}

// The argument wins over HALVO_DISPLAY_SOCKET, and that over the default. The first two are
// returned unchecked; connect checks them.
std::filesystem::path socket_path(const std::optional<std::filesystem::path>& explicit_path) {
  if (explicit_path) return *explicit_path;
  if (const char* value = std::getenv("HALVO_DISPLAY_SOCKET")) return std::filesystem::path(value);
  return default_socket_path();
}

// A null flag counts as not cancelled.
IoResult<void> check_cancelled(const CancelFlag& cancel) {
  if (cancel && cancel->load()) return io_fail(std::string(kCancelled), IoKind::interrupted);
  return {};
}

// Returns on input, at `until` or, for want of anything better, early, and does not say which. The
// caller must look at its own conditions again afterwards.
void wait_readable(std::initializer_list<int> watched, std::optional<Clock::time_point> until) {
  pollfd entries[4];
  nfds_t count = 0;
  bool unwatched = false;
  for (int fd : watched) {
    // A negative descriptor cannot wake the poll, so the sleep is capped at kSocketTimeout below
    // and the caller gets to check that source by itself.
    if (fd < 0) {
      unwatched = true;
      continue;
    }
    if (count < std::size(entries)) entries[count++] = pollfd{fd, POLLIN, 0};
  }
  int timeout = -1;
  if (until) {
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the caller would
    // spin until the deadline. A deadline already past is clamped to 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
  }
  if (unwatched) timeout = timeout < 0 ? int(kSocketTimeout.count()) : std::min(timeout, int(kSocketTimeout.count()));
  (void)::poll(entries, count, timeout);
}

IoResult<void> check_socket_path(const std::string& path) {
  // The empty case comes first because front() needs a character. A zero byte inside the path
  // would end it early for the kernel, and another socket would be reached.
  if (path.empty() || path.front() != '/' || path.size() > kMaxSocketPathBytes ||
      path.find('\0') != std::string::npos)
    return io_fail(std::string(kInvalidSocketPath), IoKind::invalid_input);
  return {};
}

// A full backlog or a connect that stalls is tried again; other errors, such as a missing socket
// file, are returned at once. On each early return UniqueFd closes the socket.
IoResult<UniqueFd> connect(const std::filesystem::path& path, const CancelFlag& cancel) {
  if (auto cancelled = check_cancelled(cancel); !cancelled) return std::unexpected(cancelled.error());
  const std::string& text = path.native();
  if (auto checked = check_socket_path(text); !checked) return std::unexpected(checked.error());
  auto deadline = Clock::now() + kConnectDeadline;
  UniqueFd socket_fd;
  for (;;) {
    auto attempt = attempt_connect(text, socket_fd);
    if (!attempt) return std::unexpected(attempt.error());
    if (*attempt == Attempt::connected) break;
    if (auto cancelled = check_cancelled(cancel); !cancelled) return std::unexpected(cancelled.error());
    if (Clock::now() >= deadline) return io_fail("Display connect deadline expired", IoKind::timed_out);
    std::this_thread::sleep_for(kConnectRetry);
  }
  // The owner is checked before the descriptor is handed out, so nothing is written to another
  // user's service.
  if (auto checked = check_peer_credentials(socket_fd.get()); !checked) return std::unexpected(checked.error());
  // Non-blocking mode served the connect alone. From here on a call may block, but no longer than
  // the timeouts set next.
  if (auto blocking = set_nonblocking(socket_fd.get(), false); !blocking) return std::unexpected(blocking.error());
  if (auto timeouts = set_timeouts(socket_fd.get()); !timeouts) return std::unexpected(timeouts.error());
  return socket_fd;
}

IoResult<DisplayStream> connect_stream(const std::filesystem::path& path, const CancelFlag& cancel) {
  auto fd = connect(path, cancel);
  if (!fd) return std::unexpected(fd.error());
  return DisplayStream(std::move(*fd));
}

IoResult<void> check_peer_credentials(int fd) {
  auto credentials = peer_credentials(fd, "Invalid Display peer credentials");
  if (!credentials) return std::unexpected(credentials.error());
  if (credentials->uid != ::geteuid())
    return io_fail("Display service belongs to another user", IoKind::permission_denied);
  return {};
}

// `pending` belongs to the stream: it keeps the bytes that came after the returned frame, so the
// same string must be passed for the next read. With "A\nB" buffered, "A" is returned and "B"
// stays.
IoResult<std::string> read_frame(DisplayStream& stream, std::string& pending,
                                 std::optional<Clock::time_point> deadline, const CancelFlag& cancel) {
  char buffer[kFrameReadChunk];
  for (;;) {
    if (auto cancelled = check_cancelled(cancel); !cancelled) return std::unexpected(cancelled.error());
    // Buffered input is looked at before the deadline, so a frame that has already arrived is
    // returned even when time is up.
    std::size_t line_feed = pending.find('\n');
    if (line_feed != std::string::npos) {
      if (line_feed > kMaxFrameBytes) return io_fail("Display frame exceeds 64 KiB", IoKind::invalid_data);
      std::string frame = pending.substr(0, line_feed);
      pending.erase(0, line_feed + 1);
      return frame;
    }
    if (pending.size() > kMaxFrameBytes) return io_fail("Display frame exceeds 64 KiB", IoKind::invalid_data);
    if (deadline && Clock::now() >= *deadline)
      return io_fail("Display response deadline expired", IoKind::timed_out);
    // Sleeps until bytes, the deadline or the cancellation: an idle subscription wakes for
    // nothing else.
    if (cancel)
      wait_readable({stream.fd(), cancel->wake_fd()}, deadline);
    else
      wait_readable({stream.fd()}, deadline);
    // The wait may have ended because of the cancellation, so it is checked again before the read,
    // which could block for the socket timeout.
    if (auto cancelled = check_cancelled(cancel); !cancelled) return std::unexpected(cancelled.error());
    if (deadline && Clock::now() >= *deadline) continue;
    // Leaves room for a frame of the full size plus its line feed. With `pending` exactly at the
    // limit one byte is read: a line feed completes the frame, and anything else trips the size
    // check on the next round. That check also keeps the subtraction from wrapping.
    std::size_t room = std::min(kFrameReadChunk, kMaxFrameBytes + 1 - pending.size());
    auto got = stream.read(buffer, room);
    if (!got) {
      if (transient(got.error())) continue;
      return std::unexpected(got.error());
    }
    // An unfinished frame left in `pending` is not returned as a message.
    if (*got == 0) return io_fail("Display service disconnected", IoKind::unexpected_eof);
    pending.append(buffer, *got);
  }
}

// Sends the bytes as given, so the frame must already end in its line feed. The deadline covers
// the whole frame, however many sends it takes. After an error part of it may have gone out, so
// the stream is no longer at the start of a message.
IoResult<void> write_frame(DisplayStream& stream, std::string_view frame, const CancelFlag& cancel) {
  auto deadline = Clock::now() + kExchangeDeadline;
  std::size_t written = 0;
  while (written < frame.size()) {
    if (auto cancelled = check_cancelled(cancel); !cancelled) return std::unexpected(cancelled.error());
    if (Clock::now() >= deadline) return io_fail("Display write deadline expired", IoKind::timed_out);
    auto sent = stream.write(frame.data() + written, frame.size() - written);
    if (!sent) {
      if (transient(sent.error())) continue;
      return std::unexpected(sent.error());
    }
    if (*sent == 0) return io_fail("Display service stopped reading", IoKind::write_zero);
    written += *sent;
  }
  return {};
}

// The flag in DisplayFailure is true where the reply itself is broken and false for a well-formed
// refusal by the service, whose message is passed on.
DisplayResult<json::Value> decode_reply(std::string_view frame, std::string_view request_id) {
  auto parsed = json::parse(frame);
  if (!parsed) return std::unexpected(DisplayFailure{parsed.error().message, true});
  const json::Value& reply = *parsed;
  auto differs = [] { return std::unexpected(DisplayFailure{"Display response version or request identity differs", true}); };
  if (!reply.is_object()) return differs();
  const json::Value* version = reply.find("version");
  const json::Value* id = reply.find("requestId");
  // The version must be the whole number 1, not a string. A message with an "event" member is no
  // answer to a request, even with the right id.
  if (!version || version->type() != json::Value::Type::unsigned_integer || version->as_unsigned() != 1 || !id ||
      !id->is_string() || id->as_string() != request_id || reply.find("event"))
    return differs();
  const json::Value* ok = reply.find("ok");
  if (!ok || !ok->is_bool()) return std::unexpected(DisplayFailure{"Display response has no result status", true});
  if (ok->as_bool()) {
    const json::Value* result = reply.find("result");
    if (!result || !result->is_object()) return std::unexpected(DisplayFailure{"Malformed Display result", true});
    return *result;
  }
  const json::Value* error = reply.find("error");
  const json::Value* code = error && error->is_object() ? error->find("code") : nullptr;
  const json::Value* message = error && error->is_object() ? error->find("message") : nullptr;
  // The refusal is checked before its text is passed on. The message may hold line feeds, the code
  // may not. The code has to be valid too, though just the message is returned.
  bool valid = code && code->is_string() && !code->as_string().empty() &&
               code->as_string().size() <= kMaxRefusalCodeBytes && !has_control_character(code->as_string()) &&
               message && message->is_string() && !message->as_string().empty() &&
               message->as_string().size() <= kMaxMessageBytes &&
               !has_control_character(message->as_string(), true);
  if (!valid) return std::unexpected(DisplayFailure{"Malformed Display refusal", true});
  return std::unexpected(DisplayFailure{message->as_string(), false});
}

namespace {

// The four characters that JSON counts as space.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The end of the string that starts at `at` (its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
  // A backslash takes the next character with it, so an escaped quote does not end the string. A
  // string without an end runs to the end of the text.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// The end of the value that starts at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // Braces and brackets share one count and are not matched by kind, which is enough for
    // well-formed JSON: in [{"a":1}] the depth goes 1, 2, 1, 0.
    std::size_t depth = 0;
    for (; at < text.size(); ++at) {
      char c = text[at];
      if (c == '"') {
        // One less than the string's end, because the loop's own step moves past the closing
        // quote. Skipping strings whole keeps a bracket inside one from being counted.
        at = skip_string(text, at) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
    }
    return text.size();
  }
  // Numbers, true, false and null have no closing mark; they end at a comma, a closing bracket or
  // space.
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
         text[at] != '\n' && text[at] != '\t' && text[at] != '\r')
    ++at;
  return at;
}

}  // namespace

// Gives a top-level member's value as it was written: for {"a": [1, 2], "b": 3} and the key a it
// is "[1, 2]", with its space. The view points into `text` and is valid as long as that is. Text
// that is no object, or lacks the key, gives nothing.
std::optional<std::string_view> raw_member(std::string_view text, std::string_view key) {
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_space(text, at + 1);
  std::optional<std::string_view> found;
  while (at < text.size() && text[at] == '"') {
    std::size_t key_end = skip_string(text, at);
    auto name = json::parse(text.substr(at, key_end - at));
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    std::size_t value_start = skip_space(text, at + 1);
    std::size_t value_end = skip_value(text, value_start);
    // A repeated key keeps its last value, as the parser does.
    if (name && name->is_string() && name->as_string() == key)
      found = text.substr(value_start, value_end - value_start);
    at = skip_space(text, value_end);
    if (at < text.size() && text[at] == ',') at = skip_space(text, at + 1);
  }
  return found;
}

}  // namespace halvo::display
