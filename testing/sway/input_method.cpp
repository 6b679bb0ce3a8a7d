/*
 * Plays the part of an input method on a Wayland compositor, so a test can learn whether a text
 * field is active and send it text. connect() finds the seat and the input method manager and
 * creates the method object on an event queue of its own. There is no thread: the listeners update
 * the shared Connection while a round trip runs, and poll(), preedit() and commit() each make one.
 */
#include <unistd.h>

#include <cstring>

#include "glaze/platform/linux/wayland/protocols.h"
#include "glaze/platform/linux/wayland/wayland_library.h"
#include "input-method-client-protocol.h"
#include "testing/sway/sway.h"
#include "testing/sway/test_display.h"

namespace halvo::testing {

namespace gw = glaze::wayland;

// The listeners keep a plain pointer to this, so it must stay at one address until its proxies are
// destroyed.
struct InputMethod::Connection {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_input_method_manager_v2* manager = nullptr;
  zwp_input_method_v2* method = nullptr;
  bool active = false;
  // Activation takes effect with the next done event, so it waits here until then.
  bool pending_active = false;
  std::uint32_t done = 0;  // the serial a commit names: the number of done events seen
};

namespace {

const wl_registry_listener kInputMethodRegistry = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
      auto* c = static_cast<InputMethod::Connection*>(data);
      // The first seat announced is kept and later ones are ignored.
      if (std::strcmp(interface, "wl_seat") == 0 && !c->seat)
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
      if (std::strcmp(interface, "zwp_input_method_manager_v2") == 0 && !c->manager)
        c->manager = static_cast<zwp_input_method_manager_v2*>(
            wl_registry_bind(registry, name, &zwp_input_method_manager_v2_interface, 1));
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const zwp_input_method_v2_listener kInputMethodListener = {
    [](void* data, zwp_input_method_v2*) { static_cast<InputMethod::Connection*>(data)->pending_active = true; },
    [](void* data, zwp_input_method_v2*) { static_cast<InputMethod::Connection*>(data)->pending_active = false; },
    [](void*, zwp_input_method_v2*, const char*, std::uint32_t, std::uint32_t) {},
    [](void*, zwp_input_method_v2*, std::uint32_t) {},
    [](void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {},
    [](void* data, zwp_input_method_v2*) {
      auto* c = static_cast<InputMethod::Connection*>(data);
      // Counts even when nothing changed, because the serial has to match the number of done
      // events. After one activate and one done, active is true and the serial is 1.
      ++c->done;
      c->active = c->pending_active;
    },
    [](void*, zwp_input_method_v2*) {},
};

// Returns once the compositor has handled the requests sent before it, with the events on this
// queue dispatched. The state read afterwards is therefore up to date.
Status round_trip(InputMethod::Connection& c) {
  if (gw::display_roundtrip_queue(c.display, c.queue) < 0) return fail("the input method's connection failed");
  return {};
}

}  // namespace

Result<std::unique_ptr<InputMethod>> InputMethod::connect(const std::string& socket) {
  const TestDisplay connected = HALVO_TRY(connect_test_display(socket));
  std::unique_ptr<InputMethod> method(new InputMethod());
  method->connection_ = std::make_unique<Connection>();
  Connection& c = *method->connection_;
  c.display = connected.display;
  c.queue = connected.queue;
  c.registry = wl_display_get_registry(c.display);
  // The registry joins the queue before its events are dispatched, and the objects bound through
  // it inherit the queue. On the default queue, round_trip() would not run their listeners.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.registry), c.queue);
  wl_registry_add_listener(c.registry, &kInputMethodRegistry, &c);
  HALVO_TRY_STATUS(round_trip(c));
  // On this and later failures the destructor cleans up what exists so far, which is why it tests
  // each pointer.
  if (!c.seat || !c.manager) return fail("the compositor offers no seat or no input method manager");
  c.method = zwp_input_method_manager_v2_get_input_method(c.manager, c.seat);
  zwp_input_method_v2_add_listener(c.method, &kInputMethodListener, &c);
  // Brings the first state, so a field that was already active is known before the caller's first
  // poll().
  HALVO_TRY_STATUS(round_trip(c));
  return method;
}

InputMethod::~InputMethod() {
  if (!connection_ || !connection_->display) return;
  Connection& c = *connection_;
  // The objects go before the queue and the queue before the connection. The round trip in between
  // sends the destroy requests and lets the compositor handle them.
  if (c.method) zwp_input_method_v2_destroy(c.method);
  if (c.manager) zwp_input_method_manager_v2_destroy(c.manager);
  if (c.seat) wl_seat_destroy(c.seat);
  if (c.registry) wl_registry_destroy(c.registry);
  (void)round_trip(c);
  gw::event_queue_destroy(c.queue);
  gw::display_disconnect(c.display);
}

Result<bool> InputMethod::poll() {
  HALVO_TRY_STATUS(round_trip(*connection_));
  return connection_->active;
}

Status InputMethod::preedit(const std::string& text) {
  Connection& c = *connection_;
  // The two numbers are the cursor's start and end in bytes. Both at the text's size put it at the
  // end with nothing marked: for "né", three bytes in UTF-8, they are 3 and 3.
  zwp_input_method_v2_set_preedit_string(c.method, text.c_str(), static_cast<std::int32_t>(text.size()),
                                         static_cast<std::int32_t>(text.size()));
  // The text is held back until this commit, which names the state it was written for by the count
  // of done events.
  zwp_input_method_v2_commit(c.method, c.done);
  return round_trip(c);
}

// Success means that the connection held, not that a field took the text. A caller who needs to
// know asks poll() first.
Status InputMethod::commit(const std::string& text) {
  Connection& c = *connection_;
  zwp_input_method_v2_commit_string(c.method, text.c_str());
  zwp_input_method_v2_commit(c.method, c.done);
  return round_trip(c);
}

}  // namespace halvo::testing
