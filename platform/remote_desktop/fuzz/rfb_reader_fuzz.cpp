// The RFB reader on arbitrary server bytes: the first two bytes choose the framebuffer size,
// the rest is what the server sends before it closes. Every input must end with an error text
// in the slot, never with a crash or an out-of-bounds access.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/remote_desktop/rfb/rfb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t width = 1 + data[0] % 128;
  const std::uint16_t height = 1 + data[1] % 128;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::size_t sent = 0;
  while (sent < size - 2) {
    ssize_t n = ::send(fds[1], data + 2 + sent, size - 2 - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  halvo::remote_desktop::rfb::FrameSlot slot;
  halvo::remote_desktop::rfb::read_updates(fds[0], width, height, slot);
  ::close(fds[0]);
  if (!slot.error || slot.frame) std::abort();
  return 0;
}
