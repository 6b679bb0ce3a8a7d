#pragma once
// A private X server for tests: Xvfb on a free display number (it picks one itself through
// -displayfd), optionally with openbox as the window manager. One per test process; it is
// stopped when the process exits.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Whether the window shows anything yet: until it presents its first frame it is one colour. A
// window takes input only into a frame it presents, so keys sent before then are dropped.
bool window_drawn(std::uint32_t window);

// Keysyms bound to spare key codes (codes without a symbol) for as long as it lives, as a keyboard
// layout that has them would; the codes are unbound again at the end. An input tool that binds a
// code for one press and takes it back at once races every X client on a loaded machine (the
// binding can be gone before the client reads it); typing into a layout that holds the
// characters does not.
class SpareKeys {
 public:
  static Result<std::unique_ptr<SpareKeys>> bind(const std::string& display, const std::vector<std::uint32_t>& keysyms);
  ~SpareKeys();
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

 private:
  SpareKeys() = default;
  void* connection_ = nullptr;  // xcb_connection_t
  std::vector<std::uint8_t> codes_;
  std::uint8_t per_code_ = 0;
};

}  // namespace halvo::testing
