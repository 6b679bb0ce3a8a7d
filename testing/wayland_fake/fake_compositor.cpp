/*
 * Runs a small Wayland server on its own thread, joined to the client under test by a socket pair
 * instead of a named socket. start() advertises the globals listed in the options, and bind_global
 * gives a bound object the request table for its interface. Handlers in those tables note what the
 * client asked for in a shared record and keep the created resources where scripts can reach them.
 * A test reads the record as a copy and queues scripts, which the server thread runs between
 * rounds of dispatch to send events. The mutex covers the record and the script queue; the kept
 * resources are left unlocked because handlers and scripts run on the same thread.
 */
#include "testing/wayland_fake/fake_compositor.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "cursor-shape-v1-server-protocol.h"
#include "fractional-scale-v1-server-protocol.h"
#include "primary-selection-unstable-v1-server-protocol.h"
#include "text-input-unstable-v3-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "xdg-activation-v1-server-protocol.h"
#include "xdg-foreign-unstable-v2-server-protocol.h"
#include "xdg-decoration-unstable-v1-server-protocol.h"
#include "xdg-shell-server-protocol.h"

extern "C" {
extern const struct wl_interface xdg_wm_base_interface;
extern const struct wl_interface xdg_surface_interface;
extern const struct wl_interface xdg_toplevel_interface;
extern const struct wl_interface zwp_text_input_manager_v3_interface;
extern const struct wl_interface zwp_text_input_v3_interface;
extern const struct wl_interface zxdg_decoration_manager_v1_interface;
extern const struct wl_interface zxdg_toplevel_decoration_v1_interface;
extern const struct wl_interface zwp_primary_selection_device_manager_v1_interface;
extern const struct wl_interface zwp_primary_selection_device_v1_interface;
extern const struct wl_interface zwp_primary_selection_offer_v1_interface;
extern const struct wl_interface zwp_primary_selection_source_v1_interface;
extern const struct wl_interface wp_fractional_scale_manager_v1_interface;
extern const struct wl_interface wp_fractional_scale_v1_interface;
extern const struct wl_interface xdg_activation_v1_interface;
extern const struct wl_interface xdg_activation_token_v1_interface;
extern const struct wl_interface wp_viewporter_interface;
extern const struct wl_interface wp_viewport_interface;
extern const struct wl_interface zxdg_exporter_v2_interface;
extern const struct wl_interface zxdg_exported_v2_interface;
extern const struct wl_interface wl_fixes_interface;
// No request table exists for this interface here; real_interface needs just the description, and
// bind_global falls back to kIgnoreAll for it.
extern const struct wl_interface org_kde_kwin_blur_manager_interface;
}

namespace halvo::testing {

// State shared by the test's threads and the server thread. It stays at one heap address from
// start() to the destructor, since libwayland objects, GlobalData and the thread hold raw pointers
// to it.
struct FakeCompositor::Server {
  // Filled before the thread starts and not written afterwards, so handlers may read it there
  // without a lock.
  FakeCompositorOptions options;
  wl_display* display = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Guards record and scripts. It is not recursive, so code that holds it must not call bound(),
  // run(), record() or a record_ helper.
  mutable std::mutex mutex;
  FakeRecord record;
  // Touched by handlers and scripts on the server thread without the mutex; a test reaches it by
  // queueing a script.
  FakeObjects objects;
  std::vector<std::function<void(FakeObjects&)>> scripts;
  // libwayland keeps pointers to these elements, so the vector must not reallocate once a global
  // has been created from it.
  std::vector<wl_interface> advertised;  // copies carrying the advertised version
  std::vector<int> stalled;              // descriptors of writers that never write, closed at the end

