#pragma once
// Plugs the X11 input pieces (clipboard, XKB keyboard, XInput 2 pointer, XDND drops, the X
// input method) and the desktop services into a freshly set-up X11 client's hooks.

#include <memory>

#include "foundation/result.h"

namespace glaze::x11 {

struct ClientState;

// Runs once the client's connection, atoms and scale are in; the state keeps what it creates.
halvo::Status wire_input_and_services(const std::shared_ptr<ClientState>& client);

// Where the exchange with the input method stands; kept for the tests, which wait on it.
struct InputMethodStatus {
  bool connected = false;
  bool has_context = false;
  bool composing = false;
};
InputMethodStatus input_method_status(const ClientState& client);

}  // namespace glaze::x11
