// Seat input: the seat's capabilities, the pointer, the keyboard (libxkbcommon, compose and key
// repeat) and the input method (zwp_text_input_v3).

#include <sys/mman.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"
#include "glaze/platform/linux/x11_input/keyboard.h"

namespace glaze::wayland {

namespace {

// wl_fixed_t carries 8 fractional bits, so a raw 384 becomes 1.5.
Point<float> fixed_point(wl_fixed_t x, wl_fixed_t y) {
  return Point<float>{static_cast<float>(wl_fixed_to_double(x)), static_cast<float>(wl_fixed_to_double(y))};
}

// ---- pointer -------------------------------------------------------------------------------

void end_composition_on_press(const std::shared_ptr<WaylandClientState>& client) {
  // Called before a mouse press is delivered, so that unfinished text is settled while the caret
  // is still where it was typed.
  auto focused = client->keyboard_focused_window.lock();
  if (!focused) return;
  if (client->composing && client->text_input) {
    // Disabling and enabling again makes the input method drop its composition; disable_ime also
    // clears composing, so a second press does not come this way again.
    disable_ime(client);
    enable_ime(client);
    apply_ime_edit(focused, ImeEditKind::EndPreedit);
    return;
  }
  // Text pending from a compose sequence is taken out of the client first, then committed as it
  // stands, and the sequence starts afresh.
  auto text = std::exchange(client->pre_edit_text, std::nullopt);
  if (text && client->compose_state) {
    xkb_compose_state_reset(client->compose_state);
    apply_ime_edit(focused, ImeEditKind::Commit, *text);
  }
}

// libwayland calls these by position, so their order must stay that of the events in
// wl_pointer_listener.
const wl_pointer_listener kPointerListener = {
    // enter
    [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
      auto client = client_from(data);
      // Kept even if the surface turns out not to be one of our windows, since later cursor
      // requests must quote the serial of the latest enter.
      client->serials.pointer_enter = serial;
      client->mouse_location = fixed_point(x, y);
      client->button_pressed.reset();
      auto window = client->window_of(surface);
      if (!window) return;
      client->mouse_focused_window = window;
      // enter_token is set when a window gains the keyboard. The pointer entering a window, or
      // moving over the focused one, clears it, so it survives only until the first sign of the
      // pointer after focus.
      client->enter_token = false;
      if (client->cursor_style) show_cursor_on_enter(client, pointer, serial, window);
      set_window_hovered(window, true);
    },
    // leave
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
      auto client = client_from(data);
      auto window = client->mouse_focused_window.lock();
      if (!window) return;
      // The event is built before the fields are cleared, so it carries the last position and
      // button, while handlers run with the client already showing no window under the pointer.
      MouseExitEvent event{client->mouse_location.value_or(Point<float>{0, 0}), client->button_pressed, client->modifiers};
      client->mouse_focused_window.reset();
      client->mouse_location.reset();
      client->button_pressed.reset();
      deliver_input(window, event);
      set_window_hovered(window, false);
    },
    // motion
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto client = client_from(data);
      auto window = client->mouse_focused_window.lock();
      if (!window) return;
      client->mouse_location = fixed_point(x, y);
      if (client->keyboard_focused_window.lock() == window) client->enter_token = false;
      deliver_input(window, MouseMoveEvent{*client->mouse_location, client->button_pressed, client->modifiers});
    },
    // button
    [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t code, std::uint32_t state) {
      auto client = client_from(data);
      if (state > 1) return;
      // Both serials are stored before the button and window are checked, so a press of an
      // unmapped button still updates them.
      client->serials.pointer_button = serial;
      client->serials.latest_press = serial;
      auto button = mouse_button_from_code(code);
      auto window = client->mouse_focused_window.lock();
      if (!button || !window) return;
      Point<float> position = client->mouse_location.value_or(Point<float>{0, 0});
      if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
        end_composition_on_press(client);
        std::uint32_t count = register_click(client->click, *button, position, std::chrono::steady_clock::now());
        client->button_pressed = *button;
        // Still set only if the keyboard focus arrived with no pointer movement in between, as
        // when this very click activated the window. Taking the token makes the next press an
        // ordinary one.
        bool first_mouse = std::exchange(client->enter_token, false);
        deliver_input(window, MouseDownEvent{*button, position, client->modifiers, count, first_mouse});
      } else {
        client->button_pressed.reset();
        // The release takes its count from the click record that register_click updated on the
        // press, so both ends of a click can be matched.
        deliver_input(window, MouseUpEvent{*button, position, client->modifiers, client->click.count});
      }
    },
    // axis
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
      auto client = client_from(data);
      // Axis events only gather in scroll; the frame event, which closes a group, turns them into
      // one ScrollWheelEvent.
      client->scroll.axis(axis, wl_fixed_to_double(value), client->modifiers.shift);
    },
    // frame
    [](void* data, wl_pointer*) {
      auto client = client_from(data);
      // Taken before the window is checked, so a group that ends with no window under the pointer
      // is read and dropped.
      auto delta = client->scroll.frame();
      auto window = client->mouse_focused_window.lock();
      if (!delta || !window) return;
      deliver_input(window, ScrollWheelEvent{client->mouse_location.value_or(Point<float>{0, 0}), *delta,
                                             client->modifiers, TouchPhase::Moved});
    },
    // axis_source
    [](void* data, wl_pointer*, std::uint32_t source) { client_from(data)->scroll.set_source(source); },
    // axis_stop
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    // axis_discrete
    [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t steps) {
      auto client = client_from(data);
      client->scroll.axis_discrete(axis, steps, client->modifiers.shift);
    },
    // axis_value120
    [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t value120) {
      auto client = client_from(data);
      client->scroll.axis_value120(axis, value120, client->modifiers.shift);
    },
};