  // Notes the version the client asked for, before bind_global lowers it to what the real
  // interface supports.
  void bound(const char* interface, std::uint32_t version) {
    std::lock_guard lock(mutex);
    record.binds.emplace_back(interface, version);
  }
};

namespace {

using Server = FakeCompositor::Server;

// Valid just for resources whose user data is the Server. Surfaces, xdg surfaces, toplevels,
// offers and activation tokens carry other data, and regions, pools and buffers carry null.
Server* server_of(wl_resource* resource) { return static_cast<Server*>(wl_resource_get_user_data(resource)); }

// Serves both destroy and release requests. Destroying the resource also runs the destructor it
// was registered with, which is how per-object state gets freed.
void destroy_request(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// Makes an anonymous file for one keymap and returns its descriptor, which the caller must close,
// or -1 if none could be made. The file is as long as the larger of the text and the announced
// size: with 10 bytes of text and 4096 announced it has 4096 bytes, the tail zero, so a client
// mapping the announced size stays inside the file. With 4 announced it keeps all 10 bytes, though
// the client is told of 4.
int keymap_fd(const FakeKeymap& keymap) {
  int fd = ::memfd_create("fake-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t size = std::max<std::size_t>(keymap.text.size(), keymap.announced_size);
  if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return fd;
  if (!keymap.text.empty()) (void)::pwrite(fd, keymap.text.data(), keymap.text.size(), 0);
  return fd;
}

// Requests the fake does not act on: each slot takes the request's arguments and ignores them
// (the SysV calling convention lets a function without parameters stand for any of them).
void ignore_request() {}
using Slot = void (*)();
// libwayland picks the handler by using the request's opcode as an index into this table. Opcode 0
// destroys the object and opcodes 1 to 23 do nothing, so a request that should create an object
// leaves its id without a resource.
const Slot kIgnoreAll[24] = {
    reinterpret_cast<Slot>(&destroy_request), ignore_request, ignore_request, ignore_request, ignore_request,
    ignore_request, ignore_request, ignore_request, ignore_request, ignore_request, ignore_request, ignore_request,
    ignore_request, ignore_request, ignore_request, ignore_request, ignore_request, ignore_request, ignore_request,
    ignore_request, ignore_request, ignore_request, ignore_request, ignore_request};

// The child takes its parent's version. Its user data is null, so server_of must not be used on
// it.
void create_ignoring(wl_client* client, const wl_interface* interface, wl_resource* parent, std::uint32_t id) {
  wl_resource* resource = wl_resource_create(client, interface, wl_resource_get_version(parent), id);
  wl_resource_set_implementation(resource, kIgnoreAll, nullptr, nullptr);
}

// A surface: its pending frame callbacks (done at the next commit, as if shown at once) and its
// xdg role, configured at the first commit.
struct FakeSurface {
  // Handlers of the surface and of its toplevel find the Server through here, since their own user
  // data leads to the surface and not to the Server.
  Server* server = nullptr;
  // Frame callbacks requested since the last commit, in request order.
  std::vector<wl_resource*> callbacks;
  wl_resource* xdg_surface = nullptr;
  wl_resource* toplevel = nullptr;
  // Set by the first commit that finds a toplevel; later commits then send no further configure.
  bool configured = false;
};

FakeSurface* fake_surface(wl_resource* surface) { return static_cast<FakeSurface*>(wl_resource_get_user_data(surface)); }

// The callback gets no request table because wl_callback has no requests. It waits in the list
// until surface_commit answers and destroys it.
void surface_frame(wl_client* client, wl_resource* surface, std::uint32_t id) {
  wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
  wl_resource_set_implementation(callback, nullptr, nullptr, nullptr);
  fake_surface(surface)->callbacks.push_back(callback);
}

// Answers the pending frame callbacks, then configures the toplevel if that has not happened yet.
// With a toplevel and one callback, the first commit sends done and a configure pair, while a
// second commit without a new frame request sends nothing.
void surface_commit(wl_client*, wl_resource* surface) {
  FakeSurface* fake = fake_surface(surface);
  // The list is emptied before the loop, so a callback is answered once and its destroyed resource
  // is not left behind for the next commit.
  for (wl_resource* callback : std::exchange(fake->callbacks, {})) {
    wl_callback_send_done(callback, 0);
    wl_resource_destroy(callback);
  }
  if (fake->toplevel && !fake->configured) {
    fake->configured = true;
    // An empty state list: the toplevel is announced as neither activated, maximized nor
    // fullscreen.
    wl_array states;
    wl_array_init(&states);
    xdg_toplevel_send_configure(fake->toplevel, 400, 300, &states);
    wl_array_release(&states);
    // Must follow the toplevel's configure: in xdg-shell the xdg_surface event closes the
    // sequence, and its serial is the one the client acknowledges.
    xdg_surface_send_configure(fake->xdg_surface, fake->server->objects.next_serial++);
  }
}

// Slots are in wl_surface opcode order: 0 is destroy, 3 is frame and 6 is commit. Moving an entry
// would attach a handler to another request with different arguments.
const Slot kSurface[11] = {reinterpret_cast<Slot>(&destroy_request), ignore_request, ignore_request,
                           reinterpret_cast<Slot>(&surface_frame), ignore_request, ignore_request,
                           reinterpret_cast<Slot>(&surface_commit), ignore_request, ignore_request,
                           ignore_request, ignore_request};

// Goes from the toplevel to its wl_surface, from there to the FakeSurface and on to the Server.
// Both hints arrive here, and the flag picks the list they are added to.
void record_size(wl_resource* toplevel, bool minimum, std::int32_t width, std::int32_t height) {
  auto* surface = static_cast<wl_resource*>(wl_resource_get_user_data(toplevel));
  Server* server = fake_surface(surface)->server;
  std::lock_guard lock(server->mutex);
  (minimum ? server->record.min_sizes : server->record.max_sizes).emplace_back(width, height);
}

void set_max_size(wl_client*, wl_resource* toplevel, std::int32_t width, std::int32_t height) {
  record_size(toplevel, false, width, height);
}
void set_min_size(wl_client*, wl_resource* toplevel, std::int32_t width, std::int32_t height) {
  record_size(toplevel, true, width, height);
}

// xdg_toplevel: the size hints (opcodes 7 and 8) are recorded, the rest ignored.
const Slot kToplevel[14] = {reinterpret_cast<Slot>(&destroy_request), ignore_request, ignore_request, ignore_request,
                            ignore_request, ignore_request, ignore_request, reinterpret_cast<Slot>(&set_max_size),
                            reinterpret_cast<Slot>(&set_min_size), ignore_request, ignore_request, ignore_request,
                            ignore_request, ignore_request};

// The user data is the wl_surface resource, not the Server. Popup and window geometry requests are
// accepted without effect, so a popup's id gets no resource.
const struct xdg_surface_interface kXdgSurface = {
    destroy_request,
    [](wl_client* client, wl_resource* xdg_surface, std::uint32_t id) {
      auto* surface = static_cast<wl_resource*>(wl_resource_get_user_data(xdg_surface));
      FakeSurface* fake = fake_surface(surface);
      // Storing the toplevel is what lets the next commit send the first configure; a surface
      // without one is never configured.
      fake->toplevel = wl_resource_create(client, &xdg_toplevel_interface, wl_resource_get_version(xdg_surface), id);
      wl_resource_set_implementation(fake->toplevel, kToplevel, surface, nullptr);
      // Scripts see the surface whose toplevel was created last; a second window replaces the
      // first in these three fields.
      fake->server->objects.surface = surface;
      fake->server->objects.xdg_surface = xdg_surface;
      fake->server->objects.toplevel = fake->toplevel;
    },
    [](wl_client*, wl_resource*, std::uint32_t, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource* xdg_surface, std::uint32_t) {
      auto* surface = static_cast<wl_resource*>(wl_resource_get_user_data(xdg_surface));
      Server* server = fake_surface(surface)->server;
      std::lock_guard lock(server->mutex);
      // Acknowledgements are counted without comparing their serial to the one that was sent.
      ++server->record.acked_configures;
    },
};

// Positioner and pong requests are ignored. The shell's own user data is the Server, but the
// xdg_surface made here carries the wl_surface instead, as kXdgSurface expects.
const struct xdg_wm_base_interface kShell = {
    destroy_request,
    [](wl_client*, wl_resource*, std::uint32_t) {},
    [](wl_client* client, wl_resource* shell, std::uint32_t id, wl_resource* surface) {
      wl_resource* xdg_surface = wl_resource_create(client, &xdg_surface_interface, wl_resource_get_version(shell), id);
      wl_resource_set_implementation(xdg_surface, &kXdgSurface, surface, nullptr);
      // surface_commit needs this resource to send the closing configure event.
      fake_surface(surface)->xdg_surface = xdg_surface;
    },
    [](wl_client*, wl_resource*, std::uint32_t) {},
};

// Appends one request as text, so a test can check the order in which the client sent them.
void record_text_input(wl_resource* resource, std::string request) {
  Server* server = server_of(resource);
  std::lock_guard lock(server->mutex);
  server->record.text_input_requests.push_back(std::move(request));
}

// Surrounding text and change cause are accepted but leave no trace in the record. The content
// type is noted without its values.
const struct zwp_text_input_v3_interface kTextInput = {
    destroy_request,
    [](wl_client*, wl_resource* r) { record_text_input(r, "enable"); },
    [](wl_client*, wl_resource* r) { record_text_input(r, "disable"); },
    [](wl_client*, wl_resource*, const char*, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*, std::uint32_t) {},
    [](wl_client*, wl_resource* r, std::uint32_t, std::uint32_t) { record_text_input(r, "content_type"); },
    [](wl_client*, wl_resource* r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
      // A cursor rectangle at 10, 20 of size 1 by 16 is recorded as "rectangle 10 20 1 16".
      record_text_input(r, "rectangle " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                               std::to_string(h));
    },
    [](wl_client*, wl_resource* r) { record_text_input(r, "commit"); },
};

const struct zwp_text_input_manager_v3_interface kTextInputManager = {
    destroy_request,
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      Server* server = server_of(manager);
      wl_resource* text_input = wl_resource_create(client, &zwp_text_input_v3_interface, 1, id);
      wl_resource_set_implementation(text_input, &kTextInput, server, nullptr);
      // No enter event is sent on creation; a script can send events through this pointer, which
      // names the newest text input.
      server->objects.text_input = text_input;
    },
};

const struct wl_compositor_interface kCompositor = {
    [](wl_client* client, wl_resource* compositor, std::uint32_t id) {
      wl_resource* surface = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
      // The resource owns the FakeSurface. The destructor given below frees it when the client
      // destroys the surface and also when the compositor shuts its clients down.
      auto* fake = new FakeSurface{server_of(compositor)};
      wl_resource_set_implementation(surface, kSurface, fake,
                                     [](wl_resource* r) { delete static_cast<FakeSurface*>(wl_resource_get_user_data(r)); });
    },
    [](wl_client* client, wl_resource* compositor, std::uint32_t id) {
      create_ignoring(client, &wl_region_interface, compositor, id);
    },
};

// Buffers are bare objects with no memory behind them: offset, size, stride and format are
// dropped, and resizing the pool does nothing.
const struct wl_shm_pool_interface kPool = {
    [](wl_client* client, wl_resource* pool, std::uint32_t id, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
       std::uint32_t) {
      wl_resource* buffer = wl_resource_create(client, &wl_buffer_interface, 1, id);
      wl_resource_set_implementation(buffer, kIgnoreAll, nullptr, nullptr);
      (void)pool;
    },
    destroy_request,
    [](wl_client*, wl_resource*, std::int32_t) {},
};

// The client's descriptor is closed at once and never mapped, so the fake cannot look at pixels.
// It has to be closed here because libwayland hands the received descriptor over to the handler.
const struct wl_shm_interface kShm = {
    [](wl_client* client, wl_resource* shm, std::uint32_t id, std::int32_t fd, std::int32_t) {
      ::close(fd);
      wl_resource* pool = wl_resource_create(client, &wl_shm_pool_interface, 1, id);
      wl_resource_set_implementation(pool, &kPool, nullptr, nullptr);
      (void)shm;
    },
};

const struct wl_pointer_interface kPointer = {
    [](wl_client*, wl_resource* pointer, std::uint32_t serial, wl_resource* surface, std::int32_t x, std::int32_t y) {
      Server* server = server_of(pointer);
      std::lock_guard lock(server->mutex);
      // A null surface, which is how a client hides the cursor, is recorded as false together with
      // the serial and hotspot.
      server->record.set_cursor.push_back({serial, surface != nullptr, x, y});
    },
    destroy_request,
};
const struct wl_keyboard_interface kKeyboard = {destroy_request};

// Slots are get_pointer, get_keyboard, get_touch and release. Touch is ignored whatever
// capabilities the options announce.
const struct wl_seat_interface kSeat = {
    [](wl_client* client, wl_resource* seat, std::uint32_t id) {
      Server* server = server_of(seat);
      wl_resource* pointer = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
      wl_resource_set_implementation(pointer, &kPointer, server, nullptr);
      server->objects.pointer = pointer;
      std::lock_guard lock(server->mutex);
      // Counted after the pointer is stored, so a test that sees the new count can queue a script
      // that uses it.
      ++server->record.pointers;
    },
    [](wl_client* client, wl_resource* seat, std::uint32_t id) {
      Server* server = server_of(seat);
      wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
      wl_resource_set_implementation(keyboard, &kKeyboard, server, nullptr);
      server->objects.keyboard = keyboard;
      // Sends the configured keymaps in order, straight after the keyboard is created; an empty
      // list sends no keymap event. Several entries let a test see how the client handles a keymap
      // being replaced.
      for (const FakeKeymap& keymap : server->options.keymaps) {
        int fd = keymap_fd(keymap);
        // The announced size goes out as given, even when it differs from the length of the text.
        // libwayland duplicates the descriptor while queueing the event, so the local one can be
        // closed right after.
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, keymap.announced_size);
        ::close(fd);
      }
      std::lock_guard lock(server->mutex);
      ++server->record.keyboards;
    },
    [](wl_client*, wl_resource*, std::uint32_t) {},
    destroy_request,
};

// Records the requested shape number and leaves the serial out.
const struct wp_cursor_shape_device_v1_interface kShapeDevice = {
    destroy_request,
    [](wl_client*, wl_resource* device, std::uint32_t, std::uint32_t shape) {
      Server* server = server_of(device);
      std::lock_guard lock(server->mutex);
      server->record.cursor_shapes.push_back(shape);
    },
};

// The device takes its Server from the manager. A request for a tablet tool's device creates
// nothing.
const struct wp_cursor_shape_manager_v1_interface kShapeManager = {
    destroy_request,
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      wl_resource* device = wl_resource_create(client, &wp_cursor_shape_device_v1_interface, 1, id);
      wl_resource_set_implementation(device, &kShapeDevice, server_of(manager), nullptr);
    },
    [](wl_client*, wl_resource*, std::uint32_t, wl_resource*) {},
};


void record_offer_request(Server* server, std::string request) {
  std::lock_guard lock(server->mutex);
  server->record.offer_requests.push_back(std::move(request));
}

// One offer's scripted contents.
struct FakeOffer {
  Server* server = nullptr;
  // Bytes to hand out per MIME type. A type that is offered but absent here makes the transfer
  // stall, while one with an empty string ends at once with no data.
  std::map<std::string, std::string> contents;
};

FakeOffer* fake_offer_of(wl_resource* r) { return static_cast<FakeOffer*>(wl_resource_get_user_data(r)); }

// Takes over the descriptor: it is either closed here after writing or kept in the stalled list.
// Writing happens on the server thread, so with a blocking pipe and more data than it can hold, no
// other request is served until the client reads.
void answer_receive(FakeOffer* offer, const char* mime_type, std::int32_t fd) {
  record_offer_request(offer->server, std::string("receive ") + mime_type);
  auto found = offer->contents.find(mime_type);
  if (found == offer->contents.end()) {
    // Keeping the write end open gives the reader neither data nor end of file, which imitates a
    // source that hangs. The descriptor is closed when the compositor is destroyed.
    offer->server->stalled.push_back(fd);
    return;
  }
  const std::string& bytes = found->second;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take part of the data: if 4096 of 10000 bytes go through, the next round
    // starts at byte 4096.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An error or a zero result ends the transfer early, and the reader then sees shortened data
    // followed by end of file.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Registered as destructor for both kinds of offer, so the state is freed whether the client
// destroys the offer or disconnects.
void delete_fake_offer(wl_resource* r) { delete fake_offer_of(r); }

// Requests are recorded as words followed by their arguments, for example "accept 7 text/plain",
// or "accept 7 (none)" when the client passes no type.
const struct wl_data_offer_interface kDataOffer = {
    [](wl_client*, wl_resource* r, std::uint32_t serial, const char* mime_type) {
      record_offer_request(fake_offer_of(r)->server,
                           "accept " + std::to_string(serial) + " " + (mime_type ? mime_type : "(none)"));
    },
    [](wl_client*, wl_resource* r, const char* mime_type, std::int32_t fd) { answer_receive(fake_offer_of(r), mime_type, fd); },
    [](wl_client*, wl_resource* r) {
      // Must come before the resource is destroyed, because that deletes the FakeOffer from which
      // the Server is read.
      record_offer_request(fake_offer_of(r)->server, "destroy");
      wl_resource_destroy(r);
    },
    [](wl_client*, wl_resource* r) { record_offer_request(fake_offer_of(r)->server, "finish"); },
    [](wl_client*, wl_resource* r, std::uint32_t actions, std::uint32_t preferred) {
      record_offer_request(fake_offer_of(r)->server,
                           "set_actions " + std::to_string(actions) + " " + std::to_string(preferred));
    },
};

const struct zwp_primary_selection_offer_v1_interface kPrimaryOffer = {
    [](wl_client*, wl_resource* r, const char* mime_type, std::int32_t fd) { answer_receive(fake_offer_of(r), mime_type, fd); },
    [](wl_client*, wl_resource* r) {
      // Worded differently from the data offer's "destroy", since both kinds share one list. It is
      // again recorded before the FakeOffer is deleted.
      record_offer_request(fake_offer_of(r)->server, "destroy primary");
      wl_resource_destroy(r);
    },
};

// Sources of the client: requests ignored (the tests read their selections through the client).
const Slot kSource[3] = {ignore_request, reinterpret_cast<Slot>(&destroy_request), ignore_request};
// Opcode 0 is offer and opcode 1 is destroy, so kIgnoreAll would not fit: it would destroy the
// source at its first offered type.
const Slot kPrimarySource[2] = {ignore_request, reinterpret_cast<Slot>(&destroy_request)};

// Starting a drag is ignored. Setting a selection keeps its serial alone: the source is not
// remembered and no selection event is sent back.
const struct wl_data_device_interface kDataDevice = {
    [](wl_client*, wl_resource*, wl_resource*, wl_resource*, wl_resource*, std::uint32_t) {},
    [](wl_client*, wl_resource* r, wl_resource*, std::uint32_t serial) {
      Server* server = server_of(r);
      std::lock_guard lock(server->mutex);
      server->record.selection_serials.push_back(serial);
    },
    destroy_request,
};

const struct wl_data_device_manager_interface kDataDeviceManager = {
    [](wl_client* client, wl_resource* manager, std::uint32_t id) {
      wl_resource* source = wl_resource_create(client, &wl_data_source_interface, wl_resource_get_version(manager), id);
      wl_resource_set_implementation(source, kSource, server_of(manager), nullptr);
    },
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      Server* server = server_of(manager);
      wl_resource* device = wl_resource_create(client, &wl_data_device_interface, wl_resource_get_version(manager), id);
      wl_resource_set_implementation(device, &kDataDevice, server, nullptr);
      // fake_offer sends its offers through this device, so until a client has asked for one it
      // returns null.
      server->objects.data_device = device;
    },
};

const struct zwp_primary_selection_device_v1_interface kPrimaryDevice = {
    [](wl_client*, wl_resource* r, wl_resource*, std::uint32_t serial) {
      Server* server = server_of(r);
      std::lock_guard lock(server->mutex);
      // Kept apart from the clipboard's serials, so a test can tell which of the two selections
      // the client set.
      server->record.primary_selection_serials.push_back(serial);
    },
    destroy_request,
};

const struct zwp_primary_selection_device_manager_v1_interface kPrimaryManager = {
    [](wl_client* client, wl_resource* manager, std::uint32_t id) {
      wl_resource* source = wl_resource_create(client, &zwp_primary_selection_source_v1_interface, 1, id);
      wl_resource_set_implementation(source, kPrimarySource, server_of(manager), nullptr);
    },
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      Server* server = server_of(manager);
      wl_resource* device = wl_resource_create(client, &zwp_primary_selection_device_v1_interface, 1, id);
      wl_resource_set_implementation(device, &kPrimaryDevice, server, nullptr);
      // The counterpart of data_device, used by fake_offer when a primary offer is asked for.
      server->objects.primary_device = device;
    },
    destroy_request,
};

