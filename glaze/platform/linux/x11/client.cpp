/*
 * Connects to the X server, turns its events into calls on window callbacks, and paces drawing
 * with a refresh timer per window. X11Client::create fills a ClientState that the loop's X
 * handlers reach through weak pointers; run then takes the loop out of that state and drives it.
 * Events pass through drain_events, which merges them and hands them to dispatch_event. Map,
 * visibility and expose news moves a window's refresh state, and refresh_tick calls the frame
 * callback and parks the timer when nothing is drawn. Callbacks can release windows, so records
 * are looked up again by id after calling out.
 */
#include "glaze/platform/linux/x11/client.h"

#include <xcb/randr.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>
#include <xcb/xcb_xrm.h>
#include <xcb/xinput.h>
// xcb/xkb.h names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/cursor_names.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/window_gpu_context.h"
#include "glaze/platform/linux/x11/event_batch.h"
#include "glaze/platform/linux/x11/input_wiring.h"
#include "glaze/platform/linux/x11/scale.h"
#include "glaze/platform/linux/x11/window.h"
#include "glaze/platform/linux/x11/xcb_reply.h"

namespace glaze::x11 {

namespace {


// Takes the cause by value, so a caller can pass result.error() and it is the copy that is moved
// from.
halvo::Error caused(std::string message, halvo::Error cause) { return std::move(cause).with_context(std::move(message)); }

// Tests for a root property of type WINDOW. The two requests cannot be sent together, because the
// second needs the atom from the first. A null reply counts as absent; a property of another type
// comes back without a value, so it counts as absent too.
bool property_present(xcb_connection_t* c, xcb_window_t root, const char* name) {
  auto atom = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  if (!atom || atom->atom == XCB_NONE) return false;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  return reply && xcb_get_property_value_length(reply.get()) > 0;
}

// A compositing manager announces itself by owning the screen's _NET_WM_CM_Sn selection.
bool compositing_manager_running(xcb_connection_t* c, int screen_index) {
  // For screen 0 this is "_NET_WM_CM_S0". Interning passes 0 for only_if_exists, so an unused name
  // gets an atom as well, and it is the missing owner that then gives the false answer.
  std::string selection = "_NET_WM_CM_S" + std::to_string(screen_index);
  auto atom = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, selection.size(), selection.c_str()), nullptr));
  if (!atom || atom->atom == XCB_NONE) return false;
  auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE;
}

// The root properties are a fallback for a manager that does not own the selection, and are asked
// for just when no owner is found.
bool detect_compositor(xcb_connection_t* c, const xcb_screen_t* first, int first_index) {
  if (compositing_manager_running(c, first_index)) return true;
  return property_present(c, first->root, "_NET_WM_CM_OWNER") ||
         property_present(c, first->root, "_NET_SUPPORTING_WM_CHECK");
}

std::vector<xcb_atom_t> read_atom_list(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                       std::uint32_t max_items) {
  std::vector<xcb_atom_t> atoms;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, max_items), nullptr));
  // An unset property answers with format 0, so it ends here with the empty list, as a failed
  // request does.
  if (!reply || reply->format != 32) return atoms;
  // The length is in bytes: 12 bytes make 3 atoms. The values lie inside the reply, so they are
  // copied out before it is released. max_items counts 32-bit units too, and a longer list is cut
  // there.
  int count = xcb_get_property_value_length(reply.get()) / 4;
  auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  atoms.assign(values, values + count);
  return atoms;
}

using linux_platform::cursor_icon_names;

// The refresh period of the first active CRTC's mode.
std::optional<Duration> measure_refresh_rate(xcb_connection_t* c, xcb_window_t window) {
  // The "current" request returns what the server already knows without probing the outputs. An
  // empty result means that this query failed; when no CRTC matches a mode the default period is
  // returned instead, so the caller can tell the two apart.
  auto resources = own(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, window), nullptr));
  if (!resources) return std::nullopt;
  int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
  for (int i = 0; i < crtc_count; ++i) {
    auto crtc = own(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], XCB_CURRENT_TIME), nullptr));
    if (!crtc) continue;
    for (int m = 0; m < mode_count; ++m) {
      // A disabled CRTC has mode 0, which matches no entry, and so it is passed over. One refresh
      // scans htotal times vtotal dots: 2200 by 1125 at 148500000 dots a second is 60 refreshes a
      // second.
      if (modes[m].id == crtc->mode) return refresh_period(modes[m].dot_clock, modes[m].htotal, modes[m].vtotal);
    }
  }
  return kDefaultRefreshPeriod;
}

void update_refresh_timer(const std::shared_ptr<ClientState>& client, xcb_window_t id);
void trim_after_rest(const std::shared_ptr<ClientState>& client, xcb_window_t id);

// What a tick hands the window's frame callback: presentation required (an Expose arrived since
// the last tick) and forced render.
using FrameRequest = RequestFrameOptions;

std::optional<Instant> refresh_tick(const std::weak_ptr<ClientState>& weak, xcb_window_t id, Instant deadline);

// A timer in the client's loop whose first tick is now and whose later ticks come at `rate`
// (the tick re-arms itself with the window's rate).
linux_platform::TimerId start_refresh_timer(const std::shared_ptr<ClientState>& client, xcb_window_t id, Duration rate);

