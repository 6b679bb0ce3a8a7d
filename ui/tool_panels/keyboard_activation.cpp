/*
 * Stateless lookups from a key name to a KeyRoute, one per panel; they only name the route, and
 * carrying it out is left to the caller.
 */
#include "ui/tool_panels/keyboard_activation.h"

namespace halvo::tool_panels {

KeyRoute device_control_key(std::string_view key) {
  return key == "enter" || key == "space" ? KeyRoute::Activate : KeyRoute::PassThrough;
}

KeyRoute system_panel_key(std::string_view key) { return key == "escape" ? KeyRoute::Back : KeyRoute::PassThrough; }

KeyRoute account_libraries_key(std::string_view key, bool shift) {
  // Shift matters for Tab alone.
  if (key == "tab") return shift ? KeyRoute::FocusPrevious : KeyRoute::FocusNext;
  if (key == "escape") return KeyRoute::Back;
  return KeyRoute::PassThrough;
}

}  // namespace halvo::tool_panels