// The requested mode is recorded but not answered: a configure event has to come from a script,
// through objects.decoration. Unsetting the mode leaves no record.
const struct zxdg_toplevel_decoration_v1_interface kDecoration = {
    destroy_request,
    [](wl_client*, wl_resource* r, std::uint32_t mode) {
      Server* server = server_of(r);
      std::lock_guard lock(server->mutex);
      server->record.decoration_modes.push_back(mode);
    },
    [](wl_client*, wl_resource*) {},
};

const struct zxdg_decoration_manager_v1_interface kDecorationManager = {
    destroy_request,
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      Server* server = server_of(manager);
      wl_resource* decoration = wl_resource_create(client, &zxdg_toplevel_decoration_v1_interface, 1, id);
      wl_resource_set_implementation(decoration, &kDecoration, server, nullptr);
      server->objects.decoration = decoration;
    },
};

const struct wp_fractional_scale_manager_v1_interface kFractionalManager = {
    destroy_request,
    [](wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
      Server* server = server_of(manager);
      wl_resource* scale = wl_resource_create(client, &wp_fractional_scale_v1_interface, 1, id);
      wl_resource_set_implementation(scale, kIgnoreAll, server, nullptr);
      // No preferred scale is sent on creation; a script can send one through this resource.
      server->objects.fractional_scale = scale;
    },
};