halvo::Status drain_events(const std::shared_ptr<ClientState>& client);

void dispatch_event(const std::shared_ptr<ClientState>& client, xcb_generic_event_t* event) {
  // The top bit marks an event sent with SendEvent; masking it lets sent events and the server's
  // own share the cases below. Type 0 is an error for an unchecked request, laid out as
  // xcb_generic_error_t.
  std::uint8_t type = event->response_type & 0x7f;
  if (type == 0) {
    (void)client->unchecked_requests.log_failure(*reinterpret_cast<const xcb_generic_error_t*>(event));
    return;
  }
  // An event carries the sequence number of the last request the server had processed, so requests
  // before that number have no error still to come.
  client->unchecked_requests.handled_up_to(event->full_sequence);
  auto lookup = [&](xcb_window_t id) { return client->live_window(id); };
  switch (type) {
    case XCB_CLIENT_MESSAGE: {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      auto window = lookup(message->window);
      if (!window) return;
      if (message->format == 32 && message->data.data32[0] == client->atoms[Atom::WM_DELETE_WINDOW]) {
        bool close = true;
        if (window->callbacks.should_close) {
          // Moved out for the call, so the callback can install a successor without destroying the
          // function that is running. It goes back unless a new one has taken its place.
          auto ask = std::move(window->callbacks.should_close);
          close = ask();
          if (!window->callbacks.should_close) window->callbacks.should_close = std::move(ask);
        }
        if (close && window->callbacks.close) {
          // Unlike should_close, this one is not put back, so a stored close callback runs once.
          auto callback = std::move(window->callbacks.close);
          callback();
        }
      } else if (message->format == 32 && message->data.data32[0] == client->atoms[Atom::_NET_WM_SYNC_REQUEST]) {
        // The 64-bit counter value comes in two halves, low first: data32[2] = 5 and data32[3] = 1
        // give 4294967301. It is stored here and not answered here.
        window->pending_sync =
            std::uint64_t(message->data.data32[2]) | (std::uint64_t(message->data.data32[3]) << 32);
      }
      // Drag messages are told apart by the message type, whereas the two requests above are told
      // apart by their first data word.
      if (client->input_events &&
          (message->type == client->atoms[Atom::XdndEnter] || message->type == client->atoms[Atom::XdndLeave] ||
           message->type == client->atoms[Atom::XdndPosition] || message->type == client->atoms[Atom::XdndDrop]))
        client->input_events(*client, event);
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      auto window = lookup(configure->window);
      if (!window) return;
      // Under the root the server's own notify holds the window's place on the screen; in a
      // window manager's frame (or from the manager itself) it is asked for.
      std::optional<NativeRect> configured;
      // The event gives the outer corner of the border, so the border width is added: x = 100 with
      // a border of 2 puts the content at 102. In the other cases configured stays empty.
      if (!(event->response_type & 0x80) && window->parent == window->root)
        configured = NativeRect{configure->x + configure->border_width, configure->y + configure->border_width,
                                configure->width, configure->height};
      if (auto observed = observe_native_bounds(window, configured); !observed)
        log_error_at(caused("X11: Failed to set window bounds", observed.error()).describe());
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
      if (reparent->event != reparent->window) return;  // a child's, seen through the root's selection
      // Kept current because the ConfigureNotify case compares parent with root to decide whether
      // the event's position is already a screen position.
      if (auto window = lookup(reparent->window)) window->parent = reparent->parent;
      return;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      auto window = lookup(notify->window);
      if (!window) return;
      halvo::Status handled;
      if (notify->atom == client->atoms[Atom::_NET_WM_STATE]) {
        handled = read_window_state(*window);
      } else if (notify->atom == client->atoms[Atom::_NET_FRAME_EXTENTS]) {
        // Dropped first, so that the minimum size and the bounds below are not worked out from the
        // old extents.
        window->known_frame_extents.reset();
        // After a failure the minimum is not applied again here while minimum_failed stays set, so
        // later changes of the extents do not log the same failure again.
        if (window->minimum_requested && !window->minimum_failed) {
          auto applied =
              apply_minimum_frame(*window, window->requested_minimum.width, window->requested_minimum.height);
          if (!applied) {
            window->minimum_failed = true;
            log_error_at(caused("X11: Failed to handle property notify", applied.error()).describe());
          }
        }
        // The new extents are observed even when the minimum could not follow them.
        handled = observe_native_bounds(window);
      } else if (notify->atom == client->atoms[Atom::_GTK_EDGE_CONSTRAINTS]) {
        xcb_connection_t* c = client->connection.get();
        auto reply = own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, notify->window, notify->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (!reply) {
          handled = halvo::fail("X11 GetProperty for _GTK_EDGE_CONSTRAINTS failed.");
        } else if (xcb_get_property_value_length(reply.get()) >= 4) {
          // One 32-bit value is used, though up to four are fetched. A property with fewer than
          // four bytes leaves the previous constraints as they were.
          window->edge_constraints = EdgeConstraints{*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()))};
        }
      }
      if (!handled) log_error_at(caused("X11: Failed to handle property notify", handled.error()).describe());
      return;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
      xcb_window_t id = type == XCB_MAP_NOTIFY ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window
                                               : reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
      auto record = client->windows.find(id);
      // The map is searched directly, not through live_window, because mapped belongs to the
      // record and not to the WindowState. The owner_closed test gives the same filtering.
      if (record == client->windows.end() || record->second.window->owner_closed) return;
      record->second.mapped = type == XCB_MAP_NOTIFY;
      update_refresh_timer(client, id);
      return;
    }
    case XCB_VISIBILITY_NOTIFY: {
      auto* notify = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
      auto record = client->windows.find(notify->window);
      if (record == client->windows.end() || record->second.window->owner_closed) return;
      record->second.last_visibility = notify->state;
      update_refresh_timer(client, notify->window);
      return;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      // xcb uses the same structure for FocusIn and FocusOut, so one cast serves both.
      auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
      auto window = lookup(focus->event);
      if (!window) return;
      bool in = type == XCB_FOCUS_IN;
      if (in)
        client->keyboard_focused = focus->event;
      else
        client->keyboard_focused.reset();
      // keyboard_focused has been updated by now, so a callback that asks for active_window gets
      // the new answer.
      linux_platform::call_stored(window->callbacks.active, in);
      if (client->input_events) client->input_events(*client, event);
      return;
    }
    default:
      break;
  }
  // XInput 2 events arrive as GE_GENERIC, and XKB events share the single code learned at set-up.
  // A type that is neither listed here nor handled above is dropped.
  bool input = type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_SELECTION_NOTIFY || type == XCB_MAPPING_NOTIFY ||
               type == XCB_GE_GENERIC || (client->xkb_event_base != 0 && type == client->xkb_event_base);
  if (input && client->input_events) client->input_events(*client, event);
}

