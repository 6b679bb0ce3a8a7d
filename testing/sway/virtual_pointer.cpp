/*
 * Drives a virtual pointer over its own Wayland connection and event queue. `connect` lets the
 * registry callback bind the seat and the pointer manager, then creates the pointer from them.
 * Each operation after that queues its requests, closes them with a frame and calls `sync`, whose
 * round trip sends them and returns once the compositor has processed them.
 */
#include <unistd.h>

#include <cstring>

#include "glaze/platform/linux/wayland/protocols.h"
#include "glaze/platform/linux/wayland/wayland_library.h"
#include "testing/sway/sway.h"
#include "testing/sway/test_display.h"
#include "wlr-virtual-pointer-client-protocol.h"

namespace halvo::testing {

namespace gw = glaze::wayland;

// Null marks an object not created yet, which lets the destructor clean up after a `connect` that
// failed part-way.
struct VirtualPointer::Connection {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  // Event time in milliseconds, advanced by 10 for each timed event instead of being read from a
  // clock: the first event carries 10, the next 20.
  std::uint32_t time = 0;
};

namespace {

// Called for each global during the first `sync` in `connect`. The null checks keep the first
// match, so a second seat is ignored.
const wl_registry_listener kVirtualPointerRegistry = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
      auto* c = static_cast<VirtualPointer::Connection*>(data);
      if (std::strcmp(interface, "wl_seat") == 0 && !c->seat)
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
      if (std::strcmp(interface, "zwlr_virtual_pointer_manager_v1") == 0 && !c->manager)
        c->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

Result<std::unique_ptr<VirtualPointer>> VirtualPointer::connect(const std::string& socket) {
  const TestDisplay connected = HALVO_TRY(connect_test_display(socket));
  std::unique_ptr<VirtualPointer> pointer(new VirtualPointer());
  pointer->connection_ = std::make_unique<Connection>();
  Connection& c = *pointer->connection_;
  c.display = connected.display;
  c.queue = connected.queue;
  c.registry = wl_display_get_registry(c.display);
  // Moved before any event is read, so the globals arrive on the queue that `sync` dispatches.
  // Objects bound from the registry inherit this queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.registry), c.queue);
  wl_registry_add_listener(c.registry, &kVirtualPointerRegistry, &c);
  // This round trip delivers the globals; seat and manager are null until it is done.
  HALVO_TRY_STATUS(pointer->sync());
  if (!c.seat || !c.manager) return fail("the compositor offers no seat or no virtual pointer manager");
  c.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.manager, c.seat);
  // With this round trip, a connection error caused by creating the pointer shows up here and not
  // in the first operation.
  HALVO_TRY_STATUS(pointer->sync());
  return pointer;
}

// Proxies are destroyed before their queue, and the display goes last. The `sync` in between
// pushes the destroy requests out while the connection is still open; its result no longer
// matters.
VirtualPointer::~VirtualPointer() {
  if (!connection_ || !connection_->display) return;
  Connection& c = *connection_;
  if (c.pointer) zwlr_virtual_pointer_v1_destroy(c.pointer);
  if (c.manager) zwlr_virtual_pointer_manager_v1_destroy(c.manager);
  if (c.seat) wl_seat_destroy(c.seat);
  if (c.registry) wl_registry_destroy(c.registry);
  (void)sync();
  gw::event_queue_destroy(c.queue);
  gw::display_disconnect(c.display);
}

Status VirtualPointer::sync() {
  if (gw::display_roundtrip_queue(connection_->display, connection_->queue) < 0)
    return fail("the virtual pointer's connection failed");
  return {};
}

// The target is a fraction of the given extent: x = 640 with width = 1280 is the horizontal
// middle, whatever the output's real size.
Status VirtualPointer::move_to(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  Connection& c = *connection_;
  zwlr_virtual_pointer_v1_motion_absolute(c.pointer, c.time += 10, x, y, width, height);
  zwlr_virtual_pointer_v1_frame(c.pointer);
  return sync();
}

// Press and release get a frame and a time each, so clients see two separate events; one `sync`
// covers both.
Status VirtualPointer::click(std::uint32_t button) {
  Connection& c = *connection_;
  zwlr_virtual_pointer_v1_button(c.pointer, c.time += 10, button, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(c.pointer);
  zwlr_virtual_pointer_v1_button(c.pointer, c.time += 10, button, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(c.pointer);
  return sync();
}

Status VirtualPointer::button(std::uint32_t button, bool pressed) {
  Connection& c = *connection_;
  zwlr_virtual_pointer_v1_button(c.pointer, c.time += 10, button,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(c.pointer);
  return sync();
}

// Sends both a distance and a step count, at 15 units a notch: notches = -2 gives -30 and -2.
// Positive values scroll down.
Status VirtualPointer::scroll(std::int32_t notches) {
  Connection& c = *connection_;
  zwlr_virtual_pointer_v1_axis_source(c.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(c.pointer, c.time += 10, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_int(15 * notches), notches);
  zwlr_virtual_pointer_v1_frame(c.pointer);
  return sync();
}

}  // namespace halvo::testing