// ---- keyboard ------------------------------------------------------------------------------

void refresh_keyboard_layout(const std::shared_ptr<WaylandClientState>& client) {
  // Takes the name of the first layout in effect. Without a keymap, an active layout or a name for
  // it, the result is "unknown".
  std::string name = "unknown";
  if (client->keymap_state && client->keymap) {
    xkb_layout_index_t count = xkb_keymap_num_layouts(client->keymap);
    for (xkb_layout_index_t i = 0; i < count; ++i) {
      if (xkb_state_layout_index_is_active(client->keymap_state, i, XKB_STATE_LAYOUT_EFFECTIVE) > 0) {
        const char* layout = xkb_keymap_layout_get_name(client->keymap, i);
        name = layout ? layout : "unknown";
        break;
      }
    }
  }
  // The callback runs only on a real change of name, so a keymap sent again with the same layout
  // goes unnoticed.
  if (name == client->keyboard_layout_name) return;
  client->keyboard_layout_name = name;
  linux_platform::call_stored(client->common->layout_change);
}

void compose_from_locale(WaylandClientState& client) {
  // The old state is released and nulled before its successor is made. If none can be made, on_key
  // finds null and passes keys on uncomposed.
  if (client.compose_state) xkb_compose_state_unref(std::exchange(client.compose_state, nullptr));
  client.compose_state =
      x11_input::compose_state_from_locale(client.xkb, x11_input::compose_locales(std::getenv("LC_CTYPE")));
}

// Owns fd and closes it on each path, including the early returns. The client's keymap is replaced
// only after the new one has compiled.
void on_keymap(const std::shared_ptr<WaylandClientState>& client, std::uint32_t format, int fd, std::uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    ::close(fd);
    return;
  }
  if (auto checked = check_keymap_size(size); !checked) {
    ::close(fd);
    log_error_at("Wayland: " + checked.error().describe());
    return;
  }
  // The protocol requires a private mapping from wl_seat version 7 on. The mapping stays valid
  // after the descriptor is closed.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    log_error_at(fmt::format("Wayland: the keymap could not be mapped: {}", std::strerror(errno)));
    return;
  }
  if (!client->xkb) client->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The text ends with its terminating zero, which the compiler is not given.
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(client->xkb, static_cast<const char*>(mapped), size - 1,
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(mapped, size);
  if (!keymap) {
    log_error_at("Wayland: the compositor's keymap could not be compiled; the previous one stays");
    return;
  }
  // State, compose state and layout name all follow from the keymap, so they are renewed together
  // here.
  if (client->keymap_state) xkb_state_unref(client->keymap_state);
  if (client->keymap) xkb_keymap_unref(client->keymap);
  client->keymap = keymap;
  client->keymap_state = xkb_state_new(keymap);
  compose_from_locale(*client);
  refresh_keyboard_layout(client);
}

