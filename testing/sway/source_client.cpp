/*
 * Shows a white window as a Wayland client and, on a pointer press in it, starts a drag of a file
 * list or takes a selection whose readers it leaves waiting. connect() binds the globals and sets
 * up the window; the rest happens in listeners that share one Connection. They run only while
 * events are dispatched on this client's queue, so after connecting, a test has to keep calling
 * dispatch() for the window to be drawn, the press noticed or the list handed over. The accessors
 * just report the state as of the last dispatch.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "glaze/platform/linux/wayland/protocols.h"
#include "glaze/platform/linux/wayland/wayland_library.h"
#include "testing/sway/sway.h"
#include "testing/sway/test_display.h"

namespace halvo::testing {

namespace gw = glaze::wayland;

// The listeners get a plain pointer to this, so it must stay in place until the proxies are gone.
struct SourceClient::Connection {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_seat* seat = nullptr;
  wl_data_device_manager* manager = nullptr;
  wl_pointer* pointer = nullptr;
  wl_data_device* device = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  wl_data_source* source = nullptr;
  // The size the compositor last asked for, with 0 meaning that it has left the choice to the
  // client.
  std::int32_t width = 0, height = 0;
  bool shown = false;
  bool hovered = false;
  bool dropped = false;
  int served = 0;
  std::string uri_list;
  SourceClient::OnPress action = SourceClient::OnPress::DragFileList;
  // Kept apart from the drag's source so that the shared send handler can tell which of the two a
  // request is for.
  wl_data_source* selection = nullptr;
  std::vector<int> stalled;  // descriptors of requests never answered
};

namespace {

using C = SourceClient::Connection;

// Makes a shared-memory buffer of four bytes a pixel, so 200 by 200 takes 160000 bytes. Gives null
// if the memory can't be had.
wl_buffer* white_buffer(C& c, std::int32_t width, std::int32_t height) {
  std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  int fd = ::memfd_create("source-client", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // If mapping fails the buffer is still made, and new memory is zero, so the window would be
  // black instead of white.
  if (pixels != MAP_FAILED) {
    std::memset(pixels, 0xff, size);
    ::munmap(pixels, size);
  }
  // The pool and the descriptor can go right after the buffer is made: the buffer keeps the memory
  // alive, and the library sends its own duplicate of the descriptor.
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

const wl_data_source_listener kSourceListener = {
    [](void*, wl_data_source*, const char*) {},
    [](void* data, wl_data_source* source, const char*, std::int32_t fd) {
      auto* c = static_cast<C*>(data);
      // A request for the selection gets neither data nor an end of stream. Its descriptor stays
      // open until the destructor, so the reader goes on waiting.
      if (source == c->selection) {
        c->stalled.push_back(fd);
        return;
      }
      std::size_t done = 0;
      // A pipe may take just part of the list, so writing resumes at the first byte not yet sent.
      // If the reader is slow this can wait, and dispatch() waits with it.
      while (done < c->uri_list.size()) {
        ssize_t n = ::write(fd, c->uri_list.data() + done, c->uri_list.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      // Counts requests that were dealt with, including one whose write stopped early.
      ++c->served;
    },
    [](void* data, wl_data_source* source) {
      auto* c = static_cast<C*>(data);
      // A cancelled source is of no more use and is destroyed here. Clearing the pointer keeps the
      // destructor from destroying it a second time and lets the next press start anew.
      wl_data_source_destroy(source);
      if (c->source == source) c->source = nullptr;
      if (c->selection == source) c->selection = nullptr;
    },
    [](void* data, wl_data_source*) { static_cast<C*>(data)->dropped = true; },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, std::uint32_t) {},
};

const wl_pointer_listener kPointerListener = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t, wl_fixed_t) {
      auto* c = static_cast<C*>(data);
      // The press handler gets no surface, so whether the pointer is over the window has to be
      // remembered from here.
      c->hovered = surface == c->surface;
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) { static_cast<C*>(data)->hovered = false; },
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    // A press in the window starts the drag, or sets the selection, with the press's serial.
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t state) {
      auto* c = static_cast<C*>(data);
      // Releases and presses elsewhere are ignored. So is a press while a source exists, which
      // keeps it to one drag or selection at a time.
      if (state != WL_POINTER_BUTTON_STATE_PRESSED || !c->hovered || c->source || c->selection) return;
      if (c->action == SourceClient::OnPress::StalledSelection) {
        c->selection = wl_data_device_manager_create_data_source(c->manager);
        wl_data_source_add_listener(c->selection, &kSourceListener, c);
        // Two types are offered, and a request for either one is left waiting by the send handler.
        wl_data_source_offer(c->selection, "text/plain;charset=utf-8");
        wl_data_source_offer(c->selection, "image/png");
        wl_data_device_set_selection(c->device, c->selection, serial);
        return;
      }
      c->source = wl_data_device_manager_create_data_source(c->manager);
      wl_data_source_add_listener(c->source, &kSourceListener, c);
      wl_data_source_offer(c->source, "text/uri-list");
      // The action has to be set before the drag starts. The selection's source gets none, as
      // actions belong to drags and the protocol forbids them on other sources.
      wl_data_source_set_actions(c->source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
      // The null is the icon surface, so nothing is drawn under the pointer during the drag.
      wl_data_device_start_drag(c->device, c->source, c->surface, nullptr, serial);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_seat_listener kSeatListener = {
    [](void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto* c = static_cast<C*>(data);
      // Capabilities can be announced more than once, so the pointer is made the first time it is
      // offered and then kept.
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
        c->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c->pointer, &kPointerListener, c);
      }
    },
    [](void*, wl_seat*, const char*) {},
};

// A compositor may take a client that doesn't answer its ping for hung. The answer goes out from
// dispatch(), so a test that stops calling it can lose the window.
const xdg_wm_base_listener kShellListener = {
    [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

const xdg_toplevel_listener kToplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
      auto* c = static_cast<C*>(data);
      // Zero by zero leaves the size to the client, so the earlier one is kept.
      if (width > 0 && height > 0) {
        c->width = width;
        c->height = height;
      }
    },
    [](void*, xdg_toplevel*) {},
};

const xdg_surface_listener kShellSurfaceListener = {
    [](void* data, xdg_surface* shell_surface, std::uint32_t serial) {
      auto* c = static_cast<C*>(data);
      // The serial has to be acknowledged before the commit that answers it. The toplevel's
      // configure comes ahead of this event, so the size is already stored.
      xdg_surface_ack_configure(shell_surface, serial);
      // A request for 640 by 480 is drawn at that size; zero by zero on the first configure gives
      // 200 by 200.
      std::int32_t width = c->width > 0 ? c->width : 200, height = c->height > 0 ? c->height : 200;
      if (c->buffer) wl_buffer_destroy(c->buffer);
      c->buffer = white_buffer(*c, width, height);
      wl_surface_attach(c->surface, c->buffer, 0, 0);
      wl_surface_damage(c->surface, 0, 0, width, height);
      // The attached buffer and the damage take effect with this commit, and the first one makes
      // the window appear.
      wl_surface_commit(c->surface);
      c->shown = true;
    },
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
      auto* c = static_cast<C*>(data);
      auto bind = [&](const wl_interface* kind, std::uint32_t version) {
        return wl_registry_bind(registry, name, kind, version);
      };
      // The first global of each kind is kept. The versions matter: the data device manager needs
      // 3 for drag actions, and the seat needs 5 for its release request and sets which pointer
      // events can arrive.
      if (std::strcmp(interface, "wl_compositor") == 0 && !c->compositor)
        c->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
      else if (std::strcmp(interface, "wl_shm") == 0 && !c->shm)
        c->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
      else if (std::strcmp(interface, "xdg_wm_base") == 0 && !c->shell)
        c->shell = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
      else if (std::strcmp(interface, "wl_seat") == 0 && !c->seat)
        c->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      else if (std::strcmp(interface, "wl_data_device_manager") == 0 && !c->manager)
        c->manager = static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

// A client returned from here may not be visible yet, so the caller goes on with dispatch() until
// shown() is true. When a step fails, the destructor takes down whatever was already made.
Result<std::unique_ptr<SourceClient>> SourceClient::connect(const std::string& socket, OnPress action,
                                                            std::string uri_list) {
  const TestDisplay connected = HALVO_TRY(connect_test_display(socket));
  std::unique_ptr<SourceClient> source(new SourceClient());
  source->connection_ = std::make_unique<Connection>();
  C& c = *source->connection_;
  c.display = connected.display;
  c.queue = connected.queue;
  c.uri_list = std::move(uri_list);
  c.action = action;
  c.registry = wl_display_get_registry(c.display);
  // Objects created through the registry inherit its queue, so this one call puts the whole client
  // on the queue that dispatch() serves.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.registry), c.queue);
  wl_registry_add_listener(c.registry, &kRegistryListener, &c);
  if (gw::display_roundtrip_queue(c.display, c.queue) < 0) return fail("the drag source's connection failed");
  // The round trip has delivered the list of globals, so one still null here is not on offer.
  if (!c.compositor || !c.shm || !c.shell || !c.seat || !c.manager)
    return fail("the compositor lacks a global the drag source needs");
  xdg_wm_base_add_listener(c.shell, &kShellListener, &c);
  wl_seat_add_listener(c.seat, &kSeatListener, &c);
  c.device = wl_data_device_manager_get_data_device(c.manager, c.seat);
  c.surface = wl_compositor_create_surface(c.compositor);
  c.shell_surface = xdg_wm_base_get_xdg_surface(c.shell, c.surface);
  xdg_surface_add_listener(c.shell_surface, &kShellSurfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.shell_surface);
  xdg_toplevel_add_listener(c.toplevel, &kToplevelListener, &c);
  xdg_toplevel_set_app_id(c.toplevel, "halvo-source-client");
  // This commit carries no buffer on purpose. It asks for the first configure, and a buffer may be
  // attached only after that has been acknowledged.
  wl_surface_commit(c.surface);
  if (gw::display_roundtrip_queue(c.display, c.queue) < 0) return fail("the drag source's connection failed");
  return source;
}

SourceClient::~SourceClient() {
  if (!connection_ || !connection_->display) return;
  C& c = *connection_;
  // Sources the compositor has cancelled are null by now, so these are the ones still alive.
  if (c.source) wl_data_source_destroy(c.source);
  if (c.selection) wl_data_source_destroy(c.selection);
  // Readers that were left waiting now get the end of stream.
  for (int fd : c.stalled) ::close(fd);
  if (c.device) wl_data_device_release(c.device);
  if (c.pointer) wl_pointer_release(c.pointer);
  // The toplevel goes before its shell surface and that before the plain surface, an order the
  // shell protocol requires. The shell itself follows once no surface made from it is left.
  if (c.toplevel) xdg_toplevel_destroy(c.toplevel);
  if (c.shell_surface) xdg_surface_destroy(c.shell_surface);
  if (c.surface) wl_surface_destroy(c.surface);
  if (c.buffer) wl_buffer_destroy(c.buffer);
  if (c.manager) wl_data_device_manager_destroy(c.manager);
  if (c.seat) wl_seat_release(c.seat);
  if (c.shell) xdg_wm_base_destroy(c.shell);
  if (c.shm) wl_shm_destroy(c.shm);
  if (c.compositor) wl_compositor_destroy(c.compositor);
  if (c.registry) wl_registry_destroy(c.registry);
  (void)gw::display_roundtrip_queue(c.display, c.queue);
  // The proxies are gone and the round trip above has sent their requests, so the queue can go,
  // and the connection last.
  gw::event_queue_destroy(c.queue);
  gw::display_disconnect(c.display);
}

// Handles what has arrived and returns without waiting for more, so a test can call it in a loop
// next to its other work.
Status SourceClient::dispatch() {
  C& c = *connection_;
  // Preparing to read fails while the queue still holds events, so they are dispatched first and
  // the attempt is repeated.
  while (gw::display_prepare_read_queue(c.display, c.queue) != 0)
    if (gw::display_dispatch_queue_pending(c.display, c.queue) < 0) return fail("the drag source's connection failed");
  (void)gw::display_flush(c.display);
  // Once prepared, the read must be either carried out or cancelled, or another thread reading
  // this connection would wait for it. The timeout of 0 makes this a mere look.
  pollfd readable{gw::display_get_fd(c.display), POLLIN, 0};
  if (::poll(&readable, 1, 0) > 0) {
    if (gw::display_read_events(c.display) < 0) return fail("the drag source's connection failed");
  } else {
    gw::display_cancel_read(c.display);
  }
  // Reading only sorts events into queues; the listeners run here. The flush after it sends what
  // they asked for, such as the start of a drag or an answer to a ping.
  if (gw::display_dispatch_queue_pending(c.display, c.queue) < 0) return fail("the drag source's connection failed");
  (void)gw::display_flush(c.display);
  return {};
}

bool SourceClient::shown() const { return connection_->shown; }
bool SourceClient::hovered() const { return connection_->hovered; }
// True from the press until the source is cancelled. A drop that completes does not clear it.
bool SourceClient::dragging() const { return connection_->source != nullptr; }
int SourceClient::lists_served() const { return connection_->served; }
// Set when the user lets go over a target and not reset, so it speaks for the client's whole life.
bool SourceClient::dropped() const { return connection_->dropped; }
// Turns false when the compositor cancels the source, for example because another client has taken
// the selection.
bool SourceClient::owns_selection() const { return connection_->selection != nullptr; }
// The count only grows, since the descriptors are held until the destructor.
int SourceClient::stalled_requests() const { return static_cast<int>(connection_->stalled.size()); }

}  // namespace halvo::testing