// Loops until a poll finds nothing. Handling an event can wait for a reply, and xcb queues the
// events it reads during such a wait; stopping after one batch would leave those behind.
halvo::Status drain_events(const std::shared_ptr<ClientState>& client) {
  xcb_connection_t* c = client->connection.get();
  for (;;) {
    std::vector<EventPtr> batch;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) batch.emplace_back(event);
    if (batch.empty()) {
      // A null from xcb_poll_for_event means either no event or a broken connection, so the
      // connection is asked which it was.
      if (int code = xcb_connection_has_error(c)) return halvo::fail(fmt::format("X11 connection error {}", code));
      return {};
    }
    CoalescedBatch coalesced = coalesce_events(std::move(batch), client->xkb_event_base);
    // An exposed window is marked and asked for a frame, and the frame callback runs in a later
    // refresh_tick. Several exposes before that tick therefore end in one request with the
    // presentation flag set.
    for (xcb_window_t id : coalesced.exposed) {
      if (auto record = client->windows.find(id); record != client->windows.end()) {
        record->second.expose_pending = true;
        if (record->second.window && record->second.window->renderer) record->second.window->renderer->mark_exposed();
        want_frame(client, id);
      }
    }
    for (EventPtr& event : coalesced.events) {
      // A filter that returns true has used up the event, and dispatch_event does not see it.
      if (client->event_filter && client->event_filter(event.get())) continue;
      dispatch_event(client, event.get());
    }
  }
}

// Moves a window between its refresh states when its visibility changes. Hidden means unmapped or
// fully obscured. A window that is mapped, covered and uncovered goes from Absent to Running, to
// Paused and back to Running, measuring its rate the first time and reusing it after. A visible
// Parked window is left alone, because want_frame is what wakes it.
void update_refresh_timer(const std::shared_ptr<ClientState>& client, xcb_window_t id) {
  auto record = client->windows.find(id);
  if (record == client->windows.end() || !client->loop_handle) return;  // no loop: no timers
  bool visible = record->second.mapped && record->second.last_visibility != XCB_VISIBILITY_FULLY_OBSCURED;
  RefreshState state = record->second.refresh;
  using Kind = RefreshState::Kind;
  if (!visible && state.kind == Kind::Running) {
    client->loop_handle->remove_timer(state.timer);
    state.kind = Kind::Paused;
  } else if (!visible && state.kind == Kind::Parked) {
    // A parked window has no timer left to remove; pausing it means that becoming visible again
    // starts one.
    state.kind = Kind::Paused;
  } else if (visible && state.kind == Kind::Paused) {
    state.timer = start_refresh_timer(client, id, state.rate);
    state.kind = Kind::Running;
  } else if (visible && state.kind == Kind::Absent) {
    auto rate = measure_refresh_rate(client->connection.get(), id);
    if (!rate) {
      log_error_at("Failed to get screen resources");
      // Leaving here keeps the kind Absent, so the next map or visibility event measures again.
      return;
    }
    state.rate = *rate;
    state.timer = start_refresh_timer(client, id, *rate);
    state.kind = Kind::Running;
  }
  // The state was changed in a copy, and the record is looked up afresh before it is written back,
  // so no iterator is kept across the timer calls.
  if (auto again = client->windows.find(id); again != client->windows.end()) again->second.refresh = state;
}

