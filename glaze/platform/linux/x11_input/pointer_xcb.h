#pragma once
// The xcb side of XInput 2 pointer input: selecting the events, querying the pointer devices
// and decoding the events for `PointerInput`. The X11 client calls these with its main
// connection.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/linux/x11_input/pointer.h"

namespace glaze::x11_input {

inline constexpr const char* kQueryDevicesFailed = "Failed to query XInput devices";

// Asks for XInput 2.1 (major version 2 required); answers the extension's major opcode.
halvo::Result<std::uint8_t> init_xinput(xcb_connection_t* c);

// Button, motion, enter and leave of the master pointers on `window`; hierarchy and device
// changes of every device on `root`.
void select_pointer_events(xcb_connection_t* c, xcb_window_t window, xcb_window_t root);

// The slave pointers and their scroll classes; none (logged) when the query failed.
std::optional<std::vector<PointerDeviceInfo>> query_pointer_devices(xcb_connection_t* c);

// Hands one event to the pointer state when it is an XInput 2 pointer event; true when it was.
bool dispatch_pointer_event(PointerInput& pointer, xcb_connection_t* c, std::uint8_t xinput_opcode,
                            const xcb_generic_event_t* event);

}  // namespace glaze::x11_input
