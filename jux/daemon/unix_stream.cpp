#include "jux/daemon/unix_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace jux::daemon {

halvo::Result<std::size_t> UnixStream::read_some(char* buffer, std::size_t size, tolv::ReadDeadline until) {
  for (;;) {
    // Waiting in poll even without a deadline: a thread asleep in the read itself is woken
    // whenever the peer reads what this side wrote (the socket's room for writing grew), for
    // nothing; poll wakes only for what it waits for.
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, tolv::poll_timeout(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return halvo::fail(std::strerror(errno));
    if (ready == 0) return halvo::fail(std::string(tolv::kReadDeadlinePassed));
    ssize_t got = ::recv(fd_.get(), buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    return halvo::fail(std::strerror(errno));
  }
}

halvo::Status UnixStream::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return halvo::fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(sent);
  }
  return {};
}

void UnixStream::shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace jux::daemon
