/*
 * Talks to the Hyprland control socket and turns its replies into focused-window, window, monitor
 * and dispatch results. Everything goes through request(), which finds the socket from the
 * environment, checks who is listening, sends the text and reads until the peer closes. The
 * callers then decode the reply, each with its own message for unreadable content. Once sending
 * has begun, failures are worded as uncertain, because the compositor may already have acted, and
 * nothing is sent again.
 */
#include "platform/hyprland/client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::hyprland {

bool valid_instance_signature(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  // The signature becomes one component of the socket path, so "." and ".." are refused here and
  // "/" by the character check below; "a..b" passes.
  if (text.empty() || text.size() > kMaxSignatureBytes || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

namespace {

std::unexpected<Error> no_answer(int code) { return fail(std::string("Hyprland did not answer: ") + std::strerror(code)); }

// The limit applies to each blocking call, not to the whole exchange, so a reply that arrives in
// pieces may take longer in total.
Status set_timeouts(int fd) {
  struct timeval timeout{};
  timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kSocketTimeout).count();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return no_answer(errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return no_answer(errno);
  return {};
}

}  // namespace

Result<std::string> socket_path() {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  if (!valid_instance_signature(signature)) return fail(kNeedsSession);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return fail(kNeedsSession);
  // An empty variable also ends here, since its first character is the closing zero; this is why
  // path.back() below always has a character to read.
  if (runtime[0] != '/') return fail(kRuntimeNotAbsolute);
  std::string path(runtime);
  if (path.back() != '/') path += '/';
  return path + "hypr/" + signature + "/.socket.sock";
}

Result<std::string> request(std::string_view bytes) {
  std::string path = HALVO_TRY(socket_path());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return no_answer(errno);
  struct sockaddr_un address{};
  // A path that fills sun_path exactly is refused too, so at least one zero of the cleared
  // structure remains as its end.
  if (path.size() >= sizeof address.sun_path) return no_answer(ENAMETOOLONG);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The time-outs are set before connecting as well, so a listener whose backlog is full
  // cannot hold a blocking connect for ever.
  HALVO_TRY_STATUS(set_timeouts(fd.get()));
  while (::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    return no_answer(errno);
  }

  struct ucred peer{};
  socklen_t peer_length = sizeof peer;
  // Done before the first byte is sent, so a listener running as another user never receives the
  // request.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 || peer_length != sizeof peer ||
      peer.pid < 1 || peer.uid != ::geteuid())
    return fail(kNotOwnUserPeer);
  HALVO_TRY_STATUS(set_timeouts(fd.get()));

  std::size_t written = 0;
  while (written < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an EPIPE error instead of a signal that would end the process.
    ssize_t n = ::send(fd.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, so EPIPE stands in for it.
      int code = n < 0 ? errno : EPIPE;
      return fail(std::string("The compositor request may have been partially submitted: ") + std::strerror(code) +
                  ". Inspect the session before retrying.");
    }
    written += static_cast<std::size_t>(n);
  }

  std::string reply;
  char piece[16'384];
  for (;;) {
    // Allows one byte beyond the limit, which tells a full reply from an oversized one: 4,194,304
    // bytes are accepted, while byte 4,194,305 ends the loop and fails the size check below.
    std::size_t room = kMaxReplyBytes + 1 - reply.size();
    if (room == 0) break;
    ssize_t n = ::recv(fd.get(), piece, std::min(room, sizeof piece), 0);
    if (n > 0) {
      reply.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    // The reply has no length field; the peer closing the connection marks its end.
    if (n == 0) break;
    if (errno == EINTR) continue;
    return fail(std::string("The compositor result is uncertain: ") + std::strerror(errno) +
                ". Inspect the session before retrying.");
  }
  fd.reset();
  if (reply.size() > kMaxReplyBytes) return fail(kReplyOverLimit);
  if (!is_valid_utf8(reply)) return fail(kUnreadableText);
  return reply;
}

FocusedWindow focused_window(const process_table::ProcRoot& root) {
  auto reply = request("j/activewindow");
  if (!reply) return FocusFailed{reply.error().message};
  auto value = json::parse(*reply);
  if (!value) return FocusFailed{kUnreadableFocused};
  const json::Value* pid_value = value->is_object() ? value->find("pid") : nullptr;
  // A missing pid or a negative one such as -1 means that no window has the focus, which is an
  // ordinary answer and not a failure.
  if (!pid_value || pid_value->type() != json::Value::Type::unsigned_integer) return NoFocusedWindow{};
  std::uint64_t pid = pid_value->as_unsigned();
  // The range is checked on the 64-bit value, before the cast to pid_t could change it. A window
  // of this very process counts as none.
  if (pid < 1 || pid > static_cast<std::uint64_t>(INT32_MAX) || static_cast<pid_t>(pid) == ::getpid())
    return NoFocusedWindow{};
  // Twice in a row; the second reading is the one that counts.
  (void)process_table::verify_owned_process(static_cast<pid_t>(pid), root);
  auto identity = process_table::verify_owned_process(static_cast<pid_t>(pid), root);
  if (!identity) return FocusFailed{identity.error().message};
  return FoundWindow{static_cast<pid_t>(pid), *identity, static_cast<double>(identity->start_ticks)};
}

Result<std::vector<window_actions::Client>> decode_window_list(std::string_view text) {
  auto decoded = json::decode<std::vector<window_actions::Client>>(text);
  if (!decoded) return fail(kUnreadableWindows);
  std::vector<window_actions::Client> kept;
  // A client that leaves these fields out is kept: a missing mapped counts as true and a missing
  // hidden as false.
  for (auto& client : *decoded)
    if (client.mapped.value_or(true) && !client.hidden.value_or(false)) kept.push_back(std::move(client));
  // The lowest focus id comes first and a missing one counts as 0. Ids 2, 0 and none give 0, none,
  // 2, as ties keep the compositor's order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.focus_history_id.value_or(0) < b.focus_history_id.value_or(0);
  });
  return kept;
}

Result<std::vector<window_actions::Client>> window_list() {
  std::string reply = HALVO_TRY(request("j/clients"));
  return decode_window_list(reply);
}

Result<std::vector<window_actions::Monitor>> monitors() {
  std::string reply = HALVO_TRY(request("j/monitors"));
  auto decoded = json::decode<std::vector<window_actions::Monitor>>(reply);
  if (!decoded) return fail(kUnreadableMonitors);
  return std::move(*decoded);
}

// The Lua wrapper raises an error unless the dispatch returns a result whose ok is exactly true.
// The expression is inserted as it is, without any escaping.
std::string dispatch_request(const DispatchExpression& expression) {
  return "eval local r=hl.dispatch(" + expression.text() +
         "); if not r or r.ok ~= true then error('Halvo window request refused') end";
}

Status dispatch(const DispatchExpression& expression) {
  std::string reply = HALVO_TRY(request(dispatch_request(expression)));
  std::string_view trimmed = reply;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  // The whole trimmed reply has to match, so "ok\n" is accepted but "ok" followed by other text is
  // not.
  if (trimmed == "ok") return {};
  // Only the first line of the untrimmed reply goes into the message, without its line ending.
  std::string_view line = reply;
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return fail("Hyprland did not acknowledge the window request; inspect the session before retrying: " +
              std::string(line));
}

bool is_fullscreen(const window_actions::Client& client) {
  if (!client.fullscreen) return false;
  const json::Value& value = *client.fullscreen;
  if (value.is_bool()) return value.as_bool();
  // The compositor's value may be a number instead of a boolean: 0 means not fullscreen, 2 means
  // fullscreen. Types not handled here, such as strings, count as not fullscreen.
  if (value.type() == json::Value::Type::unsigned_integer) return value.as_unsigned() != 0;
  if (value.type() == json::Value::Type::negative_integer) return true;
  return false;
}

}  // namespace halvo::hyprland