linux_platform::TimerId start_refresh_timer(const std::shared_ptr<ClientState>& client, xcb_window_t id, Duration) {
  // The client owns the loop and the loop holds this callback; a shared pointer here would close a
  // cycle and keep the client alive.
  std::weak_ptr<ClientState> weak = client;
  auto timer = client->loop_handle->add_timer(std::chrono::steady_clock::now(),
                                              [weak, id](Instant deadline) { return refresh_tick(weak, id, deadline); });
  if (!timer) fatal("Failed to initialize window refresh timer");
  return *timer;
}

// Called when refresh_tick parks a window. It gives rest_trim a test of whether the window is
// still resting and an action that calls hand_back_memory if that hook is set. Both hold the
// client weakly and do nothing once it is gone.
void trim_after_rest(const std::shared_ptr<ClientState>& client, xcb_window_t id) {
  auto record = client->windows.find(id);
  if (record == client->windows.end() || !client->loop_handle) return;
  std::weak_ptr<ClientState> weak = client;
  const auto at_rest = [weak, id] {
    auto client = weak.lock();
    if (!client) return false;
    auto record = client->windows.find(id);
    // Parked and Paused both count as resting. A window that has been released does not, nor does
    // one whose timer has been started again.
    return record != client->windows.end() && record->second.refresh.kind != RefreshState::Kind::Running;
  };
  record->second.rest_trim.arm(*client->loop_handle, at_rest, [weak] {
    if (auto client = weak.lock(); client && client->hand_back_memory) client->hand_back_memory();
  });
}

// Runs one turn of a window's timer: frame callback, event drain, then the choice of the next
// deadline. An empty return ends the timer, which happens when the client or the record is gone or
// the window parks.
std::optional<Instant> refresh_tick(const std::weak_ptr<ClientState>& weak, xcb_window_t id, Instant deadline) {
  auto client = weak.lock();
  if (!client) return std::nullopt;
  auto record = client->windows.find(id);
  if (record == client->windows.end()) return std::nullopt;
  Duration rate = record->second.refresh.rate;
  // Taken and cleared before the callback, so an Expose that arrives during this tick sets it
  // again and keeps the window from counting as idle.
  bool expose = std::exchange(record->second.expose_pending, false);
  record->second.frame_wanted = false;
  // Cleared so that a want_frame made during this tick does not take the path that removes a
  // running timer, which would be the one now firing.
  record->second.last_tick_empty = false;
  // Keeps the window state alive through the callback, even if the callback releases the record.
  std::shared_ptr<WindowState> window = record->second.window;
  // The counters are read before the callback and compared after it; the differences tell whether
  // this tick drew, submitted or merely repeated a frame.
  const std::uint64_t drawn_before = window->frames_drawn;
  const std::uint64_t pixels_before = window->renderer ? window->renderer->pixels_drawn() : 0;
  const std::uint64_t submitted_before = window->renderer ? window->renderer->frames_submitted() : 0;
  const std::uint64_t unchanged_before = window->renderer ? window->renderer->frames_unchanged() : 0;
  linux_platform::call_stored(window->callbacks.frame, FrameRequest{expose, false});
  if (auto drained = drain_events(client); !drained) log_error_at(drained.error().describe());
  // The callback and the drained events can both release this window, which would leave the
  // earlier iterator dangling.
  record = client->windows.find(id);
  if (record == client->windows.end()) return std::nullopt;
  // A window at rest costs nothing: after ticks that drew nothing and that nobody asked for, the
  // timer parks until the window's hook (a change, input, an animation, a next-frame callback)
  // or an Expose wants a frame again.
  ClientWindowRecord& current = record->second;
  // A frame skipped for want of its contours is not empty: it will be drawn at the rate. One
  // presented again unchanged is.
  current.last_tick_empty =
      window->frames_drawn == drawn_before ||
      (window->renderer && window->renderer->frames_unchanged() != unchanged_before) ||
      (window->renderer && window->renderer->frames_submitted() != submitted_before && window->renderer->pixels_drawn() == pixels_before);
  // Stricter than last_tick_empty. If frames_drawn goes from 10 to 11 and the unchanged count
  // rises too, the tick is empty but not idle, and idle_ticks returns to 0.
  const bool idle = !expose && !current.expose_pending && !current.frame_wanted && window->frames_drawn == drawn_before;
  // Held at 255, because one more would wrap the byte to 0 and make a resting window look busy.
  current.idle_ticks = idle ? static_cast<std::uint8_t>(std::min<int>(current.idle_ticks + 1, 255)) : 0;
  if (current.idle_ticks >= kIdleTicksBeforePark && current.refresh.kind == RefreshState::Kind::Running) {
    current.refresh.kind = RefreshState::Kind::Parked;
    // Nothing is removed from the loop here: the empty return ends the timer, so its stored id is
    // cleared.
    current.refresh.timer = 0;
    trim_after_rest(client, id);
    return std::nullopt;
  }
  Instant now = std::chrono::steady_clock::now();
  Instant next = deadline;
  // A rate of zero or less would never carry the loop below past now. That loop skips missed ticks
  // but keeps the rhythm: a deadline of 100 ms, a rate of 16 ms and a now of 140 ms give 116, 132
  // and then 148.
  if (rate <= Duration::zero()) rate = kDefaultRefreshPeriod;
  while (next < now) next += rate;
  return next;
}

}  // namespace

