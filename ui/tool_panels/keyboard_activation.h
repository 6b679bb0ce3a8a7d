#pragma once
// The keys that act on the Devices panel's controls, routed to the handler a click calls, and the
// panel-wide keys of the System and Account libraries panels: a key that acted stops there, any
// other key passes on to the views around the panel. Key names are the lowercase names of the
// key dispatch. (An Account libraries control's own Enter, Return and Space are its button's.)

#include <string_view>

namespace halvo::tool_panels {

inline constexpr std::string_view kSystemBackAction = "back";

enum class KeyRoute {
  PassThrough,  // not this panel's key
  Activate,     // the control's handler, with the control's element id
  Back,         // System: the "back" action; Account libraries: one step back
  FocusNext,
  FocusPrevious,
};

// A key on a Devices control: Enter and Space act.
KeyRoute device_control_key(std::string_view key);
// Anywhere in the System panel: Escape is "back", whatever control has focus.
KeyRoute system_panel_key(std::string_view key);
// Anywhere in the Account libraries panel: Tab moves focus (backwards with Shift), Escape steps
// back.
KeyRoute account_libraries_key(std::string_view key, bool shift);

}  // namespace halvo::tool_panels