// Timer callback for a held key: delivers one repeat and returns the time of the next, or nothing
// to end the timer. The weak pointer keeps a running timer from holding the client alive.
std::optional<Instant> repeat_key(const std::weak_ptr<WaylandClientState>& weak, std::uint64_t id, std::int32_t rate,
                                  const KeyDownEvent& event) {
  auto client = weak.lock();
  if (!client) return std::nullopt;
  auto window = client->keyboard_focused_window.lock();
  auto interval = repeat_interval(rate);
  // Each press and each loss of focus raises current_id, so an older timer finds a different id
  // and stops. Releasing the key clears keycode, which stops the timer whose id still matches.
  if (id != client->key_repeat.current_id || !client->key_repeat.keycode || !window || !interval) return std::nullopt;
  deliver_input(window, event);
  // Counted from after delivery, so a slow handler spaces the repeats out instead of letting them
  // pile up.
  return std::chrono::steady_clock::now() + *interval;
}

// Turns one key event into a KeyDownEvent or KeyUpEvent for the focused window. Presses pass
// through the compose state first and start a repeat timer.
void on_key(const std::shared_ptr<WaylandClientState>& client, std::uint32_t serial, std::uint32_t key, std::uint32_t state) {
  if (state > 2) return;
  client->serials.key_press = serial;
  client->serials.latest_press = serial;
  auto window = client->keyboard_focused_window.lock();
  if (!window || !client->keymap_state) return;
  // XKB keycodes are the evdev codes plus 8: evdev 30 is looked up as 38.
  std::uint32_t code = key + 8;
  xkb_keysym_t keysym = xkb_state_key_get_one_sym(client->keymap_state, code);
  auto keypad = static_cast<std::uint8_t>(x11_input::keypad_key_of(client->keymap, code));
  if (state == 2) return;  // repeats are generated here
  // Modifiers reach the window through the modifiers event instead. Leaving here also keeps them
  // from disturbing a compose sequence or ending the repeat of a held key.
  if (x11_input::is_modifier_keysym(keysym)) return;
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) {
    Keystroke keystroke = x11_input::keystroke_from_key_code(client->keymap_state, client->modifiers, code);
    if (xkb_compose_state* compose = client->compose_state) {
      xkb_compose_state_feed(compose, keysym);
      char text[64];
      switch (xkb_compose_state_get_status(compose)) {
        case XKB_COMPOSE_NOTHING: break;
        // The sequence is unfinished: the key loses its character so it inserts nothing, and the
        // text so far is shown as preedit. If the compose state has no text yet, the dead key's
        // own is used.
        case XKB_COMPOSE_COMPOSING: {
          keystroke.key_char.reset();
          int length = xkb_compose_state_get_utf8(compose, text, sizeof text);
          std::string pending = length > 0 ? std::string(text, static_cast<std::size_t>(length))
                                           : x11_input::dead_key_text(keysym);
          client->pre_edit_text = pending.empty() ? std::nullopt : std::optional<std::string>(pending);
          apply_ime_edit(window, ImeEditKind::Preedit, pending);
          break;
        }
        // The finished text becomes the character of this last key. A dead acute followed by e
        // arrives as one press with key "eacute" and character "é".
        case XKB_COMPOSE_COMPOSED: {
          client->pre_edit_text.reset();
          int length = xkb_compose_state_get_utf8(compose, text, sizeof text);
          if (length > 0) keystroke.key_char = std::string(text, static_cast<std::size_t>(length));
          xkb_keysym_t one = xkb_compose_state_get_one_sym(compose);
          if (one != XKB_KEY_NoSymbol) {
            char name[64];
            if (xkb_keysym_get_name(one, name, sizeof name) > 0) keystroke.key = name;
          }
          break;
        }
        // The key does not continue the sequence. The text pending until now is committed first,
        // and any new dead key text is shown after it, so the two keep the order in which they
        // were typed.
        case XKB_COMPOSE_CANCELLED: {
          auto old = std::exchange(client->pre_edit_text, std::nullopt);
          std::string fresh = x11_input::dead_key_text(keysym);
          if (!fresh.empty()) client->pre_edit_text = fresh;
          if (old) apply_ime_edit(window, ImeEditKind::Commit, *old);
          if (!fresh.empty()) apply_ime_edit(window, ImeEditKind::Preedit, fresh);
          // The cancelling key was used up in ending the old sequence; feeding it again lets it
          // begin a new one.
          xkb_compose_state_feed(compose, keysym);
          break;
        }
      }
    }
    KeyDownEvent down{keystroke, false, keypad};
    // A new id retires the timer of the key pressed before, so only the latest press repeats.
    std::uint64_t id = ++client->key_repeat.current_id;
    client->key_repeat.keycode = code;
    if (client->loop_handle) {
      // The repeat carries the keystroke as composed above, so holding the last key of a sequence
      // repeats its result. Rate and delay are those at the press; a later change applies from the
      // next one.
      KeyDownEvent held{keystroke, true, keypad};
      std::weak_ptr<WaylandClientState> weak = client;
      std::int32_t rate = client->key_repeat.characters_per_second;
      auto added = client->loop_handle->add_timer(std::chrono::steady_clock::now() + client->key_repeat.delay,
                                                  [weak, id, rate, held](Instant) { return repeat_key(weak, id, rate, held); });
      if (!added) log_error_at(added.error().describe());
    }
    deliver_input(window, down);
  } else {
    Keystroke keystroke = x11_input::keystroke_from_key_code(client->keymap_state, client->modifiers, code);
    // Only the repeating key's release stops the repeat: with a held and then b pressed, letting
    // go of a leaves b repeating.
    if (client->key_repeat.keycode == code) client->key_repeat.keycode.reset();
    deliver_input(window, KeyUpEvent{keystroke});
  }
}

