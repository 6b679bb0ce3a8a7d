/*
 * Starts a private Xvfb, learns its display number through a pipe and, when asked, starts openbox
 * on it, returning only once a probe window shows that windows are managed. Child pids and the
 * probe connection go into the XvfbServer as soon as they exist, so an early return stops through
 * the destructor whatever already runs. shared_xvfb keeps one such server for the process and
 * points DISPLAY at it; send_window_delete and window_drawn connect to whatever DISPLAY names.
 * SpareKeys stands apart: it takes a display name and changes that server's keyboard mapping until
 * it is destroyed.
 */
#include "testing/xvfb/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>

#include "foundation/child_process.h"
#include "testing/wait_for.h"

namespace halvo::testing {

namespace {

// Applies once to the display report and once more to the window manager, so a start may take
// about twice this long before it fails.
constexpr auto kStartDeadline = std::chrono::seconds(30);

// The display number Xvfb writes to its -displayfd once it accepts connections.
Result<std::string> read_display_number(int fd) {
  std::string text;
  auto until = std::chrono::steady_clock::now() + kStartDeadline;
  // The number may arrive in pieces, so reads are gathered up to the newline: "9" and then "9\n"
  // give "99".
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("Xvfb did not report its display in time");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll returns to the head of the loop, where the time left is
    // worked out anew and ends the wait once it is used up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero bytes mean that no write end is open any more. That can only be seen because start()
    // closes its own write end before it calls this.
    if (n <= 0) return fail("Xvfb ended before it reported its display");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Openbox announces itself before it manages windows: a probe window that it reparents into a
// frame shows that it does. A probe mapped too early is never managed, so each try uses a new one.
// The probing connection stays open for the server's life, so that no later client is handed its
// resource identifiers while the window manager may still act on a probe.
bool window_manager_manages(xcb_connection_t* c, std::chrono::milliseconds patience) {
  // xcb_connect hands back an object even when it fails, so the error has to be tested before the
  // setup is read.
  if (xcb_connection_has_error(c)) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, probe);
  xcb_flush(c);
  bool managed = wait_for(
      [&] {
        // An unmanaged top-level window has the root as its parent; any other parent is the window
        // manager's frame. A query without a reply counts as not framed, and the next round asks
        // again.
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        bool framed = tree && tree->parent != screen->root;
        std::free(tree);
        return framed;
      },
      patience, std::chrono::milliseconds(10));
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return managed;
}

// SIGTERM lets the child clean up; SIGKILL follows when its end was not seen within 5 seconds. The
// pid test matters: -1 marks a child that was never started, and kill(-1) would signal every
// process the caller may reach.
void stop_child(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (auto waited = wait_child(pid, std::chrono::seconds(5)); waited && *waited) return;
  ::kill(pid, SIGKILL);
  (void)wait_child(pid, std::chrono::seconds(5));
}

}  // namespace

Result<std::unique_ptr<XvfbServer>> XvfbServer::start(const XvfbOptions& options) {
  int pipe_fds[2];
  // Close-on-exec keeps the raw descriptors out of started programs; Xvfb gets the write end as
  // its standard output only. A write end left open in some other process would hide the end of
  // file from the reader.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  std::unique_ptr<XvfbServer> server(new XvfbServer());
  ChildSpec xvfb;
  xvfb.program = "Xvfb";
  // The report arrives on the child's standard output.
  // -noreset: a server whose last client leaves would otherwise reset, refusing connections
  // meanwhile and writing its display number again to a pipe nobody reads, which ends it.
  xvfb.args = {"-displayfd", "1", "-screen", "0", options.screen, "-nolisten", "tcp", "-noreset"};
  if (!options.composite) {
    xvfb.args.emplace_back("-extension");
    xvfb.args.emplace_back("COMPOSITE");
  }
  xvfb.stdin_spec = StdioNull{};
  xvfb.stdout_spec = StdioFd{write_end.get()};
  xvfb.stderr_spec = StdioNull{};
  auto child = spawn_child(xvfb);
  if (!child) return fail("could not start Xvfb: " + child.error().describe());
  server->server_pid_ = child->pid;
  // Has to come before the read: while this copy is open, an Xvfb that dies at once gives no end
  // of file, and the failure would show only after the full deadline.
  write_end.reset();
  auto number = read_display_number(read_end.get());
  if (!number) return std::unexpected(number.error());
  server->display_ = ":" + *number;
  if (options.window_manager) {
    ChildSpec openbox;
    openbox.program = "openbox";
    openbox.args = {"--sm-disable"};
    std::vector<std::string> environment;
    // The inherited environment is copied without its DISPLAY, so the list ends up with a single
    // entry of that name, the new server's.
    for (char** entry = environ; *entry; ++entry) {
      if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("DISPLAY=" + server->display_);
    openbox.environment = std::move(environment);
    openbox.stdin_spec = StdioNull{};
    openbox.stdout_spec = StdioNull{};
    openbox.stderr_spec = StdioNull{};
    auto manager = spawn_child(openbox);
    if (!manager) return fail("could not start openbox: " + manager.error().describe());
    server->manager_pid_ = manager->pid;
    // Stored before the wait, so the destructor disconnects it on failure too; xcb wants that even
    // for a connection in error.
    auto* probe = xcb_connect(server->display_.c_str(), nullptr);
    server->probe_connection_ = probe;
    // Each probe gets 2 s to be framed before a new one is tried, within the 30 s allowed for
    // openbox as a whole.
    if (!wait_for([&] { return window_manager_manages(probe, std::chrono::seconds(2)); }, kStartDeadline,
                  std::chrono::milliseconds(20)))
      return fail("openbox did not take over the screen in time");
  }
  return server;
}

// Goes in the reverse order of the start: the probe connection, openbox, and last the server both
// of them use. Whatever was never started still has its initial value and is passed over.
XvfbServer::~XvfbServer() {
  if (probe_connection_) xcb_disconnect(static_cast<xcb_connection_t*>(probe_connection_));
  stop_child(manager_pid_);
  stop_child(server_pid_);
}

// The static initialiser runs once, even when threads make the first call together. A failed start
// records its reason and then aborts the whole process, as there would be no server to return.
// WAYLAND_DISPLAY is removed so that programs which prefer Wayland do not open on the desktop's
// session instead.
const XvfbServer& shared_xvfb() {
  static std::unique_ptr<XvfbServer> server = [] {
    auto started = XvfbServer::start();
    if (!started) {
      ADD_FAILURE() << started.error().describe();
      std::abort();
    }
    ::setenv("DISPLAY", (*started)->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return std::move(*started);
  }();
  return *server;
}

void send_window_delete(std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto intern = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = intern("WM_PROTOCOLS");
  event.data.data32[0] = intern("WM_DELETE_WINDOW");
  // With an empty event mask the X server delivers the event to the client that created the
  // window. The check waits for the server's verdict, so the event is dealt with before the
  // disconnect; an error, such as a window already gone, is freed and ignored.
  std::free(xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event))));
  xcb_disconnect(c);
}

