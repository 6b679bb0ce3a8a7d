/*
 * Sets up XInput 2 on an xcb connection and decodes its events into the plain records that
 * `PointerInput` takes. `init_xinput` comes first, since the opcode it answers is what
 * `dispatch_pointer_event` uses to recognise its events. `select_pointer_events` then asks the
 * server for them, and `query_pointer_devices` lists the devices with their scroll classes. A
 * hierarchy event runs that query again from inside the dispatch, so handling one waits for a
 * round trip to the server.
 */
#include "glaze/platform/linux/x11_input/pointer_xcb.h"

#include <xcb/xinput.h>

#include <memory>

#include "glaze/platform/fatal.h"

namespace glaze::x11_input {

namespace {

// Scroll classes came with XInput 2.1, so a lower request would leave smooth scrolling out.
constexpr std::uint32_t kWantedMajor = 2;
constexpr std::uint32_t kWantedMinor = 1;

// Signed 16.16 fixed point: 98304 / 65536 is 1.5.
double from_fp1616(xcb_input_fp1616_t value) { return value / 65536.0; }
// The fraction counts in units of 2^-32: integral 1 with frac 2147483648 is 1.5.
double from_fp3232(xcb_input_fp3232_t value) { return value.integral + value.frac / 4294967296.0; }

PointerClock::time_point now() { return PointerClock::now(); }

// One template decodes both presses and releases. The time is the local steady clock at decoding,
// not the server's timestamp, so it can be compared with other `PointerClock` times.
template <typename Event>
PointerButtonEvent button_event(const Event* e) {
  PointerButtonEvent out;
  out.window = e->event;
  out.button = e->detail;
  out.flags = e->flags;
  out.x = from_fp1616(e->event_x);
  out.y = from_fp1616(e->event_y);
  out.modifier_mask = e->mods.effective;
  out.time = now();
  return out;
}

}  // namespace

halvo::Result<std::uint8_t> init_xinput(xcb_connection_t* c) {
  // xcb caches this reply and owns it, so it is not freed here.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) return halvo::fail("The X server has no XInput extension");
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, kWantedMajor, kWantedMinor), nullptr);
  if (!version) return halvo::fail("Failed to query the XInput version");
  // Takes the malloc'ed reply over, so the early return below frees it too.
  std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&free)> owned(version, free);
  // The server may answer with a lower minor version; only the major one is checked.
  if (version->major_version != kWantedMajor) return halvo::fail("XInput 2 is required");
  return extension->major_opcode;
}

void select_pointer_events(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  // The request expects each mask header to be followed directly by its mask words. The header's 1
  // is the number of words, so `mask` must stay right behind `head` and be a single 32-bit word.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } pointer{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE |
                XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE},
      devices{{XCB_INPUT_DEVICE_ALL, 1},
              XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED};
  // Both requests are unchecked and only queued: an error would arrive later as an event, and
  // nothing here flushes the connection.
  xcb_input_xi_select_events(c, window, 1, &pointer.head);
  xcb_input_xi_select_events(c, root, 1, &devices.head);
}

