#pragma once
// The xcb side of keyboard input: selecting the XKB state and keymap notifications and handing
// core key events and XKB notifications to `KeyboardInput`.

#include <xcb/xcb.h>

#include <cstdint>

#include "foundation/result.h"
#include "glaze/platform/linux/x11_input/keyboard.h"

namespace glaze::x11_input {

// Asks for the XKB notifications of the core keyboard; answers the XKB extension's first event.
halvo::Result<std::uint8_t> select_keyboard_events(xcb_connection_t* c);

// Hands one event to the keyboard when it is a key event or an XKB notification; true when it
// was. A keymap change rebuilds the keymap from the server.
bool dispatch_keyboard_event(KeyboardInput& keyboard, std::uint8_t xkb_first_event, const xcb_generic_event_t* event);

}  // namespace glaze::x11_input
