/*
 * Connects to the Unix socket itself and hands the descriptor to libwayland, so the target is the
 * given path and not WAYLAND_DISPLAY. The caller has to destroy the returned queue and disconnect
 * the display.
 */
#include "testing/sway/test_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "glaze/platform/linux/wayland/wayland_library.h"

namespace halvo::testing {

namespace gw = glaze::wayland;

Result<TestDisplay> connect_test_display(const std::string& socket) {
  HALVO_TRY_STATUS(gw::load_client_library());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` leaves room for the terminating zero that the zeroed struct supplies: with Linux's
  // 108-byte sun_path, 107 characters fit and 108 are refused.
  if (socket.size() >= sizeof address.sun_path) return fail("socket path too long");
  std::memcpy(address.sun_path, socket.data(), socket.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return fail("cannot connect to " + socket);
  }
  TestDisplay out;
  // The display owns fd from here on; disconnecting it closes the descriptor.
  out.display = gw::display_connect_to_fd(fd);
  if (!out.display) return fail("wl_display_connect_to_fd failed");
  out.queue = gw::display_create_queue(out.display);
  return out;
}

}  // namespace halvo::testing