// Masters and keyboards are listed as well, with `slave_pointer` false;
// `PointerInput::set_devices` skips them.
std::optional<std::vector<PointerDeviceInfo>> query_pointer_devices(xcb_connection_t* c) {
  auto* reply = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  if (!reply) {
    log_error_at(kQueryDevicesFailed);
    return std::nullopt;
  }
  std::unique_ptr<xcb_input_xi_query_device_reply_t, decltype(&free)> owned(reply, free);
  std::vector<PointerDeviceInfo> devices;
  for (auto infos = xcb_input_xi_query_device_infos_iterator(reply); infos.rem; xcb_input_xi_device_info_next(&infos)) {
    PointerDeviceInfo device;
    device.id = infos.data->deviceid;
    device.slave_pointer = infos.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER;
    for (auto classes = xcb_input_xi_device_info_classes_iterator(infos.data); classes.rem;
         xcb_input_device_class_next(&classes)) {
      if (classes.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
      // The type check above makes this cast valid, as the class entries differ in layout and
      // share only their header.
      auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(classes.data);
      device.scroll_classes.push_back(ScrollClassInfo{scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL,
                                                      scroll->number, from_fp3232(scroll->increment)});
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

bool dispatch_pointer_event(PointerInput& pointer, xcb_connection_t* c, std::uint8_t xinput_opcode,
                            const xcb_generic_event_t* event) {
  // The top bit marks events sent by another client and is masked off before the comparison.
  if ((event->response_type & ~0x80) != XCB_GE_GENERIC) return false;
  auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
  // Other extensions send generic events too, and their event types overlap, so the opcode has to
  // match before the type means anything.
  if (generic->extension != xinput_opcode) return false;
  switch (generic->event_type) {
    case XCB_INPUT_BUTTON_PRESS:
      pointer.button_press(button_event(reinterpret_cast<const xcb_input_button_press_event_t*>(event)));
      return true;
    case XCB_INPUT_BUTTON_RELEASE:
      pointer.button_release(button_event(reinterpret_cast<const xcb_input_button_release_event_t*>(event)));
      return true;
    case XCB_INPUT_MOTION: {
      auto* e = const_cast<xcb_input_motion_event_t*>(reinterpret_cast<const xcb_input_motion_event_t*>(event));
      PointerMotionEvent motion;
      motion.window = e->event;
      motion.source_device = e->sourceid;
      motion.x = from_fp1616(e->event_x);
      motion.y = from_fp1616(e->event_y);
      motion.modifier_mask = e->mods.effective;
      // The button mask can have no words, and reading the first one would then run past it. The
      // record's mask stays 0 in that case.
      if (e->buttons_len > 0) motion.button_mask = xcb_input_button_press_button_mask(e)[0];
      std::uint32_t* valuators = xcb_input_button_press_valuator_mask(e);
      motion.valuator_mask.assign(valuators, valuators + e->valuators_len);
      xcb_input_fp3232_t* values = xcb_input_button_press_axisvalues(e);
      // One value follows for each bit set in the valuator mask, in bit order; the scroll code
      // relies on that to find an axis.
      int count = xcb_input_button_press_axisvalues_length(e);
      for (int i = 0; i < count; ++i) motion.valuator_values.push_back(from_fp3232(values[i]));
      pointer.motion(motion);
      return true;
    }
    case XCB_INPUT_ENTER:
    case XCB_INPUT_LEAVE: {
      auto* e = const_cast<xcb_input_enter_event_t*>(reinterpret_cast<const xcb_input_enter_event_t*>(event));
      PointerCrossingEvent crossing;
      crossing.window = e->event;
      crossing.normal_mode = e->mode == XCB_INPUT_NOTIFY_MODE_NORMAL;
      crossing.x = from_fp1616(e->event_x);
      crossing.y = from_fp1616(e->event_y);
      crossing.modifier_mask = e->mods.effective;
      if (e->buttons_len > 0) crossing.button_mask = xcb_input_enter_buttons(e)[0];
      if (generic->event_type == XCB_INPUT_ENTER) {
        pointer.enter(crossing);
      } else {
        pointer.leave(crossing);
      }
      return true;
    }
    case XCB_INPUT_HIERARCHY: {
      auto* e = const_cast<xcb_input_hierarchy_event_t*>(reinterpret_cast<const xcb_input_hierarchy_event_t*>(event));
      std::vector<std::uint16_t> removed;
      xcb_input_hierarchy_info_t* infos = xcb_input_hierarchy_infos(e);
      for (int i = 0; i < xcb_input_hierarchy_infos_length(e); ++i)
        if (infos[i].type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) removed.push_back(infos[i].deviceid);
      // The listed slave pointers lose their scroll baselines even if the fresh query finds them
      // again. If the query fails, the other devices stay as they were.
      pointer.hierarchy_changed(removed, query_pointer_devices(c));
      return true;
    }
    case XCB_INPUT_DEVICE_CHANGED: {
      auto* e = reinterpret_cast<const xcb_input_device_changed_event_t*>(event);
      pointer.device_changed(e->sourceid);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace glaze::x11_input