// Notes that a frame is wanted and sees that a tick will come. A parked window gets a new timer
// that fires at once. A running window whose last tick was empty has its timer replaced, so it
// need not wait out the period; one that drew keeps its timer and so its rate. Absent and Paused
// windows just keep the flags until update_refresh_timer starts them.
void want_frame(const std::shared_ptr<ClientState>& client, xcb_window_t id) {
  auto record = client->windows.find(id);
  if (record == client->windows.end()) return;
  record->second.frame_wanted = true;
  record->second.idle_ticks = 0;
  if (!client->loop_handle) return;
  const bool running = record->second.refresh.kind == RefreshState::Kind::Running;
  // The exchange clears the flag, so a second call before the new tick does not replace the timer
  // again.
  if (running && std::exchange(record->second.last_tick_empty, false)) {
    client->loop_handle->remove_timer(record->second.refresh.timer);
  } else if (record->second.refresh.kind != RefreshState::Kind::Parked) {
    return;
  }
  const linux_platform::TimerId timer = start_refresh_timer(client, id, record->second.refresh.rate);
  if (auto again = client->windows.find(id); again != client->windows.end()) {
    again->second.refresh.kind = RefreshState::Kind::Running;
    again->second.refresh.timer = timer;
  }
}

// This body runs before the members are destroyed, so the state's hold on the connection lasts
// through it. Hooks and windows go first, then the two C handles, which need explicit calls to be
// freed, and the loop last. If run has taken the loop, the final reset does nothing.
ClientState::~ClientState() {
  clipboard = {};
  input_events = nullptr;
  event_filter = nullptr;
  ime_area = nullptr;
  window_opened = nullptr;
  input_wiring.reset();
  windows.clear();
  if (cursors) xcb_cursor_context_free(cursors);
  if (resources) xcb_xrm_database_free(resources);
  loop.reset();
}

// screen_index is the number xcb_connect took from the display name: ":0.1" gives 1, so the loop
// steps once from the first screen.
const xcb_screen_t* ClientState::screen() const {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_index && it.rem; ++i) xcb_screen_next(&it);
  return it.data;
}

// Opened on first use. The outcome is kept whether it is a connection or an error message, so a
// failed attempt is not repeated for each display.
std::variant<std::shared_ptr<WorkAreaConnection>, std::string> ClientState::work_area_query() {
  if (!work_area_connection) work_area_connection = WorkAreaConnection::open(connection.get(), screen_index, display_name);
  return *work_area_connection;
}

halvo::Result<std::shared_ptr<X11Display>> ClientState::display_for_screen(std::uint32_t index) {
  return X11Display::create(connection.get(), index, scale, work_area_query());
}

// A window whose owner has closed it can still be in the map until release_window. It is reported
// as null here, so late events for it are ignored.
std::shared_ptr<WindowState> ClientState::live_window(xcb_window_t id) const {
  auto it = windows.find(id);
  if (it == windows.end() || it->second.window->owner_closed) return nullptr;
  return it->second.window;
}

// An unknown id returns at once, so a second release has no effect. The timer and the pending trim
// are cancelled before the erase, since both are reached through the record.
void ClientState::release_window(xcb_window_t id) {
  auto it = windows.find(id);
  if (it == windows.end()) return;
  if (it->second.refresh.kind == RefreshState::Kind::Running && loop_handle) loop_handle->remove_timer(it->second.refresh.timer);
  if (loop_handle) it->second.rest_trim.cancel(*loop_handle);
  windows.erase(it);
  if (mouse_focused == id) mouse_focused.reset();
  if (keyboard_focused == id) keyboard_focused.reset();
  if (pointer_window == id) pointer_window.reset();
  // A window id can be used again, and a stale entry would make set_cursor_style skip a change the
  // new window needs. The cursors in cursor_cache stay, as they are kept by style and not by
  // window.
  cursor_styles.erase(id);
  // Releasing the last window asks the loop to stop.
  if (windows.empty()) stop->stop();
}

