/*
 * Connects the X input pieces to the client's windows. InputWiring owns them, is the sink most of
 * them call back, and passes what they report to the live window it names. wire_input_and_services
 * builds it piece by piece and installs lambdas in the client state, through which raw events and
 * clipboard requests come in. on_event offers a key to the input method first, then to the
 * keyboard; a key handed back re-enters at key_handed_back. The lambdas hold a plain pointer to
 * the wiring, so it has to outlive their use; the client state keeps it in input_wiring.
 */
#include "glaze/platform/linux/x11/input_wiring.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "glaze/platform/linux/desktop/desktop_services.h"
#include "glaze/platform/linux/desktop/settings_loop.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/platform/linux/x11/window.h"
#include "glaze/platform/linux/x11_input/clipboard.h"
#include "glaze/platform/linux/x11_input/drop_target.h"
#include "glaze/platform/linux/x11_input/input_method.h"
#include "glaze/platform/linux/x11_input/keyboard_xcb.h"
#include "glaze/platform/linux/x11_input/pointer_xcb.h"

namespace glaze::x11 {

namespace {

using namespace glaze::x11_input;

// Answers the input pieces' sinks from the client's windows. Held by the client state and
// destroyed before its connection.
class InputWiring final : public KeyboardSink, public PointerSink, public DropSink, public InputMethodSink {
 public:
  // The pointer is declared before client_ and so is built first: a callback made from its
  // constructor would find client_ not yet set.
  explicit InputWiring(ClientState& client) : pointer(*this), client_(client) {}

  // KeyboardSink and PointerSink
  bool has_window(std::uint32_t window) override { return client_.live_window(window) != nullptr; }
  // An event can arrive for a window that is already gone; live_window then gives null and the
  // event is dropped. The other sink methods follow the same rule.
  void deliver(std::uint32_t window, InputEvent event) override {
    if (auto live = client_.live_window(window)) deliver_input(live, event);
  }
  // A compose sequence's pending text: no candidate window goes with it.
  void ime_preedit(KeyWindow window, const std::string& text) override {
    // The x11:: prefix is needed, since the bare name would find this member function instead of
    // the one in the namespace.
    if (auto live = client_.live_window(window)) x11::ime_preedit(live, text);
  }
  void ime_commit(KeyWindow window, const std::string& text) override { commit(window, text); }
  void layout_changed() override {
    // from_server receives this sink before its result is stored, so the keyboard is still null
    // for a callback made during that call.
    if (keyboard) update_layout_name(client_, keyboard->layout_name());
  }
  void hover(x11_input::WindowId window, bool hovered) override {
    if (auto live = client_.live_window(window)) notify_hover(live, hovered);
  }
  // Ends whichever composition is under way. An input method that is composing is reset and the
  // window's text unmarked; otherwise the pending text of a compose sequence is taken from the
  // keyboard and committed, unless it is empty.
  void end_composition(x11_input::WindowId window) override {
    if (input_method && input_method->composing()) {
      input_method->reset();
      if (auto live = client_.live_window(window)) unmark_text(live);
      // Returning here keeps pending compose text from being committed on top of the input
      // method's.
      return;
    }
    if (!keyboard) return;
    if (auto pending = keyboard->take_preedit(); pending && !pending->empty()) commit(window, *pending);
  }

  // InputMethodSink
  void commit(xcb_window_t window, const std::string& text) override {
    if (auto live = client_.live_window(window)) x11::ime_commit(live, text);
  }
  void preedit(xcb_window_t window, const std::string& text) override {
    auto live = client_.live_window(window);
    if (!live) return;
    // The window supplies the area through this callback, so the candidate window is placed from
    // the text just set.
    input_method_preedit(live, text, [this](Bounds<float> area) {
      if (input_method) input_method->place_candidate_window(device_spot(area));
    });
  }
  // Goes straight to the keyboard: through on_event the key would be forwarded to the input method
  // again.
  void key_handed_back(const xcb_key_press_event_t& event) override {
    if (keyboard) dispatch_keyboard_event(*keyboard, xkb_first_event, reinterpret_cast<const xcb_generic_event_t*>(&event));
    sync_modifiers();
  }

  // Windows answer their modifier queries from the client state.
  void sync_modifiers() {
    // Has to follow each dispatched keyboard event, or windows would see the modifiers from before
    // it.
    if (!keyboard) return;
    client_.modifiers = keyboard->modifiers();
    client_.capslock = caps_lock_from_xkb_state(keyboard->state());
  }

