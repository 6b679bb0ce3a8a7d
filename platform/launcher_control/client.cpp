#include "platform/launcher_control/client.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "foundation/uuid/uuid.h"
#include "platform/launcher_control/frames.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {
namespace {

std::unexpected<ControlFailure> refuse(FailureCode code, std::string message, bool may_have_applied) {
  return std::unexpected(ControlFailure{code, std::move(message), may_have_applied});
}

std::unexpected<ControlFailure> transport(const IoError& error, bool may_have_applied) {
  return std::unexpected(may_have_applied ? ControlFailure::transport_may_have_applied(error)
                                          : ControlFailure::transport_not_applied(error));
}

// Once the request is on its way the interface may already be acting on it, whatever ends the
// exchange afterwards, unless the system says the peer closed its end with the request unread:
// a Unix socket resets (or refuses the write with EPIPE) only when the closing side left bytes
// in its queue or had already gone, while a server that read the whole request and closed ends
// the reply with a plain end of stream.
std::unexpected<ControlFailure> after_sending(const IoError& error) {
  bool closed_unread = (error.code == ECONNRESET || error.code == EPIPE) && error.message != kDisconnected;
  return transport(error, !closed_unread);
}

bool not_yet_available(const IoError& error) { return error.code == ENOENT || error.code == ECONNREFUSED; }

std::expected<UniqueFd, ControlFailure> connect_phase(pid_t pid) {
  auto deadline = Clock::now() + kClientConnectDeadline;
  for (;;) {
    if (::kill(pid, 0) != 0) {
      // EPERM answers only for a live process: one of another user, whose window only that
      // user may ask to browse.
      if (errno == EPERM)
        return refuse(FailureCode::unavailable,
                      "Retained GUI PID belongs to another user; only that user can ask its window to browse", false);
      return refuse(FailureCode::unavailable, std::string("Retained GUI PID is not live: ") + std::strerror(errno),
                    false);
    }
    std::optional<IoError> retryable;
    auto path = socket_path_for_pid(pid, false);
    if (!path) {
      if (!not_yet_available(path.error())) return transport(path.error(), false);
      retryable = path.error();
    } else {
      struct stat status;
      if (::lstat(path->c_str(), &status) != 0) {
        IoError error = io_fail_errno(errno).error();
        if (!not_yet_available(error)) return transport(error, false);
        retryable = error;
      } else {
        if (!S_ISSOCK(status.st_mode) || (status.st_mode & 07777) != 0600 || status.st_uid != ::geteuid())
          return refuse(FailureCode::transport, "Unsafe retained GUI socket", false);
        auto connected = connect_with_deadline(*path, deadline);
        if (connected) return std::move(*connected);
        if (!not_yet_available(connected.error())) return transport(connected.error(), false);
        retryable = connected.error();
      }
    }
    auto now = Clock::now();
    if (now >= deadline) return transport(*retryable, false);
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::duration_cast<Clock::duration>(kClientRetryInterval)));
  }
}

}  // namespace

std::expected<BrowseSuccess, ControlFailure> browse_retained_gui(pid_t pid, const std::string& directory) {
  char resolved[PATH_MAX];
  if (!::realpath(directory.c_str(), resolved)) return transport(io_fail_errno(errno).error(), false);
  std::string canonical(resolved);
  struct stat status;
  if (::stat(canonical.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    return refuse(FailureCode::invalid_request, "Browse requires a directory", false);
  if (pid < 1) return refuse(FailureCode::invalid_request, "Invalid retained GUI PID", false);

  auto id = Uuid::random_v4();
  if (!id) return refuse(FailureCode::transport, id.error().message, false);
  WireRequest request{kWireVersion, id->to_string(), Command::browse, canonical};
  auto encoded = encode_request(request);
  if (!encoded) return refuse(FailureCode::invalid_request, encoded.error().message, false);
  if (encoded->size() > kMaxFrameBytes)
    return refuse(FailureCode::invalid_request, "Directory exceeds launcher frame limit", false);

  auto connection = connect_phase(pid);
  if (!connection) return std::unexpected(connection.error());
  int fd = connection->get();

  auto peer = peer_credentials(fd);
  if (!peer) return transport(peer.error(), false);
  if (peer->uid != ::geteuid() || peer->pid != pid)
    return refuse(FailureCode::unavailable,
                  "Retained GUI endpoint peer identity does not match expected owner and PID", false);

  // From here on the interface may already be acting on the request.
  if (auto written = write_frame(fd, *encoded, Clock::now() + kClientWriteDeadline); !written)
    return after_sending(written.error());
  auto payload = read_frame(fd, Clock::now() + kClientReadDeadline);
  if (!payload) return after_sending(payload.error());
  auto reply = decode_reply(*payload);
  if (!reply) return refuse(FailureCode::transport, "Invalid launcher reply: " + reply.error().message, true);
  if (reply->version != kWireVersion || reply->request_id != request.request_id)
    return refuse(FailureCode::transport, "Launcher reply version or request ID mismatch", true);
  if (auto* failure = std::get_if<ControlFailure>(&reply->outcome)) return std::unexpected(*failure);
  auto& opened = std::get<Opened>(reply->outcome);
  if (!is_valid_directory(opened.directory))
    return refuse(FailureCode::transport, "Launcher replied with invalid selected directory", true);
  return BrowseSuccess{request.request_id, opened.directory};
}

}  // namespace halvo::launcher_control