// Later steps lean on earlier ones: the decoration test needs the atoms, the scale needs the
// resource database, and input wiring comes after them all. On an early return the local owners
// and the half-filled state release what was made.
halvo::Result<std::shared_ptr<X11Client>> X11Client::create(linux_platform::LinuxCommonOptions options) {
  // The display first: it takes a moment, and without one nothing else is worth making (the
  // driver would only add its own complaints before the display's error).
  std::optional<std::string> display_name;
  if (const char* display = std::getenv("DISPLAY")) display_name = std::string(display);
  int screen = 0;
  xcb_connection_t* raw = xcb_connect(display_name ? display_name->c_str() : nullptr, &screen);
  // xcb_connect returns an object even when it fails, and that object still has to go to
  // xcb_disconnect.
  if (int code = xcb_connection_has_error(raw)) {
    xcb_disconnect(raw);
    return halvo::fail(fmt::format("X11 connection failed with error code {}", code));
  }
  std::shared_ptr<xcb_connection_t> connection(raw, &xcb_disconnect);
  // A device that compiles on the processor spends most of a start building the first frame's
  // pipelines, on threads of their own: the device is made and those builds begin (for the opaque
  // window a direct presentation draws into) before the fonts and the rest of the connection are
  // set up. Made beside them, it is slower, and they are too.
  auto gpu = gpu::create_window_gpu_context();
  // A failed GPU context is not reported yet; it is checked further down, so a failure of the X
  // set-up before that point is reported first.
  if (gpu) {
    if (const auto& device = *gpu->device(); device.capabilities().is_software_emulated)
      gpu::start_pipeline_head_start(*gpu, {gpu::TextureFormat::Bgra8Unorm, gpu::AlphaMode::Ignored,
                                            gpu::renderer_settings_from_environment(device).path_sample_count});
  }
  auto state = std::make_shared<ClientState>();
  auto loop = HALVO_TRY(linux_platform::EventLoop::create());
  state->loop = std::move(loop);
  // The plain pointer stays good when run moves the unique_ptr out, because the loop object itself
  // does not move.
  state->loop_handle = state->loop.get();
  state->stop = state->loop->stop_signal();
  auto [common, receiver] = linux_platform::LinuxCommon::create(state->stop, std::move(options));
  state->common = std::move(common);
  state->receiver = std::make_unique<linux_platform::MainReceiver>(std::move(receiver));
  // The handler can hold a plain pointer because the receiver is a heap object owned by the state,
  // and moving the state's shared pointer does not move it.
  const linux_platform::MainReceiver* source = state->receiver.get();
  if (auto added = state->loop->add_fd(source->fd(), [source]() -> halvo::Result<linux_platform::SourceAction> {
        linux_platform::drain_main_thread_queue(*source);
        return linux_platform::SourceAction::Keep;
      });
      !added)
    return halvo::fail(caused("Failed to initialize event loop handling of foreground tasks: ", added.error()));

  state->display_name = std::move(display_name);
  state->connection = std::move(connection);
  state->screen_index = screen;
  xcb_connection_t* c = raw;

  // Prefetching sends these four queries without waiting, so their answers can share a round trip
  // with the look-up below.
  xcb_prefetch_extension_data(c, &xcb_xkb_id);
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_render_id);
  xcb_prefetch_extension_data(c, &xcb_input_id);
  const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
  auto version = xinput && xinput->present
                     ? own(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 1), nullptr))
                     : own<xcb_input_xi_query_version_reply_t>(nullptr);
  // An absent extension and a failed query both return an error here, while an answer with a major
  // version below 2 is fatal.
  if (!version) return halvo::fail("XInput XiQueryVersion failed");
  if (version->major_version < 2) fatal("XInput version >= 2 required.");
  state->xinput_opcode = xinput->major_opcode;

  std::vector<xcb_intern_atom_cookie_t> cookies;
  // All 47 requests go out before the first reply is read, so the table costs about one round trip
  // instead of 47. Replies are stored by request index, which is what ties them to the Atom
  // enumerators.
  for (const char* name : kAtomNames) cookies.push_back(xcb_intern_atom(c, 0, std::strlen(name), name));
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (!reply) return halvo::fail("Failed to get XCB atoms");
    state->atoms.values[i] = reply->atom;
  }

  auto first_screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  state->compositor_present = detect_compositor(c, first_screen, 0);
  // The two flags differ. compositor_present looks at the first screen and accepts root properties
  // as evidence; compositing_manager accepts the selection alone, on the screen this client uses.
  state->compositing_manager = compositing_manager_running(c, state->screen_index);
  auto supported = read_atom_list(c, first_screen->root, state->atoms[Atom::_NET_SUPPORTED], 1024);
  // Needs both a compositor and _GTK_FRAME_EXTENTS among the supported atoms. If the list cannot
  // be read it is empty, and the result is false.
  state->csd_supported = state->compositor_present &&
                         std::find(supported.begin(), supported.end(), state->atoms[Atom::_GTK_FRAME_EXTENTS]) !=
                             supported.end();

  std::uint16_t major = 0, minor = 0;
  std::uint8_t event_base = 0, error_base = 0;
  if (!xkb_x11_setup_xkb_extension(c, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &event_base,
                                   &error_base))
    return halvo::fail("Failed to initialize XKB extension");
  // The server assigns this code at run time, so dispatch_event has to compare event types with
  // the stored value and not with a constant.
  state->xkb_event_base = event_base;
  if (!gpu) return std::unexpected(halvo::Error(gpu.error()).with_context("Unable to init GPU context"));
  state->gpu = std::make_shared<gpu::GpuContext>(std::move(*gpu));
  state->resources = xcb_xrm_database_from_default(c);
  if (!state->resources) return halvo::fail("Failed to create resource database");
  state->scale = compute_scale_factor(c, state->screen_index, state->resources);

  if (xcb_cursor_context_new(c, const_cast<xcb_screen_t*>(state->screen()), &state->cursors) < 0)
    return halvo::fail("Failed to initialize cursor theme handler");

  std::weak_ptr<ClientState> weak = state;
  // The weak pointer avoids a cycle through the loop, and the source removes itself once the
  // client is gone. A connection error from drain_events is passed on to the loop.
  if (auto added = state->loop->add_fd(xcb_get_file_descriptor(c), [weak]() -> halvo::Result<linux_platform::SourceAction> {
        auto client = weak.lock();
        if (!client) return linux_platform::SourceAction::Remove;
        HALVO_TRY_STATUS(drain_events(client));
        return linux_platform::SourceAction::Keep;
      });
      !added)
    return halvo::fail(caused("Failed to initialize X11 event source: ", added.error()));
  // Waiting for a reply can move events from the socket into xcb's own queue, where the descriptor
  // no longer shows them as readable. Draining here picks them up before the loop sleeps. The
  // flush comes first, so buffered requests are not left unsent during the wait.
  state->loop->set_before_wait([weak]() -> halvo::Status {
    auto client = weak.lock();
    if (!client) return {};
    flush_logged(client->connection.get());
    return drain_events(client);
  });
  HALVO_TRY_STATUS(wire_input_and_services(state));
  flush_logged(c);
  return std::shared_ptr<X11Client>(new X11Client(std::move(state)));
}