// The entries follow the protocol's order: keymap, enter, leave, key, modifiers, repeat info.
const wl_keyboard_listener kKeyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
      on_keymap(client_from(data), format, fd, size);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
      auto client = client_from(data);
      auto window = client->window_of(surface);
      client->keyboard_focused_window = window;
      // Tells the next mouse press that the window has only just gained the keyboard; the pointer
      // handlers clear it.
      client->enter_token = true;
      if (window) set_window_active(window, true);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
      auto client = client_from(data);
      auto window = client->window_of(surface);
      client->keyboard_focused_window.reset();
      client->enter_token = false;
      // Ends a running repeat, since the release of the held key will not be reported to this
      // client after the focus has gone.
      ++client->key_repeat.current_id;
      if (!window) return;
      if (client->compose_state) xkb_compose_state_reset(client->compose_state);
      // Unfinished compose text is discarded on losing focus, not committed as it is on a mouse
      // press.
      client->pre_edit_text.reset();
      apply_ime_edit(window, ImeEditKind::ClearPreedit);
      set_window_active(window, false);
    },
    [](void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t key, std::uint32_t state) {
      on_key(client_from(data), serial, key, state);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
       std::uint32_t group) {
      auto client = client_from(data);
      if (!client->keymap_state) return;
      auto window = client->keyboard_focused_window.lock();
      // Read before the update, which overwrites it, so that the comparison below can tell whether
      // the layout has changed.
      xkb_layout_index_t before = xkb_state_serialize_layout(client->keymap_state, XKB_STATE_LAYOUT_EFFECTIVE);
      xkb_state_update_mask(client->keymap_state, depressed, latched, locked, 0, 0, group);
      client->modifiers = x11_input::modifiers_from_xkb_state(client->keymap_state);
      client->capslock = x11_input::caps_lock_from_xkb_state(client->keymap_state);
      // Sent after the client's own fields are updated, so a handler that reads them sees the same
      // modifiers as the event.
      if (window) deliver_input(window, ModifiersChangedEvent{client->modifiers, client->capslock});
      if (group != before) refresh_keyboard_layout(client);
    },
    [](void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
      auto client = client_from(data);
      client->key_repeat.characters_per_second = rate;
      client->key_repeat.delay = std::chrono::milliseconds(std::max(0, delay));
    },
};

