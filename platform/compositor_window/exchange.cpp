/*
 * Talks to the compositor over a non-blocking Unix socket. Its waits all go through wait_for, so
 * one deadline, fixed before the socket is made, is shared by connecting, sending and receiving.
 * The peer's credentials are checked between connecting and the first byte sent. Failures come
 * back as error texts, and UniqueFd closes the descriptor on every return.
 * socket_path_from_environment builds a path for exchange to connect to.
 */
#include "platform/compositor_window/exchange.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/unique_fd.h"

namespace halvo::compositor_window {
namespace {

using Clock = std::chrono::steady_clock;

// The number repeats kExchangeDeadline, so the two must change together.
constexpr char kDeadlineExpired[] = "The compositor did not answer within 250 milliseconds.";

std::unexpected<Error> system_error(int code) { return fail(std::strerror(code)); }

// Waits for `events` on `fd` until the deadline; false when it passed.
Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps a last fraction of a millisecond usable: 0.4 ms left polls for 1 ms
    // instead of counting as expired. The time left is computed afresh on each pass, so
    // interrupted polls do not extend the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd poll_fd{fd, events, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return system_error(errno);
    // An error or hang-up also counts as ready; the caller's next socket call then reports it.
    if (ready > 0) return true;
  }
}

}  // namespace

Result<std::string> exchange(const std::string& socket_path, std::string_view request, std::size_t reply_limit,
                             const std::function<bool()>& still_wanted) {
  auto deadline = Clock::now() + kExchangeDeadline;
  struct sockaddr_un address{};
  // The path must leave room for a terminating zero, which the zeroed address supplies: with the
  // 108 bytes of Linux, 107 is the longest accepted.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return fail("Invalid compositor socket path.");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return system_error(errno);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  if (::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return system_error(errno);
    if (!HALVO_TRY(wait_for(fd.get(), POLLOUT, deadline))) return fail(kDeadlineExpired);
    // Becoming writable only says that the connection attempt ended; SO_ERROR holds how.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return system_error(errno);
    if (pending != 0) return system_error(pending);
  }

  // The kernel supplies these credentials, not the peer. Checking them before sending means a
  // process of another user never receives the request.
  struct ucred peer{};
  socklen_t peer_length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 || peer.pid <= 0 ||
      peer.uid != ::geteuid())
    return fail("The compositor is not a verified own-user peer.");

  std::size_t written = 0;
  while (written < request.size()) {
    if (still_wanted && !still_wanted()) return fail("The compositor request was superseded.");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the whole
    // process. A short send advances written, and the loop sends the rest.
    ssize_t n = ::send(fd.get(), request.data() + written, request.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!HALVO_TRY(wait_for(fd.get(), POLLOUT, deadline))) return fail(kDeadlineExpired);
      continue;
    }
    // A send that returns 0 sets no errno, so EPIPE stands in for it.
    return system_error(n < 0 ? errno : EPIPE);
  }
  ::shutdown(fd.get(), SHUT_WR);

  std::string reply;
  char piece[kReadPieceBytes];
  for (;;) {
    ssize_t n = ::recv(fd.get(), piece, sizeof piece, 0);
    if (n > 0) {
      // Tested before appending, so the reply never grows past the limit. With a limit of 4096,
      // exactly 4096 bytes pass and one more fails.
      if (reply.size() + static_cast<std::size_t>(n) > reply_limit)
        return fail("Compositor response exceeded its size limit.");
      reply.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    // The peer's close marks the end of the reply; a close without any data yields an empty
    // string, not an error.
    if (n == 0) return reply;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!HALVO_TRY(wait_for(fd.get(), POLLIN, deadline))) return fail(kDeadlineExpired);
      continue;
    }
    return system_error(errno);
  }
}

Result<std::string> socket_path_from_environment() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return fail("Missing compositor runtime directory.");
  if (runtime[0] != '/') return fail("Compositor runtime directory must be absolute.");
  const char* instance = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // The signature becomes a single directory name in the path, so a slash in it is refused.
  if (!instance || !*instance || std::strchr(instance, '/')) return fail("Own-window placement requires native Wayland.");
  return std::string(runtime) + "/hypr/" + instance + "/.socket.sock";
}

}  // namespace halvo::compositor_window
