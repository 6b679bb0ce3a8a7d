// Coalescing one drained batch: auto-repeat pairs, held keymap changes, merged exposes, and no
// key-up lost when two releases arrive together.

#include "glaze/platform/linux/x11/event_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace glaze::x11 {
namespace {
namespace event_batch_test {

// Checks what coalesce_events makes of hand-built X events, with no X server involved. make()
// allocates the events, run() passes them on as one batch, and describe() turns the survivors into
// a short string in delivery order, so one comparison covers both what was dropped and what was
// moved. Merged exposes come back separately, in the batch's exposed set. A real server assigns
// the XKB event code at run time, so here the same constant has to be used when building,
// coalescing and describing.
constexpr std::uint8_t kXkbBase = 85;

// 32 bytes is the size of a core X event on the wire, and calloc leaves at zero whatever a test
// does not set. detail is the key code for key events and the kind for XKB ones; window counts for
// exposes alone.
EventPtr make(std::uint8_t type, std::uint8_t detail = 0, std::uint32_t time = 0, std::uint32_t window = 0) {
  auto* event = static_cast<xcb_generic_event_t*>(std::calloc(1, 32));
  event->response_type = type;
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    // xcb gives presses and releases the same struct layout, so one cast serves both.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    key->detail = detail;
    key->time = time;
  } else if (type == XCB_EXPOSE) {
    reinterpret_cast<xcb_expose_event_t*>(event)->window = window;
  } else if (type == kXkbBase) {
    event->pad0 = detail;  // XKB kind: 0 new keyboard, 1 map, 2 state
  }
  return EventPtr(event);
}

// Keymap changes carry their sequence number in the text, because two of the same kind could not
// be told apart otherwise. Any kind but 1 prints as 0.
std::string describe(const CoalescedBatch& batch) {
  std::string out;
  for (const auto& event : batch.events) {
    // The top bit marks an event sent by another client with SendEvent; it must go before the type
    // is compared.
    std::uint8_t type = event->response_type & 0x7f;
    if (!out.empty()) out += " ";
    if (type == XCB_KEY_PRESS)
      out += "press" + std::to_string(reinterpret_cast<xcb_key_press_event_t*>(event.get())->detail);
    else if (type == XCB_KEY_RELEASE)
      out += "release" + std::to_string(reinterpret_cast<xcb_key_release_event_t*>(event.get())->detail);
    else if (type == kXkbBase)
      out += "keymap" + std::to_string(event->pad0 == 1 ? 1 : 0) + "@" + std::to_string(event->sequence);
    else if (type == XCB_MAPPING_NOTIFY)
      out += "mapping" + std::to_string(reinterpret_cast<xcb_mapping_notify_event_t*>(event.get())->request);
    else if (type == XCB_MOTION_NOTIFY)
      out += "motion";
    else if (type == XCB_CONFIGURE_NOTIFY)
      out += "configure";
    else
      out += "other";
  }
  return out;
}

CoalescedBatch run(std::vector<EventPtr> events) { return coalesce_events(std::move(events), kXkbBase); }

TEST(X11BackendEventBatch, AutoRepeatPairIsDroppedOnlyWithinTheWindow) {
  std::vector<EventPtr> quick;
  quick.push_back(make(XCB_KEY_RELEASE, 38, 1000));
  quick.push_back(make(XCB_KEY_PRESS, 38, 1020));
  // 1020 - 1000 = 20 ms still counts as auto-repeat, so the release goes and the press stays. One
  // millisecond more, below, keeps both.
  EXPECT_EQ(describe(run(std::move(quick))), "press38");
  std::vector<EventPtr> slow;
  slow.push_back(make(XCB_KEY_RELEASE, 38, 1000));
  slow.push_back(make(XCB_KEY_PRESS, 38, 1021));
  EXPECT_EQ(describe(run(std::move(slow))), "release38 press38");
  std::vector<EventPtr> other_key;
  other_key.push_back(make(XCB_KEY_RELEASE, 38, 1000));
  other_key.push_back(make(XCB_KEY_PRESS, 39, 1005));
  // Only 5 ms apart, but the key codes differ, so this is no repeat and both events stay.
  EXPECT_EQ(describe(run(std::move(other_key))), "release38 press39");
}

// A release may have to wait for the next event to show whether it starts a repeat. If a second
// release overwrote the waiting one, key 38 would stay down for the application.
TEST(X11BackendEventBatch, SecondReleaseKeepsTheFirst) {
  std::vector<EventPtr> events;
  events.push_back(make(XCB_KEY_RELEASE, 38, 1000));
  events.push_back(make(XCB_KEY_RELEASE, 40, 1001));
  EXPECT_EQ(describe(run(std::move(events))), "release38 release40");
}

TEST(X11BackendEventBatch, LastKeymapChangeWinsAndWaitsForEarlierKeys) {
  std::vector<EventPtr> events;
  auto first = make(kXkbBase, 1);
  first->sequence = 1;
  auto second = make(kXkbBase, 0);
  second->sequence = 2;
  events.push_back(make(XCB_MOTION_NOTIFY));
  events.push_back(std::move(first));
  events.push_back(make(XCB_CONFIGURE_NOTIFY));
  events.push_back(std::move(second));
  events.push_back(make(XCB_MOTION_NOTIFY));
  // The change with sequence 2 replaces the one with sequence 1, and with no key in the batch it
  // ends up behind the events that followed it.
  EXPECT_EQ(describe(run(std::move(events))), "motion configure motion keymap0@2");

  std::vector<EventPtr> with_key;
  auto change = make(kXkbBase, 1);
  change->sequence = 3;
  with_key.push_back(std::move(change));
  with_key.push_back(make(XCB_KEY_PRESS, 50, 10));
  with_key.push_back(make(XCB_MOTION_NOTIFY));
  // A key press must be read with the new keymap, so the held change comes out right before it and
  // not at the end.
  EXPECT_EQ(describe(run(std::move(with_key))), "keymap1@3 press50 motion");

  // The core notice of a keyboard mapping change is one too (an input tool binding a spare key):
  // held like the XKB one and replaced by a later change; a pointer mapping stays in place.
  const auto mapping = [](std::uint8_t request) {
    auto event = make(XCB_MAPPING_NOTIFY);
    reinterpret_cast<xcb_mapping_notify_event_t*>(event.get())->request = request;
    return event;
  };
  std::vector<EventPtr> core;
  core.push_back(mapping(XCB_MAPPING_KEYBOARD));
  core.push_back(make(XCB_MOTION_NOTIFY));
  core.push_back(mapping(XCB_MAPPING_POINTER));
  core.push_back(make(XCB_KEY_PRESS, 8, 20));
  core.push_back(mapping(XCB_MAPPING_KEYBOARD));
  auto xkb = make(kXkbBase, 1);
  xkb->sequence = 4;
  core.push_back(std::move(xkb));
  core.push_back(make(XCB_KEY_PRESS, 40, 30));
  // The first keyboard notice is held past the motion and the pointer mapping and comes out before
  // press 8. The second is held in turn, then replaced by the XKB change with sequence 4, which
  // comes out before press 40.
  EXPECT_EQ(describe(run(std::move(core))),
            "motion mapping" + std::to_string(XCB_MAPPING_POINTER) + " mapping" + std::to_string(XCB_MAPPING_KEYBOARD) +
                " press8 keymap1@4 press40");
}

TEST(X11BackendEventBatch, ExposesMergeIntoOneFlagPerWindow) {
  std::vector<EventPtr> events;
  events.push_back(make(XCB_EXPOSE, 0, 0, 7));
  events.push_back(make(XCB_MOTION_NOTIFY));
  events.push_back(make(XCB_EXPOSE, 0, 0, 7));
  events.push_back(make(XCB_EXPOSE, 0, 0, 9));
  events.push_back(make(XCB_MOTION_NOTIFY));
  auto batch = run(std::move(events));
  EXPECT_EQ(describe(batch), "motion motion");
  // Three exposes leave two entries, since window 7 was exposed twice, and none of them remains
  // among the events.
  EXPECT_EQ(batch.exposed, (std::set<xcb_window_t>{7, 9}));
}

TEST(X11BackendEventBatch, OnlyTheLastConfigureOfAWindowIsKept) {
  auto configure = [](std::uint32_t window, std::uint16_t width) {
    auto event = make(XCB_CONFIGURE_NOTIFY);
    auto* notify = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
    // Both window fields get the same value, so the result does not depend on which of them the
    // coalescer compares.
    notify->event = notify->window = window;
    notify->width = width;
    return event;
  };
  std::vector<EventPtr> events;
  events.push_back(configure(7, 100));
  events.push_back(make(XCB_MOTION_NOTIFY));
  events.push_back(configure(9, 300));
  events.push_back(configure(7, 200));
  auto batch = run(std::move(events));
  // This has to be an ASSERT: the loop below casts everything after the first event to a configure
  // event.
  ASSERT_EQ(describe(batch), "motion configure configure");
  std::vector<std::pair<std::uint32_t, std::uint16_t>> kept;
  for (std::size_t i = 1; i < batch.events.size(); ++i) {
    const auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(batch.events[i].get());
    kept.emplace_back(notify->window, notify->width);
  }
  // The width 100 of window 7 is gone, and its later width 200 keeps its own place behind window
  // 9.
  EXPECT_EQ(kept, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{9, 300}, {7, 200}}));
}

}  // namespace event_batch_test
}  // namespace
}  // namespace glaze::x11