// ---- text input ----------------------------------------------------------------------------

Bounds<std::int32_t> ime_rectangle(Bounds<float> b) {
  // The protocol takes whole numbers, so fractions of a logical pixel are lost in the rectangle.
  return Bounds<std::int32_t>{{saturating_i32(b.origin.x), saturating_i32(b.origin.y)},
                              {saturating_i32(b.size.width), saturating_i32(b.size.height)}};
}

// In the protocol's order: enter, leave, preedit, commit, delete surrounding text, done. Committed
// text is applied as it arrives and preedit waits for done, so the window gets the commit before
// the new preedit.
const zwp_text_input_v3_listener kTextInputListener = {
    [](void* data, zwp_text_input_v3*, wl_surface*) { enable_ime(client_from(data)); },
    [](void* data, zwp_text_input_v3*, wl_surface*) { disable_ime(client_from(data)); },
    [](void* data, zwp_text_input_v3*, const char* text, std::int32_t, std::int32_t) {
      auto client = client_from(data);
      client->composing = true;
      // Held until done. Null text leaves nothing here, which done treats as the end of the
      // preedit.
      client->ime_pre_edit = text ? std::optional<std::string>(text) : std::nullopt;
    },
    [](void* data, zwp_text_input_v3*, const char* text) {
      auto client = client_from(data);
      client->composing = false;
      auto window = client->keyboard_focused_window.lock();
      if (!window || !text) return;
      std::string committed(text);
      // One byte is one ASCII character and is delivered like a typed key, so "a" comes as a
      // KeyDownEvent, while "é", two bytes in UTF-8, is committed as text.
      if (committed.size() == 1) {
        deliver_input(window, KeyDownEvent{Keystroke{Modifiers{}, committed, committed}, false, 255});
      } else {
        apply_ime_edit(window, ImeEditKind::Commit, committed);
      }
    },
    [](void*, zwp_text_input_v3*, std::uint32_t, std::uint32_t) {},
    [](void* data, zwp_text_input_v3* text_input, std::uint32_t serial) {
      auto client = client_from(data);
      std::uint32_t previous = client->serials.input_method.value_or(0);
      client->serials.input_method = serial;
      auto window = client->keyboard_focused_window.lock();
      if (!window) return;
      // Taking the text out means that a later done with no preedit before it clears the window's
      // preedit, as the protocol intends.
      auto text = std::exchange(client->ime_pre_edit, std::nullopt);
      if (text) {
        apply_ime_edit(window, ImeEditKind::Preedit, *text);
        if (auto area = ime_area(window)) {
          auto r = ime_rectangle(*area);
          zwp_text_input_v3_set_cursor_rectangle(text_input, r.origin.x, r.origin.y, r.size.width, r.size.height);
          // The serial counts the commits the compositor has seen, so a commit here makes the next
          // done carry a new one. Committing only on a repeated serial keeps the two sides from
          // answering each other endlessly.
          if (previous == serial) zwp_text_input_v3_commit(text_input);
        }
      } else {
        client->composing = false;
        apply_ime_edit(window, ImeEditKind::ClearPreedit);
      }
    },
};

const wl_seat_listener kSeatListener = {
    .capabilities = [](void* data, wl_seat* seat,
                       std::uint32_t capabilities) { on_seat_event(*client_from(data), seat, capabilities); },
    .name = [](void*, wl_seat*, const char*) {},
};

}  // namespace

