#pragma once
// The keycode an X server maps a keysym to, for the typed keys of tests and benchmarks.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace halvo::testing {

inline std::optional<std::uint8_t> keycode_for(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto* reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (!reply) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  std::optional<std::uint8_t> found;
  for (int k = 0; k < count && !found; ++k)
    for (int s = 0; s < reply->keysyms_per_keycode; ++s)
      if (syms[k * reply->keysyms_per_keycode + s] == keysym) {
        found = static_cast<std::uint8_t>(first + k);
        break;
      }
  std::free(reply);
  return found;
}

}  // namespace halvo::testing
