#pragma once
// A private X server for tests: Xvfb on a free display number (it picks one itself through
// -displayfd), optionally with openbox as the window manager. One per test process; it is
// stopped when the process exits.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/result.h"

namespace halvo::testing {

struct XvfbOptions {
  std::string screen = "1920x1080x24";
  bool window_manager = true;
  // The server offers the Composite extension (and with it a 32-bit ARGB visual), as desktop X
  // servers and a bare Xvfb do. Off by default: most tests want the plain 24-bit screen.
  bool composite = false;
};

class XvfbServer {
 public:
  static Result<std::unique_ptr<XvfbServer>> start(const XvfbOptions& options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

 private:
  XvfbServer() = default;
  std::string display_;
  int server_pid_ = -1;
  int manager_pid_ = -1;
  void* probe_connection_ = nullptr;  // xcb_connection_t, kept open while the server runs
};

// The test process's server with a window manager, started on first use; DISPLAY is set to it.
// A server that cannot be started fails the calling test.
const XvfbServer& shared_xvfb();

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW), over a
// connection of its own.
void send_window_delete(std::uint32_t window);

}  // namespace halvo::testing