  void on_event(xcb_generic_event_t* event) {
    xcb_connection_t* c = client_.connection.get();
    // The top bit marks events sent by another client with SendEvent; masking it treats them like
    // the server's own.
    std::uint8_t type = event->response_type & 0x7f;
    switch (type) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        // The input method gets the keys first while it has a context; it hands back what it
        // does not use.
        if (input_method && input_method->has_context() &&
            input_method->forward(reinterpret_cast<xcb_key_press_event_t*>(event)))
          return;
        // A key the input method did not take goes on to the keyboard dispatch after the switch.
        break;
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
        if (type == XCB_FOCUS_IN) {
          if (keyboard) keyboard->set_keyboard_focus(focus->event);
          if (input_method) {
            // Stays empty when the window is gone or has no text area; the input method is enabled
            // all the same.
            std::optional<xcb_point_t> spot;
            if (auto live = client_.live_window(focus->event))
              if (auto area = input_method_area(live)) spot = device_spot(*area);
            input_method->enable(focus->event, spot);
          }
        } else {
          // Leaving ends composition: the compose sequence and its pre-edit go, and so does
          // whatever the window still shows as marked text.
          if (keyboard) {
            keyboard->set_keyboard_focus(std::nullopt);
            // The returned text is discarded on purpose, whereas end_composition commits it.
            keyboard->take_preedit();
          }
          if (input_method) input_method->reset();
          if (auto live = client_.live_window(focus->event)) remove_marked_text(live);
        }
        return;
      }
      case XCB_CLIENT_MESSAGE:
        // Under XDND, the steps of a drag come as client messages and the dragged data as a
        // selection notify. Neither goes on to the keyboard or pointer, even without a drop
        // target.
        if (drop) drop->handle_client_message(*reinterpret_cast<xcb_client_message_event_t*>(event));
        return;
      case XCB_SELECTION_NOTIFY:
        if (drop) drop->handle_selection_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
        return;
      default:
        break;
    }
    // A key or an XKB event can change modifiers as well as the active layout, so both are
    // refreshed after each one handled.
    if (keyboard && dispatch_keyboard_event(*keyboard, xkb_first_event, event)) {
      sync_modifiers();
      layout_changed();
      return;
    }
    // Set again before each dispatch, so a changed client scale applies from the next pointer
    // event on.
    pointer.set_scale_factor(client_.scale);
    if (dispatch_pointer_event(pointer, c, client_.xinput_opcode, event)) {
      // Cursor styles go to the window under the pointer.
      client_.mouse_focused = pointer.mouse_focused_window();
      client_.pointer_window = pointer.mouse_focused_window();
    }
  }

  // Apart from the pointer, these pieces start out empty and are filled during setup, which is why
  // the sink methods and on_event test them before use.
  std::unique_ptr<KeyboardInput> keyboard;
  PointerInput pointer;
  std::optional<DropTarget> drop;
  std::unique_ptr<InputMethod> input_method;
  std::optional<X11ClipboardOperations> clipboard;
  std::uint8_t xkb_first_event = 0;

 private:
  // The input method's spot is the bottom-right corner of an area already in device pixels.
  static xcb_point_t device_spot(Bounds<float> area) {
    return ime_spot(area.origin.x, area.origin.y, area.size.width, area.size.height, 1);
  }

  // A plain reference, because the client state owns this object: a shared pointer back would form
  // a cycle and neither would be freed.
  ClientState& client_;
};

}  // namespace

InputMethodStatus input_method_status(const ClientState& client) {
  // The cast relies on input_wiring holding the InputWiring that wire_input_and_services stores
  // there. Without wiring or an input method every flag is false.
  const auto* wiring = static_cast<const InputWiring*>(client.input_wiring.get());
  if (!wiring || !wiring->input_method) return {};
  const InputMethod& method = *wiring->input_method;
  return InputMethodStatus{method.connected(), method.has_context(), method.composing()};
}

std::optional<std::uint32_t> window_identifier(const ClientState& client) {
  if (!client.keyboard_focused || !client.windows.contains(*client.keyboard_focused)) return std::nullopt;
  return *client.keyboard_focused;
}