X11Client::~X11Client() = default;

linux_platform::LinuxCommon& X11Client::common() { return *state_->common; }

float X11Client::scale_factor() const { return state_->scale; }

void X11Client::run(LaunchCallback on_launch) {
  on_launch();
  // Dropped now, so whatever the launch callback captured does not live as long as the loop.
  on_launch = nullptr;
  // From here state_->loop is empty: pump_until returns false, and a further run logs
  // kAlreadyRunning and goes straight to the quit callback. loop_handle still points at the loop,
  // so timers keep working while it runs.
  std::unique_ptr<linux_platform::EventLoop> loop = std::move(state_->loop);
  if (!loop) {
    log_error_at(kAlreadyRunning);
  } else {
    // The stop flag is kept: a quit asked for during start-up ends the loop before its first wait.
    if (auto ran = loop->run(); !ran) log_error_at(ran.error().describe());
    // Cleared before the loop is destroyed, so a window released later does not try to remove a
    // timer from it.
    state_->loop_handle = nullptr;
    for (auto& [id, record] : state_->windows) {
      // The timers go with the loop, so Running and Parked both become Paused with a zero id. The
      // measured rate is kept.
      const bool timed = record.refresh.kind == RefreshState::Kind::Running || record.refresh.kind == RefreshState::Kind::Parked;
      record.refresh = RefreshState{timed ? RefreshState::Kind::Paused : record.refresh.kind, record.refresh.rate, 0};
    }
    loop.reset();
  }
  call_quit_callback();
}

void X11Client::apply_appearance(WindowAppearance appearance) { apply_window_appearance(*state_, appearance); }

void apply_window_appearance(ClientState& client, WindowAppearance appearance) {
  client.common->appearance = appearance;
  std::vector<std::shared_ptr<WindowState>> windows;
  // Copied first, because an appearance callback can open or close windows and so change the map
  // during the walk. The copies also keep each state alive until its turn.
  for (auto& [id, record] : client.windows) windows.push_back(record.window);
  for (auto& window : windows) {
    // Tested in this second loop, since a callback for an earlier window may have closed this one.
    if (window->owner_closed) continue;
    window->appearance = appearance;
    window->see_through = window->background != WindowBackgroundAppearance::Opaque;
    if (window->renderer) window->renderer->update_transparency(window->see_through);
    linux_platform::call_stored(window->callbacks.appearance);
  }
}

void X11Client::update_keyboard_layout_name(std::string name) { update_layout_name(*state_, std::move(name)); }

void update_layout_name(ClientState& client, std::string name) {
  // An unchanged name ends here, so the layout callback runs just for real changes. The new name
  // is stored before the call, and keyboard_layout already reports it there.
  if (name == client.layout_name) return;
  client.layout_name = std::move(name);
  linux_platform::call_stored(client.common->layout_change);
}

bool X11Client::pump_until(const std::function<bool()>& done, Duration deadline) {
  return state_->loop && state_->loop->pump_until(done, deadline);
}

std::vector<std::shared_ptr<PlatformDisplay>> X11Client::displays() {
  std::vector<std::shared_ptr<PlatformDisplay>> result;
  int count = xcb_setup_roots_length(xcb_get_setup(state_->connection.get()));
  for (int i = 0; i < count; ++i) {
    // A screen whose display cannot be made is left out, so a position in the result need not
    // equal the screen number.
    if (auto display = state_->display_for_screen(static_cast<std::uint32_t>(i))) result.push_back(*display);
  }
  return result;
}

std::shared_ptr<PlatformDisplay> X11Client::primary_display() {
  auto display = state_->display_for_screen(static_cast<std::uint32_t>(state_->screen_index));
  if (!display) {
    log_error_at(display.error().describe());
    return nullptr;
  }
  return *display;
}

std::optional<AnyWindowHandle> X11Client::active_window() {
  if (!state_->keyboard_focused) return std::nullopt;
  // The focused id may belong to a window whose owner has already closed it; live_window then
  // gives null and no window is reported.
  auto window = state_->live_window(*state_->keyboard_focused);
  if (!window) return std::nullopt;
  return window->handle;
}

