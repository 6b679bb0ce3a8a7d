#pragma once
// Plugs the X11 input pieces (clipboard, XKB keyboard, XInput 2 pointer, XDND drops, the X
// input method) and the desktop services into a freshly set-up X11 client's hooks.

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/result.h"

namespace glaze::x11 {

struct ClientState;

// Runs once the client's connection, atoms and scale are in; the state keeps what it creates.
halvo::Status wire_input_and_services(const std::shared_ptr<ClientState>& client);

// The parent of a file chooser prompt: the window of this client that has keyboard focus, none
// when no window has it or the focused one is no longer known (it closed meanwhile).
std::optional<std::uint32_t> window_identifier(const ClientState& client);

// Where the exchange with the input method stands; kept for the tests, which wait on it.
struct InputMethodStatus {
  bool connected = false;
  bool has_context = false;
  bool composing = false;
};
InputMethodStatus input_method_status(const ClientState& client);

}  // namespace glaze::x11
