#pragma once
// One drained batch of X events, coalesced: Expose events become one flag per window, a key
// release followed within 21 ms by a press of the same key (auto-repeat) is dropped, and
// keymap changes wait until the key events before them are out, the last one winning, and of a
// window's configure notifies only the last is kept.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace glaze::x11 {

struct FreeEvent {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using EventPtr = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

inline constexpr std::uint32_t kAutoRepeatWindowMs = 21;

struct CoalescedBatch {
  std::vector<EventPtr> events;
  std::set<xcb_window_t> exposed;
};

// `xkb_event_base` is the first event code of the XKEYBOARD extension (0 when absent).
CoalescedBatch coalesce_events(std::vector<EventPtr> batch, std::uint8_t xkb_event_base);

}  // namespace glaze::x11