halvo::Status wire_input_and_services(const std::shared_ptr<ClientState>& client) {
  xcb_connection_t* c = client->connection.get();
  auto wiring = std::make_shared<InputWiring>(*client);

  auto clipboard = X11Clipboard::create();
  if (!clipboard)
    return std::unexpected(halvo::Error(clipboard.error().display()).with_context("Failed to initialize clipboard"));
  wiring->clipboard.emplace(std::move(*clipboard));
  InputWiring* w = wiring.get();
  client->clipboard.write_primary = [w](ClipboardItem item) { w->clipboard->write_to_primary(item); };
  client->clipboard.write_clipboard = [w](ClipboardItem item) { w->clipboard->write_to_clipboard(std::move(item)); };
  client->clipboard.read_primary = [w] { return w->clipboard->read_from_primary(); };
  client->clipboard.read_clipboard = [w] { return w->clipboard->read_from_clipboard(); };

  client->xinput_opcode = HALVO_TRY(init_xinput(c));
  // A failed device query does not stop the setup; the pointer goes on without a device list.
  if (auto devices = query_pointer_devices(c)) wiring->pointer.set_devices(*devices);
  wiring->pointer.set_scale_factor(client->scale);

  // Keyboard events are selected before the keymap is read, so a change made in between arrives as
  // an event instead of being missed.
  wiring->xkb_first_event = HALVO_TRY(select_keyboard_events(c));
  client->xkb_event_base = wiring->xkb_first_event;
  wiring->keyboard = HALVO_TRY(KeyboardInput::from_server(*wiring, c, compose_locales(std::getenv("LC_CTYPE"))));
  // Set by hand once, since no keyboard event has come in yet to do it.
  client->layout_name = wiring->keyboard->layout_name();
  wiring->sync_modifiers();

  auto drop = HALVO_TRY(DropTarget::create(c, *wiring));
  drop.set_scale_factor(client->scale);
  wiring->drop.emplace(std::move(drop));

  const char* modifiers = std::getenv("XMODIFIERS");
  // The input method is optional: its result is not treated as an error, and with a null pointer
  // keys go directly to the keyboard.
  wiring->input_method = InputMethod::open(c, client->screen_index, modifiers ? modifiers : "", *wiring);

  // True means the event belonged to the exchange with the input method and is used up; without an
  // input method nothing is filtered.
  client->event_filter = [w](xcb_generic_event_t* event) {
    return w->input_method && w->input_method->filter(event) == InputMethod::Filtered::Consumed;
  };
  client->input_events = [w](ClientState&, xcb_generic_event_t* event) { w->on_event(event); };
  // The caret is scaled here, unlike the areas given to device_spot, which are device pixels
  // already.
  client->ime_area = [w, scale = client->scale](Bounds<float> caret) {
    if (w->input_method)
      w->input_method->set_spot(ime_spot(caret.origin.x, caret.origin.y, caret.size.width, caret.size.height, scale));
  };
  // Pointer events are selected per window (selecting them on the root would bring in the
  // pointer over every other client's windows); hierarchy changes come from the root.
  client->window_opened = [w, c, root = client->screen()->root](xcb_window_t window) {
    select_pointer_events(c, window, root);
    if (w->drop) w->drop->advertise(window);
    // xcb buffers requests, so without a flush the selection and the drop advertisement could wait
    // for some later request.
    flush_logged(c);
  };
  client->input_wiring = wiring;

  // Desktop services: the parent of a prompt is the window with the keyboard focus.
  std::weak_ptr<ClientState> weak = client;
  // The callbacks from here on hold the client weakly: they do not keep it alive, and they do
  // nothing once it is gone.
  client->common->desktop = std::make_shared<desktop::LinuxDesktopServices>(
      client->common->foreground_executor, client->common->background_executor, [weak]() -> std::optional<std::uint32_t> {
        auto state = weak.lock();
        if (!state) return std::nullopt;
        return window_identifier(*state);
      });
  auto registered = desktop::register_settings_source(
      *client->loop, desktop::XDPEventSource::create(), [weak](const desktop::XDPEvent& event) {
        auto state = weak.lock();
        if (!state) return;
        // Other kinds of desktop settings event are ignored here.
        if (const auto* appearance = std::get_if<desktop::WindowAppearanceEvent>(&event))
          apply_window_appearance(*state, appearance->appearance);
      });
  if (!registered) return std::unexpected(std::move(registered.error()).with_context("Failed to initialize XDP event source: "));
  return {};
}

}  // namespace glaze::x11