std::optional<std::vector<AnyWindowHandle>> X11Client::window_stack() {
  xcb_connection_t* c = state_->connection.get();
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, state_->screen()->root, state_->atoms[Atom::_NET_CLIENT_LIST_STACKING], XCB_ATOM_WINDOW, 0,
                          0xFFFFFFFFu),
      nullptr));
  // No value means that the request failed. An unset property gives an empty stack instead.
  if (!reply) return std::nullopt;
  int count = xcb_get_property_value_length(reply.get()) / 4;
  std::vector<xcb_window_t> ids(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(ids.data(), xcb_get_property_value(reply.get()), ids.size() * 4);
  std::vector<AnyWindowHandle> stack;
  // The property lists windows from bottom to top, so it is walked backwards to put the topmost
  // first: 12 bytes holding A, B, C give C, B, A. Windows of other clients are not in the map and
  // drop out.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (auto window = state_->live_window(*it)) stack.push_back(window->handle);
  }
  return stack;
}

halvo::Result<std::unique_ptr<PlatformWindow>> X11Client::open_window(AnyWindowHandle handle,
                                                                      const WindowOptions& options) {
  // On failure this returns before anything is registered, so the map holds no half-made window.
  auto window = HALVO_TRY(X11Window::create(state_, handle, options));
  window->state()->registered = true;
  // No refresh timer starts here; that waits for a map or visibility event to reach
  // update_refresh_timer. The record is in place before window_opened runs, so the hook can look
  // the window up.
  state_->windows[window->x_window()] = ClientWindowRecord{window->state(), {}, 0, false, false};
  if (state_->window_opened) state_->window_opened(window->x_window());
  return std::unique_ptr<PlatformWindow>(std::move(window));
}

void X11Client::set_cursor_style(CursorStyle style) {
  ClientState& s = *state_;
  if (!s.pointer_window) return;
  xcb_window_t window = *s.pointer_window;
  auto current = s.cursor_styles.find(window);
  // A window with no entry counts as showing the arrow, so asking for Arrow on a new window sends
  // nothing.
  if ((current == s.cursor_styles.end() ? CursorStyle::Arrow : current->second) == style) return;
  xcb_connection_t* c = s.connection.get();
  std::optional<xcb_cursor_t> cursor;
  if (auto cached = s.cursor_cache.find(style); cached != s.cursor_cache.end()) {
    cursor = cached->second;
  } else {
    if (style == CursorStyle::None) {
      xcb_pixmap_t pixmap = xcb_generate_id(c);
      xcb_create_pixmap(c, 1, pixmap, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 1, 1);
      xcb_cursor_t invisible = xcb_generate_id(c);
      xcb_create_cursor(c, invisible, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
      // The pixmap can be freed at once, because the server does not need it after the cursor has
      // been created.
      xcb_free_pixmap(c, pixmap);
      flush_logged(c);
      cursor = invisible;
    } else {
      // The names are tried in order and the first one the theme can load wins.
      for (const char* name : cursor_icon_names(style)) {
        xcb_cursor_t loaded = xcb_cursor_load_cursor(s.cursors, name);
        if (loaded != XCB_CURSOR_NONE) {
          cursor = loaded;
          break;
        }
      }
      if (!cursor) {
        std::string names;
        for (const char* name : cursor_icon_names(style)) names += std::string(names.empty() ? "" : ", ") + name;
        xcb_cursor_t fallback = xcb_cursor_load_cursor(s.cursors, "left_ptr");
        if (fallback != XCB_CURSOR_NONE) {
          log_error_at("X11: error loading cursor icon, falling back on default icon 'left_ptr': did not find cursor icons " + names);
          cursor = fallback;
        } else {
          log_error_at("X11: error loading default cursor fallback 'left_ptr'");
        }
      }
    }
    // An empty result is cached as well, so a style that cannot be loaded is neither searched for
    // nor logged again. Such a style returns just below without being recorded for the window.
    s.cursor_cache[style] = cursor;
  }
  if (!cursor) return;
  s.cursor_styles[window] = style;
  std::uint32_t value = *cursor;
  // The checked request waits for the server's verdict, which costs a round trip for each change
  // of style. The error is allocated by xcb, so it is released with free.
  if (xcb_generic_error_t* error = xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_CURSOR, &value))) {
    std::free(error);
    log_error_at("Failed to set cursor style");
  }
  flush_logged(c);
}

void X11Client::write_to_primary(ClipboardItem item) {
  // The clipboard hooks may be unset, as they are once ~ClientState has cleared them; a write is
  // then dropped and the reads below return nothing.
  if (state_->clipboard.write_primary) state_->clipboard.write_primary(std::move(item));
}

void X11Client::write_to_clipboard(ClipboardItem item) {
  if (state_->clipboard.write_clipboard) state_->clipboard.write_clipboard(std::move(item));
}

std::optional<ClipboardItem> X11Client::read_from_primary() {
  return state_->clipboard.read_primary ? state_->clipboard.read_primary() : std::nullopt;
}

std::optional<ClipboardItem> X11Client::read_from_clipboard() {
  return state_->clipboard.read_clipboard ? state_->clipboard.read_clipboard() : std::nullopt;
}

bool X11Client::should_auto_hide_scrollbars() { return state_->common->auto_hide_scrollbars; }

std::unique_ptr<PlatformKeyboardLayout> X11Client::keyboard_layout() {
  // Built from the name held at the time of the call, and owned by the caller.
  return std::make_unique<NamedKeyboardLayout>(state_->layout_name);
}

}  // namespace glaze::x11
