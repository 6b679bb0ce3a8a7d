#include "glaze/platform/linux/x11_input/keyboard_xcb.h"

// xcb/xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::x11_input {

halvo::Result<std::uint8_t> select_keyboard_events(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xkb_id);
  if (!extension || !extension->present) return halvo::fail("The X server has no XKEYBOARD extension");
  std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                         XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                            XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                            XCB_XKB_MAP_PART_KEY_BEHAVIORS | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  // Every detail of the selected events is wanted, so the per-event details stay empty.
  xcb_xkb_select_events_details_t details{};
  auto cookie = xcb_xkb_select_events_aux_checked(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, map_parts, map_parts,
                                                  &details);
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    free(error);
    return halvo::fail("Failed to select XKB events");
  }
  return extension->first_event;
}

bool dispatch_keyboard_event(KeyboardInput& keyboard, std::uint8_t xkb_first_event, const xcb_generic_event_t* event) {
  std::uint8_t type = event->response_type & ~0x80;
  if (type == XCB_KEY_PRESS) {
    auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    keyboard.key_press(key->event, key->detail, key->state);
    return true;
  }
  if (type == XCB_KEY_RELEASE) {
    auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
    keyboard.key_release(key->event, key->detail, key->state);
    return true;
  }
  // The core notice of a keymap change (an input tool binding a spare key code to a character
  // the keymap lacks, for one key): the keymap is read again before the next key.
  if (type == XCB_MAPPING_NOTIFY) {
    auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    if (mapping->request == XCB_MAPPING_KEYBOARD)
      if (auto rebuilt = keyboard.keymap_changed(); !rebuilt)
        log_error_at(fmt::format("X11: {}", rebuilt.error().describe()));
    return true;
  }
  if (type != xkb_first_event) return false;
  // Every XKB event shares this header; its second byte says which one it is.
  struct XkbHeader {
    std::uint8_t response_type;
    std::uint8_t xkb_type;
  };
  auto* header = reinterpret_cast<const XkbHeader*>(event);
  switch (header->xkb_type) {
    case XCB_XKB_STATE_NOTIFY: {
      auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
      keyboard.state_notify(state->baseMods, state->latchedMods, state->lockedMods, state->baseGroup,
                            state->latchedGroup, state->lockedGroup);
      return true;
    }
    case XCB_XKB_MAP_NOTIFY:
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      if (auto rebuilt = keyboard.keymap_changed(); !rebuilt)
        log_error_at(fmt::format("X11: {}", rebuilt.error().describe()));
      return true;
    default:
      return true;
  }
}

}  // namespace glaze::x11_input