// The source rectangle is ignored, and destination sizes are recorded in the order they were set.
const struct wp_viewport_interface kViewport = {
    destroy_request,
    [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {},
    [](wl_client*, wl_resource* r, std::int32_t width, std::int32_t height) {
      Server* server = server_of(r);
      std::lock_guard lock(server->mutex);
      server->record.viewport_destinations.emplace_back(width, height);
    },
};

const struct wp_viewporter_interface kViewporter = {
    destroy_request,
    [](wl_client* client, wl_resource* viewporter, std::uint32_t id, wl_resource*) {
      wl_resource* viewport = wl_resource_create(client, &wp_viewport_interface, 1, id);
      wl_resource_set_implementation(viewport, &kViewport, server_of(viewporter), nullptr);
    },
};

// An activation token's requests, gathered until its commit.
struct FakeToken {
  Server* server = nullptr;
  // Filled in by the token's set requests on the server thread and copied into the record at
  // commit, so it needs no lock until then.
  FakeRecord::TokenRequest request;
};
FakeToken* fake_token(wl_resource* r) { return static_cast<FakeToken*>(wl_resource_get_user_data(r)); }

// Nothing reaches the record before commit, so a token that is never committed stays invisible to
// the test. Commit sends no done event: fake_token_done does that when a script calls it.
const struct xdg_activation_token_v1_interface kToken = {
    [](wl_client*, wl_resource* r, std::uint32_t serial, wl_resource*) { fake_token(r)->request.serial = serial; },
    [](wl_client*, wl_resource* r, const char* app_id) { fake_token(r)->request.app_id = app_id; },
    [](wl_client*, wl_resource* r, wl_resource*) { fake_token(r)->request.surface = true; },
    [](wl_client*, wl_resource* r) {
      FakeToken* token = fake_token(r);
      // Queued in commit order, which is the order in which fake_token_done answers them.
      token->server->objects.tokens.push_back(r);
      std::lock_guard lock(token->server->mutex);
      token->server->record.tokens.push_back(token->request);
    },
    destroy_request,
};

const struct xdg_activation_v1_interface kActivation = {
    destroy_request,
    [](wl_client* client, wl_resource* activation, std::uint32_t id) {
      wl_resource* token = wl_resource_create(client, &xdg_activation_token_v1_interface, 1, id);
      // The resource owns its FakeToken, and the destructor below frees it.
      wl_resource_set_implementation(token, &kToken, new FakeToken{server_of(activation), {}}, [](wl_resource* r) {
        FakeToken* fake = fake_token(r);
        // A token destroyed before it was answered must leave the queue, or fake_token_done would
        // send an event to a dead resource.
        std::erase(fake->server->objects.tokens, r);
        delete fake;
      });
    },
    [](wl_client*, wl_resource* activation, const char* token, wl_resource*) {
      Server* server = server_of(activation);
      std::lock_guard lock(server->mutex);
      // Records the token text the client presents, whether or not the fake issued it; the surface
      // to activate is dropped.
      server->record.activations.emplace_back(token);
    },
};

// Each exported toplevel gets the handle "exported-" and its number at once (unless the options
// hold handles back).
const struct zxdg_exported_v2_interface kExported = {
    [](wl_client*, wl_resource* exported) {
      Server* server = server_of(exported);
      {
        std::lock_guard lock(server->mutex);
        ++server->record.exports_destroyed;
      }
      wl_resource_destroy(exported);
    },
};
const struct zxdg_exporter_v2_interface kExporter = {
    destroy_request,
    [](wl_client* client, wl_resource* exporter, std::uint32_t id, wl_resource*) {
      wl_resource* exported = wl_resource_create(client, &zxdg_exported_v2_interface, 1, id);
      Server* server = server_of(exporter);
      wl_resource_set_implementation(exported, &kExported, server, nullptr);
      std::string handle;
      {
        std::lock_guard lock(server->mutex);
        // Leaves the exported object in place without a handle, so the client keeps waiting and
        // nothing is added to the record.
        if (!server->options.send_export_handles) return;
        // The number is one more than the handles recorded so far: the first is "exported-1", the
        // next "exported-2". Destroying an export does not shorten that list, so a number is not
        // given out twice.
        handle = "exported-" + std::to_string(server->record.exported_handles.size() + 1);
        server->record.exported_handles.push_back(handle);
      }
      zxdg_exported_v2_send_handle(exported, handle.c_str());
    },
};

// Maps a global's name to its protocol description, or null for an unknown name, which makes
// start() fail. A new global needs an entry here, and also a branch in bind_global if its requests
// should do more than kIgnoreAll.
const wl_interface* real_interface(const std::string& name) {
  if (name == "wl_compositor") return &wl_compositor_interface;
  if (name == "wl_shm") return &wl_shm_interface;
  if (name == "wl_seat") return &wl_seat_interface;
  if (name == "wl_output") return &wl_output_interface;
  if (name == "xdg_wm_base") return &xdg_wm_base_interface;
  if (name == "wl_data_device_manager") return &wl_data_device_manager_interface;
  if (name == "wp_cursor_shape_manager_v1") return &wp_cursor_shape_manager_v1_interface;
  if (name == "zwp_text_input_manager_v3") return &zwp_text_input_manager_v3_interface;
  if (name == "zwp_primary_selection_device_manager_v1") return &zwp_primary_selection_device_manager_v1_interface;
  if (name == "zxdg_decoration_manager_v1") return &zxdg_decoration_manager_v1_interface;
  if (name == "wp_fractional_scale_manager_v1") return &wp_fractional_scale_manager_v1_interface;
  if (name == "xdg_activation_v1") return &xdg_activation_v1_interface;
  if (name == "wp_viewporter") return &wp_viewporter_interface;
  if (name == "zxdg_exporter_v2") return &zxdg_exporter_v2_interface;
  if (name == "wl_fixes") return &wl_fixes_interface;
  if (name == "org_kde_kwin_blur_manager") return &org_kde_kwin_blur_manager_interface;
  return nullptr;
}

// Passed to bind_global as its user data. The interface is the real one, not the copy with the
// raised version.
struct GlobalData {
  Server* server;
  const wl_interface* interface;
};

// Called on the server thread when the client binds a global. It creates the resource, attaches
// the table for its interface and sends the events a client expects straight after binding.
void bind_global(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  auto* global = static_cast<GlobalData*>(data);
  Server* server = global->server;
  server->bound(global->interface->name, version);
  // A test may advertise a version above the one this build knows. If version 9 is advertised, the
  // real interface stops at 5 and the client binds 9, the record says 9 and the resource is
  // created at 5.
  std::uint32_t created = std::min<std::uint32_t>(version, static_cast<std::uint32_t>(global->interface->version));
  wl_resource* resource = wl_resource_create(client, global->interface, static_cast<int>(created), id);
  std::string name = global->interface->name;
  if (name == "wl_seat") {
    wl_resource_set_implementation(resource, &kSeat, server, nullptr);
    // Clients wait for the capabilities before asking for a pointer or keyboard, so they are sent
    // at bind time.
    wl_seat_send_capabilities(resource, server->options.seat_capabilities);
  } else if (name == "wp_cursor_shape_manager_v1") {
    wl_resource_set_implementation(resource, &kShapeManager, server, nullptr);
  } else if (name == "xdg_wm_base") {
    wl_resource_set_implementation(resource, &kShell, server, nullptr);
  } else if (name == "zwp_text_input_manager_v3") {
    wl_resource_set_implementation(resource, &kTextInputManager, server, nullptr);
  } else if (name == "wl_data_device_manager") {
    wl_resource_set_implementation(resource, &kDataDeviceManager, server, nullptr);
  } else if (name == "zwp_primary_selection_device_manager_v1") {
    wl_resource_set_implementation(resource, &kPrimaryManager, server, nullptr);
  } else if (name == "zxdg_decoration_manager_v1") {
    wl_resource_set_implementation(resource, &kDecorationManager, server, nullptr);
  } else if (name == "wp_fractional_scale_manager_v1") {
    wl_resource_set_implementation(resource, &kFractionalManager, server, nullptr);
  } else if (name == "xdg_activation_v1") {
    wl_resource_set_implementation(resource, &kActivation, server, nullptr);
  } else if (name == "wp_viewporter") {
    wl_resource_set_implementation(resource, &kViewporter, server, nullptr);
  } else if (name == "zxdg_exporter_v2") {
    wl_resource_set_implementation(resource, &kExporter, server, nullptr);
  } else if (name == "wl_compositor") {
    wl_resource_set_implementation(resource, &kCompositor, server, nullptr);
  } else if (name == "wl_shm") {
    wl_resource_set_implementation(resource, &kShm, server, nullptr);
    wl_shm_send_format(resource, WL_SHM_FORMAT_ARGB8888);
    wl_shm_send_format(resource, WL_SHM_FORMAT_XRGB8888);
  } else if (name == "wl_output") {
    wl_resource_set_implementation(resource, nullptr, server, nullptr);
    // Describes one output placed at x 3840, with a current mode of 3840 by 2160 at 60 Hz and
    // scale 2, hence 1920 by 1080 in logical units. The done event must come last, as it tells the
    // client to apply the preceding ones together.
    wl_output_send_geometry(resource, 3840, 0, 0, 0, 0, "fake", "fake", 0);
    wl_output_send_mode(resource, 1, 3840, 2160, 60000);
    wl_output_send_scale(resource, 2);
    wl_output_send_done(resource);
  } else {
    // Reached by wl_fixes and org_kde_kwin_blur_manager, the two names real_interface knows that
    // have no branch above.
    wl_resource_set_implementation(resource, kIgnoreAll, server, nullptr);
  }
}

}  // namespace

