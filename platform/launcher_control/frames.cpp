/*
 * Sends and receives length-prefixed messages over a connected socket and reads who is at the
 * other end. read_frame and write_frame deal with the header and the size limit and leave the byte
 * loops to read_exact and write_exact, which set the socket's time-out anew before each system
 * call. One deadline thus covers a whole frame, however many pieces it arrives in.
 */
#include "platform/launcher_control/frames.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstdint>

namespace halvo::launcher_control {
namespace {

// Turns the time left into a socket time-out: 1,500,000 microseconds become 1 second and 500,000
// microseconds. Its error for a passed deadline is what ends the retry loops below.
IoResult<void> set_timeout(int fd, int option, Deadline deadline) {
  auto left = deadline_remaining(deadline);
  if (!left) return std::unexpected(left.error());
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*left).count();
  if (micros <= 0) micros = 1;  // a zero time-out would mean "wait forever"
  struct timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  if (::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) != 0) return io_fail_errno(errno);
  return {};
}

IoResult<void> read_exact(int fd, char* out, std::size_t size, Deadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (auto set = set_timeout(fd, SO_RCVTIMEO, deadline); !set) return set;
    ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return io_fail(ECONNRESET, std::string(kDisconnected));
    // A receive time-out comes back as EAGAIN; the next round reports the expired deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return io_fail_errno(errno);
  }
  return {};
}

IoResult<void> write_exact(int fd, const char* data, std::size_t size, Deadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (auto set = set_timeout(fd, SO_SNDTIMEO, deadline); !set) return set;
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process, instead of returning EPIPE.
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return io_fail(EPIPE, std::string(kDisconnected));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return io_fail_errno(errno);
  }
  return {};
}

}  // namespace

IoResult<std::string> read_frame(int fd, Deadline deadline) {
  std::array<unsigned char, 4> header;
  if (auto read = read_exact(fd, reinterpret_cast<char*>(header.data()), header.size(), deadline); !read)
    return std::unexpected(read.error());
  // The bytes 00 00 01 2C give 300. Each byte is widened first, because a promoted int shifted
  // left by 24 could reach the sign bit.
  std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // Checked before the payload buffer is allocated, so four header bytes cannot demand up to 4
  // GiB.
  if (length < 1 || length > kMaxFrameBytes) return io_fail(EINVAL, "Invalid launcher frame length");
  std::string payload(length, '\0');
  if (auto read = read_exact(fd, payload.data(), payload.size(), deadline); !read) return std::unexpected(read.error());
  return payload;
}

IoResult<void> write_frame(int fd, std::string_view payload, Deadline deadline) {
  if (payload.empty() || payload.size() > kMaxFrameBytes) return io_fail(EINVAL, "Launcher frame is too large");
  auto length = static_cast<std::uint32_t>(payload.size());
  // Header and payload go out from one buffer, so a single send loop under one deadline covers
  // both.
  std::string frame;
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame.append(payload);
  return write_exact(fd, frame.data(), frame.size(), deadline);
}

IoResult<PeerCredentials> peer_credentials(int fd) {
  struct ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return io_fail_errno(errno);
  // The kernel reports process id 0 for a peer that has no id in this process's pid namespace.
  if (length != 12 || credentials.pid < 1) return io_fail(EINVAL, "Invalid launcher peer credentials");
  return PeerCredentials{credentials.pid, credentials.uid};
}

}  // namespace halvo::launcher_control