// The seat's capabilities: a keyboard (with its text input) and a pointer (with its shape
// device) replace the ones held before; undefined capability bits ignore the event.
void on_seat_event(WaylandClientState& client, wl_seat* seat, std::uint32_t capabilities) {
  if (capabilities > 7) return;
  if (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) {
    wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
    // The listeners are handed the address of client.self, so the client must stay at that address
    // for as long as these objects can deliver events.
    wl_keyboard_add_listener(keyboard, &kKeyboardListener, &client.self);
    if (client.text_input) zwp_text_input_v3_destroy(std::exchange(client.text_input, nullptr));
    // Without the manager text_input stays null, and the input method functions below do nothing
    // with it.
    if (client.globals.text_input_manager) {
      client.text_input = zwp_text_input_manager_v3_get_text_input(client.globals.text_input_manager, seat);
      zwp_text_input_v3_add_listener(client.text_input, &kTextInputListener, &client.self);
    }
    if (client.keyboard) wl_keyboard_release(client.keyboard);
    client.keyboard = keyboard;
  }
  if (capabilities & WL_SEAT_CAPABILITY_POINTER) {
    wl_pointer* pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(pointer, &kPointerListener, &client.self);
    // The shape device belongs to the old pointer, so it is destroyed before that pointer is
    // released.
    if (client.cursor_shape_device) wp_cursor_shape_device_v1_destroy(std::exchange(client.cursor_shape_device, nullptr));
    if (client.globals.cursor_shape_manager)
      client.cursor_shape_device = wp_cursor_shape_manager_v1_get_pointer(client.globals.cursor_shape_manager, pointer);
    if (client.pointer) wl_pointer_release(client.pointer);
    client.pointer = pointer;
  }
}

void install_seat_listener(WaylandClientState& client, wl_seat* seat) { wl_seat_add_listener(seat, &kSeatListener, &client.self); }

// Each pointer is nulled as its reference is dropped, so a second call does nothing. Until
// on_keymap builds the context, keymap and states anew, key and modifier events stop at the null
// keymap_state.
void clear_keyboard_state(WaylandClientState& client) {
  if (client.compose_state) xkb_compose_state_unref(std::exchange(client.compose_state, nullptr));
  if (client.keymap_state) xkb_state_unref(std::exchange(client.keymap_state, nullptr));
  if (client.keymap) xkb_keymap_unref(std::exchange(client.keymap, nullptr));
  if (client.xkb) xkb_context_unref(std::exchange(client.xkb, nullptr));
}

void enable_ime(const std::shared_ptr<WaylandClientState>& client) {
  // The object is taken out of the client while ime_area queries the window, so a call to
  // update_ime_position or disable_ime from within that query finds none and sends nothing. It is
  // put back at the end.
  zwp_text_input_v3* text_input = std::exchange(client->text_input, nullptr);
  if (!text_input) return;
  // Enabling resets the state the compositor holds for this text input, so content type and caret
  // rectangle have to be sent again before the commit.
  zwp_text_input_v3_enable(text_input);
  zwp_text_input_v3_set_content_type(text_input, 0, 0);
  if (auto window = client->keyboard_focused_window.lock()) {
    if (auto area = ime_area(window)) {
      auto r = ime_rectangle(*area);
      zwp_text_input_v3_set_cursor_rectangle(text_input, r.origin.x, r.origin.y, r.size.width, r.size.height);
    }
  }
  zwp_text_input_v3_commit(text_input);
  client->text_input = text_input;
}

void disable_ime(const std::shared_ptr<WaylandClientState>& client) {
  // Cleared even without a text input, so that no composition is left marked as running. The
  // object itself is kept for the next enable_ime.
  client->composing = false;
  if (!client->text_input) return;
  zwp_text_input_v3_disable(client->text_input);
  zwp_text_input_v3_commit(client->text_input);
}

void update_ime_position(const std::shared_ptr<WaylandClientState>& client, Bounds<float> caret) {
  // During a composition the done handler sends the rectangle, and a pending compose sequence also
  // holds the position still.
  if (client->composing || !client->text_input || client->pre_edit_text) return;
  auto r = ime_rectangle(caret);
  zwp_text_input_v3_set_cursor_rectangle(client->text_input, r.origin.x, r.origin.y, r.size.width, r.size.height);
  zwp_text_input_v3_commit(client->text_input);
}

}  // namespace glaze::wayland