// Any failure on the way (no connection, no such window, an image that cannot be read) answers
// false, so a caller can simply poll.
bool window_drawn(std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool drawn = false;
  if (!xcb_connection_has_error(c))
    if (auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
      if (auto* image = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                                             geometry->height, ~0u),
                                            nullptr)) {
        const std::uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        // Pixel 0 is the reference, so the scan starts at byte 4 and takes 4 bytes a pixel. Only
        // three are compared, as the fourth is padding on a 24-bit screen: 10 20 30 00 and 10 20
        // 30 ff are equal, while 10 20 31 00 differs and ends the loop.
        for (int i = 4; i + 3 < length && !drawn; i += 4) drawn = std::memcmp(data, data + i, 3) != 0;
        std::free(image);
      }
      std::free(geometry);
    }
  xcb_disconnect(c);
  return drawn;
}

Result<std::unique_ptr<SpareKeys>> SpareKeys::bind(const std::string& display, const std::vector<std::uint32_t>& keysyms) {
  std::unique_ptr<SpareKeys> keys(new SpareKeys());
  auto* c = xcb_connect(display.c_str(), nullptr);
  // Handed over before the first check, so every failure return disconnects through the
  // destructor; codes_ is still empty then, and no mapping is touched.
  keys->connection_ = c;
  if (xcb_connection_has_error(c)) return fail("could not connect to " + display);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode, last = setup->max_keycode;
  // The count includes both ends: codes 8 to 255 make 248, which still fits the one-byte
  // parameter.
  auto* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(last - first + 1)), nullptr);
  if (!mapping) return fail("could not read the keyboard mapping");
  keys->per_code_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  std::vector<std::uint8_t> spare;
  // Searches from the highest code down and stops at one code per keysym. For two keysyms, with
  // 255 and 253 empty and 254 in use, it finds 255 and 253.
  for (int code = last; code >= first && spare.size() < keysyms.size(); --code) {
    // Rows lie one after another from the first code: with 7 symbols per code and a first code of
    // 8, code 10 begins at index 14.
    const xcb_keysym_t* row = syms + static_cast<std::size_t>(code - first) * keys->per_code_;
    if (std::all_of(row, row + keys->per_code_, [](xcb_keysym_t sym) { return sym == 0; }))
      spare.push_back(static_cast<std::uint8_t>(code));
  }
  std::free(mapping);
  if (spare.size() < keysyms.size()) return fail("not enough spare key codes");
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    std::vector<xcb_keysym_t> row(keys->per_code_, 0);
    row[0] = keysyms[i];
    // The second column applies while Shift is held, so the key gives the same symbol with or
    // without it.
    if (row.size() > 1) row[1] = keysyms[i];
    xcb_change_keyboard_mapping(c, 1, spare[i], keys->per_code_, row.data());
    keys->codes_.push_back(spare[i]);
  }
  // The changes so far are only queued. Waiting for any reply sends them and shows that the server
  // has handled them, since it takes one connection's requests in order.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return keys;
}

// Rows of zeros are what bind() recognises as spare, so a later bind can use the codes again. The
// round trip makes sure the server has taken the changes before the connection closes.
SpareKeys::~SpareKeys() {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  if (!c) return;
  std::vector<xcb_keysym_t> empty(per_code_, 0);
  for (std::uint8_t code : codes_) xcb_change_keyboard_mapping(c, 1, code, per_code_, empty.data());
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

}  // namespace halvo::testing
