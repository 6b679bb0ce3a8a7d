#include "glaze/platform/linux/x11/event_batch.h"

#include <utility>

namespace glaze::x11 {

namespace {

// The XKB event kinds of a keymap change (xcb/xkb.h cannot be included from C++).
constexpr std::uint8_t kXkbNewKeyboardNotify = 0;
constexpr std::uint8_t kXkbMapNotify = 1;

bool is_keymap_change(const xcb_generic_event_t* event, std::uint8_t xkb_base) {
  if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY)
    return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD;
  if (xkb_base == 0 || (event->response_type & 0x7f) != xkb_base) return false;
  std::uint8_t kind = event->pad0;  // the XKB event kind sits in the second byte
  return kind == kXkbMapNotify || kind == kXkbNewKeyboardNotify;
}

// A window's configure notify is superseded by a later one of the same batch, for the same
// receiver: the last holds the geometry, and each one handled costs the renderer a new size.
void drop_superseded_configures(std::vector<EventPtr>& events) {
  std::set<std::pair<xcb_window_t, xcb_window_t>> seen;
  bool dropped = false;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (((*it)->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(it->get());
    if (!seen.insert({configure->event, configure->window}).second) {
      it->reset();
      dropped = true;
    }
  }
  if (dropped) std::erase_if(events, [](const EventPtr& event) { return !event; });
}

}  // namespace

CoalescedBatch coalesce_events(std::vector<EventPtr> batch, std::uint8_t xkb_base) {
  CoalescedBatch out;
  EventPtr held_release;
  EventPtr held_keymap;
  auto flush_release = [&] {
    if (held_release) out.events.push_back(std::move(held_release));
  };
  auto flush_keymap_after_release = [&] {
    if (!held_keymap) return;
    flush_release();
    out.events.push_back(std::move(held_keymap));
  };
  for (EventPtr& event : batch) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      out.exposed.insert(reinterpret_cast<xcb_expose_event_t*>(event.get())->window);
      continue;
    }
    if (type == XCB_KEY_RELEASE) {
      flush_keymap_after_release();
      // An earlier release still held is delivered, never replaced: its key-up must not be lost.
      flush_release();
      held_release = std::move(event);
      continue;
    }
    if (type == XCB_KEY_PRESS) {
      flush_keymap_after_release();
      if (held_release) {
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(held_release.get());
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        std::uint32_t gap = press->time >= release->time ? press->time - release->time : 0;
        if (release->detail == press->detail && gap < kAutoRepeatWindowMs)
          held_release.reset();
        else
          flush_release();
      }
      out.events.push_back(std::move(event));
      continue;
    }
    if (is_keymap_change(event.get(), xkb_base)) {
      flush_release();
      held_keymap = std::move(event);
      continue;
    }
    flush_release();
    out.events.push_back(std::move(event));
  }
  flush_release();
  if (held_keymap) out.events.push_back(std::move(held_keymap));
  drop_superseded_configures(out.events);
  return out;
}

}  // namespace glaze::x11