// Sets up the display, the globals and the client connection before starting the thread, so none
// of this needs a lock. An error is returned if the display, a global or the connection cannot be
// made, or if a requested global is unknown.
Result<std::unique_ptr<FakeCompositor>> FakeCompositor::start(FakeCompositorOptions options) {
  std::unique_ptr<FakeCompositor> fake(new FakeCompositor());
  auto server = std::make_unique<Server>();
  server->options = std::move(options);
  // Lets fake_offer get back from the objects a script receives to the Server.
  server->objects.server = server.get();
  server->display = wl_display_create();
  if (!server->display) return fail("wl_display_create failed");
  // Room for all globals up front: without it, a later push_back could move the elements whose
  // addresses wl_global_create has already stored.
  server->advertised.reserve(server->options.globals.size());
  static std::vector<std::unique_ptr<GlobalData>> kept;  // globals live as long as the display
  for (const FakeGlobal& global : server->options.globals) {
    const wl_interface* real = real_interface(global.interface);
    if (!real) return fail("the fake compositor has no " + global.interface);
    // libwayland-server refuses a global above its interface's version: the copy carries it.
    wl_interface copy = *real;
    copy.version = static_cast<int>(std::max<std::uint32_t>(global.version, 1));
    server->advertised.push_back(copy);
    // Each entry is allocated on its own, so its address holds while the vector grows. It keeps
    // the real interface, against which bind_global limits the version.
    kept.push_back(std::make_unique<GlobalData>(GlobalData{server.get(), real}));
    if (!wl_global_create(server->display, &server->advertised.back(), static_cast<int>(global.version),
                          kept.back().get(), bind_global))
      return fail("wl_global_create failed for " + global.interface);
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair failed");
  // The client is attached directly to one end of the pair, so no socket name or environment
  // variable is involved. On success libwayland owns that end, and the other becomes the socket
  // the test connects with.
  if (!wl_client_create(server->display, pair[0])) return fail("wl_client_create failed");
  fake->client_socket_ = UniqueFd(pair[1]);
  Server* raw = server.get();
  server->thread = std::thread([raw] {
    wl_event_loop* loop = wl_display_get_event_loop(raw->display);
    while (!raw->stop.load()) {
      // Waits at most 20 milliseconds, so a stop request or a new script is noticed soon even when
      // the client is silent.
      wl_event_loop_dispatch(loop, 20);
      std::vector<std::function<void(FakeObjects&)>> scripts;
      {
        std::lock_guard lock(raw->mutex);
        // Scripts are taken out under the lock and run after it is released. They can therefore
        // call code that locks the mutex, and a script queued by another one runs in the next
        // round.
        scripts.swap(raw->scripts);
      }
      for (auto& script : scripts) script(raw->objects);
      // Events sent by handlers and scripts sit in libwayland's buffer until this flush; without
      // it the client might wait for them indefinitely.
      wl_display_flush_clients(raw->display);
    }
  });
  // Moving the pointer leaves the Server where it is, so the raw pointer held by the running
  // thread stays valid.
  fake->server_ = std::move(server);
  return fake;
}

FakeCompositor::~FakeCompositor() {
  // Null when start() gave up early, in which case no thread was started.
  if (!server_) return;
  // The thread ends after its current round and must be joined before the display is torn down,
  // because libwayland does no locking of its own. Scripts that were not picked up by then are
  // dropped.
  server_->stop.store(true);
  if (server_->thread.joinable()) server_->thread.join();
  // Runs the resource destructors, some of which still use the Server, so this has to happen while
  // it is alive.
  wl_display_destroy_clients(server_->display);
  wl_display_destroy(server_->display);
  for (int fd : server_->stalled) ::close(fd);
}

// Announces a new offer to the client and returns its resource, or null if the client has no
// device of that kind. Call it from a script, since it uses libwayland and the unlocked objects.
// It does not make the offer the current selection; the script must send that event itself. Types
// and contents are independent: a type listed without contents stalls when the client asks for it.
void* fake_offer(FakeObjects& objects, bool primary, const std::vector<std::string>& types,
                 std::map<std::string, std::string> contents) {
  auto* server = static_cast<Server*>(objects.server);
  auto* device = static_cast<wl_resource*>(primary ? objects.primary_device : objects.data_device);
  if (!device) return nullptr;
  wl_client* client = wl_resource_get_client(device);
  auto* fake = new FakeOffer{server, std::move(contents)};
  // Id 0 makes libwayland pick an id from the server's range, as the object is created by the
  // server and not at the client's request.
  wl_resource* offer = primary ? wl_resource_create(client, &zwp_primary_selection_offer_v1_interface, 1, 0)
                               : wl_resource_create(client, &wl_data_offer_interface, wl_resource_get_version(device), 0);
  if (primary) {
    wl_resource_set_implementation(offer, &kPrimaryOffer, fake, delete_fake_offer);
    // Must precede the offered types: this event introduces the new object to the client, and the
    // type events are addressed to that object.
    zwp_primary_selection_device_v1_send_data_offer(device, offer);
    for (const std::string& type : types) zwp_primary_selection_offer_v1_send_offer(offer, type.c_str());
  } else {
    wl_resource_set_implementation(offer, &kDataOffer, fake, delete_fake_offer);
    wl_data_device_send_data_offer(device, offer);
    for (const std::string& type : types) wl_data_offer_send_offer(offer, type.c_str());
  }
  return offer;
}

// Answers the token that was committed first and does nothing if none is waiting. Like fake_offer,
// it belongs in a script.
void fake_token_done(FakeObjects& objects, const std::string& text) {
  if (objects.tokens.empty()) return;
  auto* token = static_cast<wl_resource*>(objects.tokens.front());
  // Taken off the queue before the event is sent, so the next call answers the following token and
  // not this one again.
  objects.tokens.erase(objects.tokens.begin());
  xdg_activation_token_v1_send_done(token, text.c_str());
}

// Returns without waiting for the script, which runs later on the server thread in queue order.
// Whatever it captures by reference must live until then, and a test has to wait for the effect,
// for example by polling record().
void FakeCompositor::run(std::function<void(FakeObjects&)> script) {
  std::lock_guard lock(server_->mutex);
  server_->scripts.push_back(std::move(script));
}

// Returns a copy made under the lock, so the result stays the same while the server goes on
// recording; call it again to see newer entries.
FakeRecord FakeCompositor::record() const {
  std::lock_guard lock(server_->mutex);
  return server_->record;
}

// Builds the text of a US layout keymap with xkbcommon, or returns an empty string if the keymap
// cannot be compiled.
std::string FakeCompositor::us_keymap() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  // The terminating zero is counted as part of the string, so a text of 100 characters gives a
  // size of 101. Clients commonly read the mapped keymap as a C string and rely on that zero.
  std::string result = text ? std::string(text, std::strlen(text) + 1) : std::string();
  // xkbcommon hands the text over to the caller, and it has already been copied. Freeing or
  // releasing a null pointer does nothing, so the failure path needs no separate cleanup.
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return result;
}

}  // namespace halvo::testing
