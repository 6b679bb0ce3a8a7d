/*
 * Creates an X11 window with its properties, sync counter and renderer, and turns the calls of the
 * window interface into X requests on it. The state sits in a shared `WindowState`:
 * `read_window_state` and `observe_native_bounds` refresh it from the server, and getters such as
 * `is_active` read it without a request. Setters such as `set_title` wait for their checked
 * requests and log a failure, while `resize` leaves its error to the client's unchecked requests.
 * Placement and minimum size convert between outer frame and client area through the frame
 * extents. Input goes to the stored callback first, then as text to the input handler.
 */
#include "glaze/platform/linux/x11/window.h"

#include <unistd.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/platform/linux/x11/xcb_reply.h"

namespace glaze::x11 {

namespace {


// Property changes must stay in this mask: the extents kept in `known_frame_extents` are good just
// until the property's notify arrives. Pointer events are not part of it; `create` selects input
// events separately through XInput.
constexpr std::uint32_t kWindowEventMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE |
                                           XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
                                           XCB_EVENT_MASK_PROPERTY_CHANGE;
// Full length of a WM_SIZE_HINTS property in 32-bit items, and the most a read asks for, so a
// longer property shows itself by a nonzero `bytes_after`.
constexpr std::uint32_t kHintsItems = 18;
constexpr const char* kNoFrameExtents = "X11 outer-frame conversion requires current native frame extents";
// Bits of item 0 of the size hints. A set bit says that its items hold a value: 5 and 6 for the
// minimum size, 7 and 8 for the maximum, 17 for the gravity.
constexpr std::uint32_t kMinimumSizeFlag = 16;
constexpr std::uint32_t kMaximumSizeFlag = 32;
constexpr std::uint32_t kGravityFlag = 512;
// In device pixels, for when the requested width or height does not come out positive; the scale
// is not applied to them.
constexpr std::uint32_t kDefaultWidth = 800;
constexpr std::uint32_t kDefaultHeight = 600;
constexpr std::uint32_t kXdndVersion = 5;
constexpr std::uint32_t kMoveResizeWindowFlags = 7937;

// A failed request as `message` caused by the server's error code, or by the connection's
// failure when no reply came; frees the error.
halvo::Error request_failure(xcb_connection_t* c, xcb_generic_error_t* error, const std::string& message) {
  // Stands when there is no error to read and the connection still looks alive.
  std::string cause = "X11 request got no reply";
  if (error != nullptr) {
    cause = fmt::format("X11 error {}", error->error_code);
    // xcb allocates errors with malloc and leaves freeing them to the caller. The code is in the
    // text by now, and callers must not touch `error` afterwards.
    std::free(error);
  } else if (xcb_connection_has_error(c)) {
    cause = "X11 connection error";
  }
  return halvo::Error(std::move(cause)).with_context(message);
}

// Waits for a checked request; the error text carries the server's error code.
halvo::Status check(xcb_connection_t* c, xcb_void_cookie_t cookie, const std::string& message) {
  // Waits until the server has processed the request, so each `check` can cost a round trip. The
  // cookie must come from a `_checked` request: the error of an unchecked one goes to the event
  // queue and would not be seen here.
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) return halvo::fail(request_failure(c, error, message));
  // A null error is also what a broken connection gives, so success is claimed after the
  // connection itself has been tested.
  if (xcb_connection_has_error(c)) return halvo::fail(request_failure(c, nullptr, message));
  return {};
}

// For methods that have no way to report a failure to their caller: it ends in the log and the
// work goes on.
void log_failure(const halvo::Status& status) {
  if (!status) log_error_at(status.error().describe());
}

// Replaces the whole property. The length is counted in items of the given format, not in bytes:
// four values are sent as length 4, although they take 16 bytes.
halvo::Status change_property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                const std::vector<std::uint32_t>& items, const std::string& message) {
  return check(c,
               xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                           static_cast<std::uint32_t>(items.size()), items.data()),
               message);
}

// Goes by the string's size and not by a terminator, so a NUL inside `bytes` is sent too, which
// `set_app_id` relies on.
halvo::Status change_property8(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                               const std::string& bytes, const std::string& message) {
  return check(c,
               xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                                           static_cast<std::uint32_t>(bytes.size()), bytes.data()),
               message);
}

// Requests to a window manager travel as a client message to the root window, with the event masks
// a window manager listens on; the event names the window it is about. Success means that the
// server took the message, not that a window manager acted on it.
halvo::Status send_to_root(const WindowState& w, xcb_atom_t type, std::array<std::uint32_t, 5> data,
                           const std::string& message) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = w.window;
  event.type = type;
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  auto cookie = xcb_send_event_checked(w.connection.get(), 0, w.root,
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                       reinterpret_cast<const char*>(&event));
  return check(w.connection.get(), cookie, message);
}

// Absent when the property is missing. Asked of the server; the answer is kept for
// `known_frame_extents`.
halvo::Result<std::optional<FrameExtents>> read_frame_extents(WindowState& w) {
  // The state is shared and can outlive the X window, whose id must not be used in requests once
  // it is destroyed.
  if (w.owner_closed) return halvo::fail(kOwnerClosed);
  xcb_connection_t* c = w.connection.get();
  xcb_generic_error_t* error = nullptr;
  // Asks for at most four 32-bit items; a longer property leaves `bytes_after` nonzero and is
  // refused below.
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w.window, w.atoms[Atom::_NET_FRAME_EXTENTS], XCB_ATOM_CARDINAL, 0, 4), &error));
  if (error || !reply) return halvo::fail(request_failure(c, error, "X11 frame extents read failed"));
  if (reply->type == XCB_NONE) {
    // Remembers the absence as an answer of its own: the outer optional says that a read took
    // place, the inner one whether there are extents. `apply_minimum_frame` depends on the
    // difference.
    w.known_frame_extents.emplace(std::nullopt);
    return std::optional<FrameExtents>();
  }
  // Has to hold before the cast below reads four items: 16 bytes at format 32 are exactly four. A
  // malformed property fails without changing what `known_frame_extents` held.
  if (reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16 ||
      reply->bytes_after != 0)
    return halvo::fail("X11 outer-frame conversion requires four current native frame extents");
  auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The property lists left, right, top, bottom, and the fields of `FrameExtents` have to follow
  // that order.
  const FrameExtents extents{items[0], items[1], items[2], items[3]};
  w.known_frame_extents.emplace(extents);
  return std::optional<FrameExtents>(extents);
}

// The last read, until the property's notify says it changed: what a geometry change needs
// without a round trip each time.
halvo::Result<std::optional<FrameExtents>> known_frame_extents(WindowState& w) {
  // Comes before the remembered value, so a closed window fails even if its extents are known.
  if (w.owner_closed) return halvo::fail(kOwnerClosed);
  if (w.known_frame_extents) return *w.known_frame_extents;
  return read_frame_extents(w);
}

// Goes to the server on each call and refreshes the remembered value on the way. A missing
// property is a failure here, whereas `observe_native_bounds` and `place_outer_frame` count it as
// zero borders.
halvo::Result<FrameExtents> require_current_frame_extents(WindowState& w) {
  auto extents = HALVO_TRY(read_frame_extents(w));
  if (!extents) return halvo::fail(kNoFrameExtents);
  return *extents;
}

// An absent property gives an empty vector and a valid one 15 to 18 items, so a caller may index
// items 0 to 14 once it has ruled out the empty case.
halvo::Result<std::vector<std::uint32_t>> read_normal_hints(const WindowState& w) {
  xcb_connection_t* c = w.connection.get();
  xcb_generic_error_t* error = nullptr;
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kHintsItems), &error));
  if (error || !reply) return halvo::fail(request_failure(c, error, "X11 normal hints read failed"));
  if (reply->type == XCB_NONE) return std::vector<std::uint32_t>();
  int bytes = xcb_get_property_value_length(reply.get());
  std::uint32_t items = reply->value_len;
  // Fifteen items are the form without base size and gravity. The byte count is compared with the
  // item count because the copy below goes by bytes into a vector sized by items: 18 items must
  // come with 72 bytes.
  if (reply->type != XCB_ATOM_WM_SIZE_HINTS || reply->format != 32 || reply->bytes_after != 0 || items < 15 ||
      items > kHintsItems || bytes != static_cast<int>(items * 4))
    return halvo::fail("invalid or oversized X11 normal hints");
  std::vector<std::uint32_t> hints(items);
  std::memcpy(hints.data(), xcb_get_property_value(reply.get()), static_cast<std::size_t>(bytes));
  return hints;
}

// The outer frame as last observed. `bounds` is in logical units and `extents` in device pixels,
// which is why the scale goes along.
Bounds<float> outer_of(const WindowState& w) { return outer_bounds_of(w.bounds, w.extents, w.scale); }

}  // namespace

// Requests sit in the connection's output buffer until something flushes it; xcb_flush answers
// zero or less on failure.
void flush_logged(xcb_connection_t* connection) {
  if (xcb_flush(connection) <= 0) log_error_at("X11 flush failed");
}

// Refreshes the state flags from the server. A failed read leaves the old flags alone; otherwise
// all five are cleared first, because the property lists just the states in force and one that is
// missing has ended.
halvo::Status read_window_state(WindowState& w) {
  xcb_connection_t* c = w.connection.get();
  // The largest possible length, so that the list comes back whole however many atoms it holds.
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w.window, w.atoms[Atom::_NET_WM_STATE], XCB_ATOM_ATOM, 0, 0xFFFFFFFFu), nullptr));
  if (!reply) return halvo::fail("X11 GetProperty for _NET_WM_STATE failed.");
  w.maximized_vertically = w.maximized_horizontally = w.hidden = w.fullscreen = w.active = false;
  // Four bytes an atom: 12 bytes are three states. A missing property has length 0, so the flags
  // simply stay cleared.
  int count = xcb_get_property_value_length(reply.get()) / 4;
  auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  for (int i = 0; i < count; ++i) {
    xcb_atom_t atom = atoms[i];
    if (atom == w.atoms[Atom::_NET_WM_STATE_MAXIMIZED_VERT]) w.maximized_vertically = true;
    if (atom == w.atoms[Atom::_NET_WM_STATE_MAXIMIZED_HORZ]) w.maximized_horizontally = true;
    if (atom == w.atoms[Atom::_NET_WM_STATE_HIDDEN]) w.hidden = true;
    if (atom == w.atoms[Atom::_NET_WM_STATE_FULLSCREEN]) w.fullscreen = true;
    if (atom == w.atoms[Atom::_NET_WM_STATE_FOCUSED]) w.active = true;
  }
  return {};
}

// Makes the X window first and then fills in its properties and state through `setup`, whose
// failure destroys the window again. The result is neither mapped, which is left to `map_window`,
// nor entered in `client->windows`.
halvo::Result<std::unique_ptr<X11Window>> X11Window::create(const std::shared_ptr<ClientState>& client,
                                                            AnyWindowHandle handle, const WindowOptions& options) {
  xcb_connection_t* c = client->connection.get();
  const xcb_screen_t* screen = client->screen();
  float scale = client->scale;
  xcb_window_t id = xcb_generate_id(c);
  // xcb_generate_id answers with all bits set when it fails.
  if (id == 0xFFFFFFFFu) return halvo::fail("X11: Failed to generate window ID");
  std::optional<xcb_window_t> parent;
  if (options.parent) {
    // Finds the X window behind the parent's handle. An unknown handle is no error: `parent` stays
    // empty and a floating window is created without WM_TRANSIENT_FOR.
    for (const auto& [x_window, record] : client->windows) {
      if (record.window->handle == *options.parent) parent = x_window;
    }
  }
  // A 32-bit TrueColor visual lets the window be see-through, but only a running compositing
  // manager honours its alpha. Without one (a bare X server that merely has the Composite
  // extension) an opaque window's swapchain on a 32-bit visual does not reach the screen, so
  // such windows, and every opaque one, take the screen's own visual.
  const bool see_through = options.background != WindowBackgroundAppearance::Opaque;
  // Stays empty unless such a visual is both wanted and found. The loops run on after a match, and
  // `!deep` keeps the first one.
  std::optional<std::pair<xcb_visualid_t, std::uint8_t>> deep;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); see_through && client->compositing_manager && depth.rem;
       xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
      if (visual.data->red_mask == 16711680 && visual.data->green_mask == 65280 && visual.data->blue_mask == 255 &&
          depth.data->depth == 32 && !deep)
        deep = std::pair(visual.data->visual_id, depth.data->depth);
    }
  }
  xcb_visualid_t visual = deep ? deep->first : screen->root_visual;
  std::uint8_t depth = deep ? deep->second : screen->root_depth;
  xcb_colormap_t colormap = screen->default_colormap;
  // A colormap has to belong to the window's visual, or the server refuses the window. The
  // screen's default colormap fits the root visual, so the other visual needs one of its own.
  if (deep) {
    colormap = xcb_generate_id(c);
    HALVO_TRY_STATUS(check(c, xcb_create_colormap_checked(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual),
                           fmt::format("X11 CreateColormap failed. id: {}", colormap)));
  }
  // Missing bounds become an empty rectangle at the origin, which takes the default size below.
  Bounds<float> requested = options.bounds.value_or(Bounds<float>{});
  std::int32_t x = to_device_saturating(requested.origin.x, scale);
  std::int32_t y = to_device_saturating(requested.origin.y, scale);
  std::int32_t width = to_device_saturating(requested.size.width, scale);
  std::int32_t height = to_device_saturating(requested.size.height, scale);
  // The server accepts no window of zero width or height. One bad dimension replaces both: 400 by
  // 0 becomes 800 by 600.
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  // Window managers place a window at exactly (0, 0) themselves; two pixels to the right keeps
  // an explicit position apart from "no position".
  std::int32_t created_x = x + 2;
  // The values must follow the bits of the value mask from the lowest up: border pixel, event
  // mask, colormap. The border pixel cannot be left out, since a window whose depth differs from
  // its parent's cannot inherit the parent's border and its creation would fail.
  std::uint32_t values[] = {screen->black_pixel, kWindowEventMask, colormap};
  HALVO_TRY_STATUS(check(
      c,
      xcb_create_window_checked(c, depth, id, screen->root, static_cast<std::int16_t>(created_x),
                                static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                                XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values),
      fmt::format("X11 CreateWindow failed. depth: {}, x_window: {}, visual_set.root: {}, bounds.origin.x.0: {}, "
                  "bounds.origin.y.0: {}, bounds.size.width.0: {}, bounds.size.height.0: {}",
                  depth, id, screen->root, x, y, width, height)));

  // Shared, because the close task of the destructor needs the state after the `X11Window` is
  // gone.
  auto state = std::make_shared<WindowState>(client->common->foreground_executor);
  state->connection = client->connection;
  state->window = id;
  state->visual = visual;
  state->screen_index = client->screen_index;
  state->root = screen->root;
  // The X parent is the root window even if `options.parent` is set; that one serves for the
  // transient hint of a floating window.
  state->parent = screen->root;
  state->atoms = client->atoms;
  state->client = client;
  state->handle = handle;
  state->scale = scale;
  state->csd_supported = client->csd_supported;
  state->appearance = client->common->appearance;
  state->background = options.background;
  state->see_through = see_through;
  // Fixed from here on, since an X window keeps the visual it was created with, whereas
  // `see_through` follows the background appearance.
  state->alpha_visual = deep.has_value();
  const Atoms& atoms = client->atoms;

  // One lambda for all the steps that can fail, so that each early return reaches the same
  // clean-up after it.
  auto setup = [&]() -> halvo::Status {
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::_NET_WM_PID], XCB_ATOM_CARDINAL, {pid},
                                       "X11 ChangeProperty for _NET_WM_PID failed."));
    if (options.minimum_size) {
      // The hint is in device pixels, rounded up like the native minimum frame.
      auto native = minimum_to_native(options.minimum_size->width, options.minimum_size->height, scale);
      // A size that cannot be converted becomes 0, which limits nothing, and does not fail the
      // creation. The frame extents are not taken off here, unlike in `apply_minimum_frame`.
      std::int32_t min_w = native ? native->width : 0;
      std::int32_t min_h = native ? native->height : 0;
      std::vector<std::uint32_t> hints(kHintsItems, 0);
      hints[0] = kMinimumSizeFlag;
      hints[5] = static_cast<std::uint32_t>(min_w);
      hints[6] = static_cast<std::uint32_t>(min_h);
      HALVO_TRY_STATUS(change_property32(c, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints,
                                         fmt::format("X11 change of WM_SIZE_HINTS failed. min_size: ({}, {})", min_w,
                                                     min_h)));
    }
    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry) return halvo::fail("X11 GetGeometry failed.");
    if (geometry->x == 0 && geometry->y == 0) {
      std::uint32_t position[] = {static_cast<std::uint32_t>(created_x), static_cast<std::uint32_t>(y)};
      xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    }
    if (options.title)
      HALVO_TRY_STATUS(change_property8(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *options.title,
                                        "X11 ChangeProperty8 on window title failed."));
    // A window manager looks at the window type when the window is mapped, so it has to be set
    // before that.
    if (options.kind == WindowKind::PopUp) {
      HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::_NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM,
                                         {atoms[Atom::_NET_WM_WINDOW_TYPE_NOTIFICATION]},
                                         "X11 ChangeProperty32 setting window type for pop-up failed."));
    } else if (options.kind == WindowKind::Floating) {
      if (parent)
        HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::WM_TRANSIENT_FOR], XCB_ATOM_WINDOW, {*parent},
                                           "X11 ChangeProperty32 setting WM_TRANSIENT_FOR for floating window failed."));
      HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::_NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM,
                                         {atoms[Atom::_NET_WM_WINDOW_TYPE_DIALOG]},
                                         "X11 ChangeProperty32 setting window type for floating window failed."));
    }
    // Without WM_DELETE_WINDOW a window manager may close the window by cutting the client's
    // connection. _NET_WM_SYNC_REQUEST lets it pace resizes by the counter created below.
    HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::WM_PROTOCOLS], XCB_ATOM_ATOM,
                                       {atoms[Atom::WM_DELETE_WINDOW], atoms[Atom::_NET_WM_SYNC_REQUEST]},
                                       "X11 ChangeProperty32 setting protocols failed."));
    // The sync extension requires this exchange before other sync requests.
    auto sync = own(xcb_sync_initialize_reply(c, xcb_sync_initialize(c, 3, 1), nullptr));
    if (!sync) return halvo::fail("X11 sync protocol initialize failed.");
    // `observe_native_bounds` sets this counter to the value the window manager asked for; the
    // property below is how the window manager finds it.
    state->sync_counter = xcb_generate_id(c);
    HALVO_TRY_STATUS(check(c, xcb_sync_create_counter_checked(c, state->sync_counter, xcb_sync_int64_t{0, 0}),
                           "X11 sync CreateCounter failed."));
    HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::_NET_WM_SYNC_REQUEST_COUNTER], XCB_ATOM_CARDINAL,
                                       {state->sync_counter},
                                       "X11 ChangeProperty32 setting sync request counter failed."));
    // The request takes a header followed directly by its mask words, so the two must lie back to
    // back in memory; the 1 in the header counts the single 32-bit word. One selection is for the
    // master devices, the other for all devices.
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } pointer_mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, 496}, device_mask{{XCB_INPUT_DEVICE_ALL, 1}, 2050};
    HALVO_TRY_STATUS(check(c, xcb_input_xi_select_events_checked(c, id, 1, &pointer_mask.head),
                           "X11 XiSelectEvents failed."));
    HALVO_TRY_STATUS(check(c, xcb_input_xi_select_events_checked(c, id, 1, &device_mask.head),
                           "X11 XiSelectEvents for device changes failed."));
    // A drag source looks for this property, and for the version in it, before it sends drag
    // messages to a window.
    HALVO_TRY_STATUS(change_property32(c, id, atoms[Atom::XdndAware], XCB_ATOM_ATOM, {kXdndVersion},
                                       "Failed to set XdndAware property"));
    flush_logged(c);
    // The renderer and the state start from the size the server reports, which need not be the
    // requested one.
    auto size = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!size) return halvo::fail("X11 GetGeometry failed.");
    state->drawable = Size<float>{float(size->width), float(size->height)};
    state->display = HALVO_TRY(client->display_for_screen(static_cast<std::uint32_t>(client->screen_index)));
    if (!client->gpu) return halvo::fail("Unable to init GPU context");
    auto renderer = gpu::GpuRenderer::create_for_xcb(*client->gpu, c, client->screen_index, id, state->visual,
                                                    size->width, size->height, state->see_through);
    if (!renderer) return std::unexpected(std::move(renderer).error());
    state->renderer = std::shared_ptr<gpu::GpuRenderer>(std::move(*renderer));
    state->gpu = client->gpu;
    // The position is the requested one and the size the server's, both turned into logical units:
    // 1600 pixels at scale 2 are 800.
    state->bounds = Bounds<float>{{float(created_x) / scale, float(y) / scale},
                                  {float(size->width) / scale, float(size->height) / scale}};
    HALVO_TRY_STATUS(read_window_state(*state));
    if (options.native_initializer) {
      // From here on the clean-up below releases the initializer as a destruction does.
      state->initializer = options.native_initializer;
      RawWindowHandle raw_window;
      raw_window.kind = RawWindowHandle::Kind::Xcb;
      raw_window.xcb_window = id;
      raw_window.xcb_visual = state->visual;
      RawDisplayHandle raw_display;
      raw_display.kind = RawWindowHandle::Kind::Xcb;
      raw_display.xcb_connection = c;
      raw_display.screen = state->screen_index;
      // A refusal reaches the initializer twice: `abort` here, then `window_closed` in the
      // clean-up, because it is already stored in the state.
      if (auto attached = state->initializer->initialize(state->handle.window_id, raw_window, raw_display); !attached) {
        state->initializer->abort(state->handle.window_id);
        return attached;
      }
    }
    return {};
  };
  if (auto done = setup(); !done) {
    if (state->initializer) state->initializer->window_closed(state->handle.window_id);
    state->renderer.reset();  // its swapchain goes before the X window it presents to
    // The caller gets the error of the setup; a failure to destroy the window is logged and does
    // not take its place.
    if (!check(c, xcb_destroy_window_checked(c, id), "X11 DestroyWindow failed."))
      log_error_at("X11 DestroyWindow failed while cleaning it up after setup failure.");
    return std::unexpected(std::move(done).error());
  }
  return std::unique_ptr<X11Window>(new X11Window(std::move(state)));
}

// Tears down in a fixed order: the initializer hears of the end while the X window still exists,
// then the renderer goes, then the window. The close callback is not called from here but from a
// foreground task.
X11Window::~X11Window() {
  WindowState& w = *state_;
  if (w.initializer) w.initializer->window_closed(w.handle.window_id);
  w.renderer.reset();  // its swapchain goes before the X window it presents to
  xcb_connection_t* c = w.connection.get();
  if (!check(c, xcb_destroy_window_checked(c, w.window), "X11 DestroyWindow failure.")) {
    log_error_at("X11 DestroyWindow failure.");
    return;
  }
  flush_logged(c);
  // Tells the other holders of the state, such as the hook of `frame_request_hook`, to send
  // nothing more for this window.
  w.owner_closed = true;
  // A window with `registered` unset gets neither its close callback nor `release_window`.
  if (!w.registered) return;
  // The task holds its own reference, since `this` does not exist any more when it runs.
  std::shared_ptr<WindowState> state = state_;
  w.foreground
      .spawn([state] {
        if (state->callbacks.close) {
          // Moved into a local so that the callable stays alive while it runs, even if the call
          // changes the slot.
          auto close = std::move(state->callbacks.close);
          close();
        }
        // The client lets go of the window after the callback has finished; a client that is
        // already gone has nothing to release.
        if (auto client = state->client.lock()) client->release_window(state->window);
      })
      .detach();
}

std::uint32_t X11Window::x_window() const { return state_->window; }

// Zero is not a valid window or visual id, so either one counts as no handle.
halvo::Result<RawWindowHandle> X11Window::window_handle() const {
  if (state_->owner_closed || state_->window == 0 || state_->visual == 0) return halvo::fail(kHandleUnavailable);
  RawWindowHandle handle;
  handle.kind = RawWindowHandle::Kind::Xcb;
  handle.xcb_window = state_->window;
  handle.xcb_visual = state_->visual;
  return handle;
}

halvo::Result<RawDisplayHandle> X11Window::display_handle() const {
  if (state_->owner_closed) return halvo::fail(kHandleUnavailable);
  RawDisplayHandle handle;
  handle.kind = RawWindowHandle::Kind::Xcb;
  // Borrowed: the pointer is good as long as the shared connection lives, and the receiver must
  // not disconnect it.
  handle.xcb_connection = state_->connection.get();
  handle.screen = state_->screen_index;
  return handle;
}

Bounds<float> X11Window::outer_bounds() const { return outer_of(*state_); }

// Needs both axes; a hidden window does not count as maximized even when both flags are set.
bool X11Window::is_maximized() const {
  return state_->maximized_vertically && state_->maximized_horizontally && !state_->hidden;
}

WindowBounds X11Window::window_bounds() const {
  return WindowBounds{is_maximized() ? WindowBounds::State::Maximized : WindowBounds::State::Windowed, outer_bounds()};
}

// Takes the client-drawn inset off the client bounds. The inset is in device pixels, so it is
// divided by the scale: at scale 2 an inset of 20 on each side turns 800 by 600 into 780 by 580
// and moves the origin by 10 both ways. A maximized window gives its bounds unchanged.
WindowBounds X11Window::inner_window_bounds() const {
  const WindowState& w = *state_;
  if (is_maximized()) return WindowBounds{WindowBounds::State::Maximized, w.bounds};
  float s = w.scale;
  Bounds<float> b = w.bounds;
  b.origin.x += float(w.inset.left) / s;
  b.origin.y += float(w.inset.top) / s;
  b.size.width -= float(w.inset.left + w.inset.right) / s;
  b.size.height -= float(w.inset.top + w.inset.bottom) / s;
  return WindowBounds{WindowBounds::State::Windowed, b};
}

Size<float> X11Window::content_size() const {
  return Size<float>{state_->drawable.width / state_->scale, state_->drawable.height / state_->scale};
}

// Leaves `bounds` and `drawable` as they are until `observe_native_bounds` takes in the new size.
// 640 units at scale 1.5 ask for 960 pixels.
void X11Window::resize(Size<float> size) {
  const WindowState& w = *state_;
  std::int32_t width = to_device_saturating(size.width, w.scale);
  std::int32_t height = to_device_saturating(size.height, w.scale);
  std::uint32_t values[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  // Not waited for: the window's frame at its new size follows the server's configure notify,
  // and a failure is logged when its error arrives.
  const xcb_void_cookie_t sent =
      xcb_configure_window(w.connection.get(), w.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  // The error of an unchecked request comes back with little more than its sequence number, so the
  // text to log is stored under that number. Without a client nothing is remembered, but the
  // request still goes out.
  if (auto client = w.client.lock())
    client->unchecked_requests.sent(sent.sequence, fmt::format("X11 ConfigureWindow failed. width: {}, height: {}", width, height));
  // Needed because nothing here waits for a reply, which would have sent the buffer by itself.
  flush_logged(w.connection.get());
}

// Moves and sizes the window so that its outer frame, borders included, covers `bounds`. The
// request to the server has to allow for the borders, and the window's gravity decides how.
// North-west gravity, static gravity and a window without borders are handled by ConfigureWindow;
// another gravity needs a message to the window manager, if it supports that.
halvo::Status X11Window::place_outer_frame(Bounds<float> bounds) {
  WindowState& w = *state_;
  if (w.owner_closed) return halvo::fail(kOwnerClosed);
  // One maximized axis is enough to refuse, unlike in `is_maximized`, which needs both.
  if (w.fullscreen || w.maximized_vertically || w.maximized_horizontally)
    return halvo::fail("cannot position a fullscreen or maximized X11 window");
  NativeRect outer = HALVO_TRY(to_native_rect(bounds, w.scale));
  // Read afresh, since an outdated border width would put the frame in the wrong place; missing
  // extents count as no borders.
  FrameExtents extents = HALVO_TRY(read_frame_extents(w)).value_or(FrameExtents{});
  xcb_connection_t* c = w.connection.get();
  // The ICCCM default, which holds when the hints are absent, too short or without the gravity
  // flag.
  std::uint32_t gravity = kGravityNorthWest;
  {
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kHintsItems), &error));
    if (error || !reply) return halvo::fail(request_failure(c, error, "X11 placement normal hints read failed"));
    // More lenient than `read_normal_hints`: the length is not checked, because just the flags and
    // item 17 are used and both are guarded by `count`.
    if (reply->type != XCB_NONE) {
      if (reply->type != XCB_ATOM_WM_SIZE_HINTS || reply->format != 32)
        return halvo::fail(
            halvo::Error(fmt::format("WM_NORMAL_HINTS has type {} and format {}", reply->type, reply->format))
                .with_context("X11 placement normal hints read failed"));
      int count = xcb_get_property_value_length(reply.get()) / 4;
      auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      // The flags are looked at once an item is known to exist, and item 17 needs all 18. A hint
      // of 15 items keeps north-west even with the flag set.
      if (count >= 1 && (items[0] & kGravityFlag) && count >= 18) gravity = items[17];
    }
  }
  // Without borders the outer and the client rectangle are the same, so the gravity makes no
  // difference.
  bool zero_extents = extents == FrameExtents{};
  if (gravity == kGravityNorthWest || gravity == kGravityStatic || zero_extents) {
    NativeRect request = HALVO_TRY(gravity_adjusted_request(outer, extents, gravity));
    // Negative positions pass through the unsigned values in two's complement and the server reads
    // them as signed: -5 goes out as 4294967291.
    std::uint32_t values[] = {static_cast<std::uint32_t>(request.x), static_cast<std::uint32_t>(request.y),
                              static_cast<std::uint32_t>(request.width), static_cast<std::uint32_t>(request.height)};
    HALVO_TRY_STATUS(check(c,
                           xcb_configure_window_checked(c, w.window,
                                                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                            XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                                        values),
                           "X11 native bounds request failed."));
  } else {
    // The root window's _NET_SUPPORTED lists what the running window manager understands. A
    // message it does not know would be dropped without an error, so the support is established
    // first.
    auto supported = own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w.root, w.atoms[Atom::_NET_SUPPORTED], XCB_ATOM_ATOM, 0, 0xFFFFFFFFu), nullptr));
    if (!supported) return halvo::fail("X11 placement protocol read failed.");
    bool has = false;
    // A missing property comes back with format 0, which leaves `has` false and ends in the
    // failure below.
    if (supported->format == 32) {
      int count = xcb_get_property_value_length(supported.get()) / 4;
      auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
      for (int i = 0; i < count; ++i) has |= atoms[i] == w.atoms[Atom::_NET_MOVERESIZE_WINDOW];
    }
    if (!has) return halvo::fail("X11 window manager cannot position this window with explicit gravity");
    // Worked out for north-west gravity whatever the hints say, so the flags sent with it have to
    // agree with that gravity.
    NativeRect request = HALVO_TRY(gravity_adjusted_request(outer, extents, kGravityNorthWest));
    HALVO_TRY_STATUS(send_to_root(w, w.atoms[Atom::_NET_MOVERESIZE_WINDOW],
                                  {kMoveResizeWindowFlags, static_cast<std::uint32_t>(request.x),
                                   static_cast<std::uint32_t>(request.y), static_cast<std::uint32_t>(request.width),
                                   static_cast<std::uint32_t>(request.height)},
                                  "X11 explicit-gravity bounds request failed."));
  }
  // A failed flush fails the placement, whereas `flush_logged` would only log it.
  if (xcb_flush(c) <= 0) return halvo::fail("X11 connection error while flushing");
  return {};
}

halvo::Result<TriState> X11Window::native_geometry_flag() const {
  if (state_->owner_closed) return halvo::fail(kOwnerClosed);
  return TriState();
}

// Takes in a new geometry, either handed over in `configured`, in device pixels relative to the
// root, or asked of the server when that is empty. State and renderer are updated before the
// callbacks run, so a callback that asks the window for its size or position gets the new values.
halvo::Status observe_native_bounds(const std::shared_ptr<WindowState>& window, std::optional<NativeRect> configured) {
  WindowState& w = *window;
  FrameExtents extents = HALVO_TRY(known_frame_extents(w)).value_or(FrameExtents{});
  if (w.owner_closed) return halvo::fail("cannot observe a destroyed X11 window");
  // Has to be taken before `bounds` and `extents` change, since `moved` compares it with the
  // result.
  Bounds<float> before = outer_of(w);
  xcb_connection_t* c = w.connection.get();
  if (!configured) {
    xcb_generic_error_t* error = nullptr;
    // Both asked at once: one round trip to the server instead of two.
    const auto geometry_asked = xcb_get_geometry(c, w.window);
    // Translates the window's own corner to the root. The position in the geometry reply is
    // relative to the parent, which is the window manager's frame once it has put one around the
    // window.
    const auto translation_asked = xcb_translate_coordinates(c, w.window, w.root, 0, 0);
    auto geometry = own(xcb_get_geometry_reply(c, geometry_asked, &error));
    if (!geometry || error) {
      // Nobody will collect the second reply after this return, and xcb would keep it queued.
      xcb_discard_reply(c, translation_asked.sequence);
      return halvo::fail(request_failure(c, error, "X11 observed bounds geometry failed."));
    }
    auto translated = own(xcb_translate_coordinates_reply(c, translation_asked, &error));
    if (!translated || error) return halvo::fail(request_failure(c, error, "X11 observed bounds translation failed."));
    if (!translated->same_screen) return halvo::fail("X11 observed bounds are on another screen");
    configured = NativeRect{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
  }
  const auto width = static_cast<std::uint32_t>(configured->width);
  const auto height = static_cast<std::uint32_t>(configured->height);
  w.bounds = Bounds<float>{{float(configured->x) / w.scale, float(configured->y) / w.scale},
                           {float(width) / w.scale, float(height) / w.scale}};
  // A new border alone can move the outer frame: at scale 1, a left border that grows from 0 to 4
  // shifts the frame by 4 although the client area stays put.
  w.extents = extents;
  Bounds<float> after = outer_of(w);
  bool moved = !(after.origin.x == before.origin.x) || !(after.origin.y == before.origin.y);
  w.drawable = Size<float>{float(width), float(height)};
  if (w.renderer) w.renderer->update_drawable_size(width, height);
  // Answers the window manager's sync request by setting the counter to the value it gave. The
  // request is cleared before the write, so each value is answered once at most.
  if (w.pending_sync) {
    std::uint64_t value = *w.pending_sync;
    w.pending_sync.reset();
    // The protocol splits the 64-bit value into a signed high and an unsigned low half: 4294967298
    // becomes 1 and 2.
    xcb_sync_int64_t counter_value{static_cast<std::int32_t>(value >> 32), static_cast<std::uint32_t>(value)};
    HALVO_TRY_STATUS(check(c, xcb_sync_set_counter_checked(c, w.sync_counter, counter_value),
                           "X11 sync SetCounter failed."));
  }
  Size<float> drawable = w.drawable;
  float scale = w.scale;
  // Runs on each observation that gets this far, even when the size is unchanged, while the moved
  // callback needs a changed origin.
  linux_platform::call_stored(w.callbacks.resize, drawable, scale);
  if (moved) linux_platform::call_stored(w.callbacks.moved);
  return {};
}

// Sets the size hint so that the outer frame does not go below `width` by `height`, given in
// logical units. The hint limits the client area, so the borders are subtracted first. What an
// existing hint says besides the minimum is kept. Hint and extents are read back after the write,
// and the state records the minimum when both agree.
halvo::Result<MinimumFrameSupport> apply_minimum_frame(WindowState& w, float width, float height) {
  if (w.owner_closed) return halvo::fail(kOwnerClosed);
  if (w.minimum_failed) return halvo::fail("native minimum hint previously failed validation");
  float scale = w.scale;
  // Without a window manager's extents (none set when last read, no notify since) there is
  // nothing to work the hint out from; extents that are set are read afresh.
  if (w.known_frame_extents && !*w.known_frame_extents)
    return halvo::fail(kNoFrameExtents);
  FrameExtents extents = HALVO_TRY(require_current_frame_extents(w));
  NativeSize frame = HALVO_TRY(minimum_to_native(width, height, scale));
  std::uint32_t horizontal = extents.left + extents.right;
  std::uint32_t vertical = extents.top + extents.bottom;
  // Unsigned addition wraps on overflow, and a wrapped sum is smaller than its operands.
  if (horizontal < extents.left || vertical < extents.top) return halvo::fail("native frame extents overflow");
  // Signed and 64 bits wide, so borders larger than the frame give a negative number and no huge
  // one. A frame of 400 by 300 pixels with 4 left, 4 right, 30 top and 4 bottom leaves 392 by 266.
  std::int64_t client_w = std::int64_t(frame.width) - horizontal;
  std::int64_t client_h = std::int64_t(frame.height) - vertical;
  if (client_w <= 0 || client_h <= 0) return halvo::fail("minimum frame is smaller than native borders");
  std::vector<std::uint32_t> hints = HALVO_TRY(read_normal_hints(w));
  // A full-length block of zeros has no flag set, so the items not filled in below claim nothing.
  if (hints.empty()) hints.assign(kHintsItems, 0);
  if (client_w > std::numeric_limits<std::int32_t>::max() || client_h > std::numeric_limits<std::int32_t>::max())
    return halvo::fail("invalid ICCCM client minimum");
  if (hints.size() < 15 || hints.size() > kHintsItems) return halvo::fail("invalid or oversized ICCCM size hints");
  // The maximum counts just when its flag is set. A minimum above it would contradict the hint, so
  // the call fails before anything is written.
  if ((hints[0] & kMaximumSizeFlag) &&
      (std::int64_t(hints[7]) < client_w || std::int64_t(hints[8]) < client_h))
    return halvo::fail("minimum conflicts with current ICCCM maximum");
  // Added to the flags already there, or the other hints of the window would lose their meaning.
  hints[0] |= kMinimumSizeFlag;
  hints[5] = static_cast<std::uint32_t>(client_w);
  hints[6] = static_cast<std::uint32_t>(client_h);
  xcb_connection_t* c = w.connection.get();
  auto written = change_property32(c, w.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints,
                                   "X11 minimum frame hint write failed");
  if (!written) return std::unexpected(std::move(written).error());
  if (xcb_flush(c) <= 0) return halvo::fail("X11 connection error while flushing");
  std::vector<std::uint32_t> back = HALVO_TRY(read_normal_hints(w));
  // Compares the complete hint, so a change that someone else made to another item in the meantime
  // is noticed as well.
  if (back != hints) return halvo::fail("native minimum hint readback disagrees with complete requested hints");
  // The client minimum was derived from the extents read at the start; if they or the scale
  // changed since, it no longer stands for the frame asked for. A failure at this point leaves the
  // hint on the server and skips the recording below.
  FrameExtents again = HALVO_TRY(require_current_frame_extents(w));
  if (again != extents || !(w.scale == scale))
    return halvo::fail("native frame extents/scale changed during minimum hint update");
  w.minimum_requested = true;
  // Kept in logical units as passed in, not as the device pixels written to the hint.
  w.requested_minimum = Size<float>{width, height};
  return MinimumFrameSupport::Applied;
}

halvo::Result<MinimumFrameSupport> X11Window::apply_native_minimum_size(float width, float height) {
  return apply_minimum_frame(*state_, width, height);
}

// The reverse of `apply_minimum_frame`: adds the current borders to the client minimum in the
// hints and divides by the scale. A hint of 392 by 266 with borders of 8 across and 34 down gives
// 400 by 300 at scale 1. An empty optional means that no minimum is set.
halvo::Result<std::optional<Size<float>>> X11Window::observed_minimum_frame() const {
  WindowState& w = *state_;
  if (w.owner_closed || w.minimum_failed) return halvo::fail("native X11 minimum owner is closed or invalid");
  float scale = w.scale;
  FrameExtents extents = HALVO_TRY(require_current_frame_extents(w));
  std::vector<std::uint32_t> hints = HALVO_TRY(read_normal_hints(w));
  // Once the vector is known not to be empty, items 5 and 6 exist too, as `read_normal_hints`
  // returns at least 15.
  if (hints.empty() || !(hints[0] & kMinimumSizeFlag)) return std::optional<Size<float>>();
  if (!std::isfinite(scale) || !(scale > 0)) return halvo::fail("invalid minimum-size scale");
  auto min_w = static_cast<std::int32_t>(hints[5]);
  auto min_h = static_cast<std::int32_t>(hints[6]);
  if (min_w <= 0 || min_h <= 0) return halvo::fail("invalid native client minimum");
  // Widened before the additions, so that a large minimum and large borders cannot wrap before the
  // range is tested.
  std::int64_t frame_w = std::int64_t(min_w) + extents.left + extents.right;
  std::int64_t frame_h = std::int64_t(min_h) + extents.top + extents.bottom;
  if (frame_w > std::numeric_limits<std::int32_t>::max() || frame_h > std::numeric_limits<std::int32_t>::max())
    return halvo::fail("native frame minimum overflows");
  Size<float> answer{float(frame_w) / scale, float(frame_h) / scale};
  // A tiny positive scale passes the earlier test and can still push the quotient to infinity.
  if (!std::isfinite(answer.width) || !std::isfinite(answer.height) || !(answer.width > 0) || !(answer.height > 0))
    return halvo::fail("minimum frame dimensions must be finite and positive");
  return std::optional<Size<float>>(answer);
}

// Answers from the last observation without a request, unlike `observed_minimum_frame`, which
// reads the server.
halvo::Result<Bounds<float>> X11Window::observed_native_bounds() const {
  if (state_->owner_closed) return halvo::fail(kOwnerClosed);
  return outer_of(*state_);
}

float X11Window::scale_factor() const { return state_->scale; }
WindowAppearance X11Window::appearance() const { return state_->appearance; }
std::shared_ptr<PlatformDisplay> X11Window::display() const { return state_->display; }

// Costs a round trip on each call. A failed query gives (0, 0), which a caller cannot tell from
// the window's corner.
Point<float> X11Window::mouse_position() const {
  const WindowState& w = *state_;
  xcb_connection_t* c = w.connection.get();
  auto reply = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, w.window), nullptr));
  if (!reply) {
    log_error_at("X11 QueryPointer failed.");
    return {};
  }
  // Logical and relative to the window, like every other position of the interface.
  return Point<float>{float(reply->win_x) / w.scale, float(reply->win_y) / w.scale};
}

// Modifiers and caps lock are kept by the client and not by each window; once the client is gone,
// nothing counts as held.
Modifiers X11Window::modifiers() const {
  auto client = state_->client.lock();
  return client ? client->modifiers : Modifiers{};
}

bool X11Window::capslock() const {
  auto client = state_->client.lock();
  return client && client->capslock;
}

void X11Window::set_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
  state_->input_handler = std::move(handler);
}
// Leaves the slot empty, so text and preedits are dropped until a handler is set again.
std::unique_ptr<PlatformInputHandler> X11Window::take_input_handler() { return std::move(state_->input_handler); }

// Without a client or an `ime_area` the position is dropped.
void X11Window::update_ime_position(Bounds<float> caret) {
  auto client = state_->client.lock();
  if (client && client->ime_area) client->ime_area(caret);
}

// Asks twice: the message is for a window manager, and the direct focus request also works where
// none is running. The server refuses focus for a window that is not viewable. The failures are
// logged separately, so the second request goes out even if the first one fails.
void X11Window::activate() {
  const WindowState& w = *state_;
  log_failure(send_to_root(w, w.atoms[Atom::_NET_ACTIVE_WINDOW], {1, XCB_CURRENT_TIME, 0, 0, 0},
                           "X11 SendEvent to activate window failed."));
  log_failure(check(w.connection.get(),
                    xcb_set_input_focus_checked(w.connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, w.window,
                                                XCB_CURRENT_TIME),
                    "X11 SetInputFocus failed."));
  flush_logged(w.connection.get());
}

bool X11Window::is_active() const { return state_->active; }
bool X11Window::is_hovered() const { return state_->hovered; }

// The title goes into the old WM_NAME and, marked as UTF-8, into _NET_WM_NAME, which EWMH window
// managers prefer. Either write is tried whatever becomes of the other.
void X11Window::set_title(const std::string& title) {
  const WindowState& w = *state_;
  xcb_connection_t* c = w.connection.get();
  log_failure(change_property8(c, w.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title,
                               "X11 ChangeProperty8 on WM_NAME failed."));
  log_failure(change_property8(c, w.window, w.atoms[Atom::_NET_WM_NAME], w.atoms[Atom::UTF8_STRING], title,
                               "X11 ChangeProperty8 on _NET_WM_NAME failed."));
  flush_logged(c);
}

// Changes how the surface is composed, not the window's visual: a window created without an alpha
// visual keeps `shows_transparency` false whatever is set here.
void X11Window::set_background_appearance(WindowBackgroundAppearance appearance) {
  state_->background = appearance;
  state_->see_through = appearance != WindowBackgroundAppearance::Opaque;
  if (state_->renderer) state_->renderer->update_transparency(state_->see_through);
}

// A request to the window manager; `hidden` changes when `read_window_state` next finds the state
// in the property.
void X11Window::minimize() {
  const WindowState& w = *state_;
  log_failure(send_to_root(w, w.atoms[Atom::WM_CHANGE_STATE], {3, 0, 0, 0, 0}, "X11 SendEvent to minimize window failed."));
  flush_logged(w.connection.get());
}

// Names both axes in a single message. The maximized flags stay as they are until
// `read_window_state` reads the outcome.
void X11Window::zoom() {
  const WindowState& w = *state_;
  log_failure(send_to_root(w, w.atoms[Atom::_NET_WM_STATE],
                           {2, w.atoms[Atom::_NET_WM_STATE_MAXIMIZED_VERT], w.atoms[Atom::_NET_WM_STATE_MAXIMIZED_HORZ], 1, 0},
                           "X11 SendEvent to maximize a window failed."));
  flush_logged(w.connection.get());
}

// Just one state changes, so the slot for a second one stays 0; `fullscreen` follows through
// `read_window_state`.
void X11Window::toggle_fullscreen() {
  const WindowState& w = *state_;
  log_failure(send_to_root(w, w.atoms[Atom::_NET_WM_STATE], {2, w.atoms[Atom::_NET_WM_STATE_FULLSCREEN], 0, 1, 0},
                           "X11 SendEvent to fullscreen a window failed."));
  flush_logged(w.connection.get());
}

bool X11Window::is_fullscreen() const { return state_->fullscreen; }

// Like the setters below, replaces the callback set before: there is one slot for each kind of
// event.
void X11Window::on_request_frame(FrameCallback callback) { state_->callbacks.frame = std::move(callback); }
void X11Window::on_input(InputCallback callback) { state_->callbacks.input = std::move(callback); }
void X11Window::on_active_status_change(BoolCallback callback) { state_->callbacks.active = std::move(callback); }
void X11Window::on_hover_status_change(BoolCallback callback) { state_->callbacks.hover = std::move(callback); }
void X11Window::on_resize(ResizeCallback callback) { state_->callbacks.resize = std::move(callback); }
void X11Window::on_moved(VoidCallback callback) { state_->callbacks.moved = std::move(callback); }
void X11Window::on_should_close(CloseRequestCallback callback) { state_->callbacks.should_close = std::move(callback); }
void X11Window::on_close(VoidCallback callback) { state_->callbacks.close = std::move(callback); }
void X11Window::on_appearance_changed(VoidCallback callback) { state_->callbacks.appearance = std::move(callback); }

// Whether the window got a 32-bit visual at creation, not whether its present background is
// see-through.
bool X11Window::shows_transparency() const { return state_->alpha_visual; }

// The hook may be kept longer than the window: it refers to the state weakly and does nothing once
// the state is gone or the window destroyed.
std::shared_ptr<std::function<void()>> X11Window::frame_request_hook() {
  std::weak_ptr<WindowState> weak = state_;
  return std::make_shared<std::function<void()>>([weak] {
    auto window = weak.lock();
    if (!window || window->owner_closed) return;
    if (auto client = window->client.lock()) want_frame(client, window->window);
  });
}

// Counts each call in `frames_drawn`, including one that presents nothing. Whether the frame got
// out is told by `frames_unacquired`: an unchanged number after the draw means that it did.
void X11Window::draw(const Scene& scene, const FrameContours* contours) {
  ++state_->frames_drawn;
  if (!state_->renderer) return;
  const std::uint64_t unacquired = state_->renderer->frames_unacquired();
  state_->renderer->draw(scene, contours);
  if (state_->renderer->frames_unacquired() == unacquired) return;
  // Nothing reached the screen (the surface went out of date): the next tick presents this
  // frame again, or the window would keep showing the old one until something else changes.
  auto client = state_->client.lock();
  if (!client) return;
  // A retry is asked for if the client still has a record of the window; the mark in the record
  // goes first, then the request for a frame.
  if (auto record = client->windows.find(state_->window); record != client->windows.end()) {
    record->second.expose_pending = true;
    want_frame(client, state_->window);
  }
}

// Null without a renderer, so the caller has to test the result.
std::shared_ptr<PlatformAtlas> X11Window::sprite_atlas() {
  if (!state_->renderer) return nullptr;
  return state_->renderer->atlas();
}

std::optional<GpuSpecs> X11Window::gpu_specs() const {
  if (!state_->renderer || !state_->gpu) return std::nullopt;
  const gpu::DeviceCapabilities& device = state_->gpu->device()->capabilities();
  return GpuSpecs{device.is_software_emulated, device.device_name, device.driver_name, device.driver_info};
}

void X11Window::request_decorations(WindowDecorations decorations) {
  WindowState& w = *state_;
  // A window that draws its own frame and controls wants none from the window manager, even
  // where no compositor is present (openbox alone): a server frame around it would show two title
  // bars. Only the client inset and its tiling need the desktop's support.
  const bool own_frame = decorations == WindowDecorations::Client;
  // `own_frame` decides what the window manager is told and `client_drawn` what
  // `window_decorations` reports. Without `csd_supported` the server's frame is switched off all
  // the same, but no client decorations are reported.
  const bool client_drawn = own_frame && w.csd_supported;
  std::uint32_t d = own_frame ? 0 : 1;
  auto written = change_property32(w.connection.get(), w.window, w.atoms[Atom::_MOTIF_WM_HINTS],
                                   w.atoms[Atom::_MOTIF_WM_HINTS], {2, 0, d, 0, 0},
                                   "X11 ChangeProperty for _MOTIF_WM_HINTS failed.");
  // A failed write leaves the state as it was, so it does not claim decorations that the server
  // never heard of.
  if (!written) {
    log_failure(written);
    return;
  }
  w.csd_in_force = client_drawn;
  w.see_through = w.background != WindowBackgroundAppearance::Opaque;
  if (w.renderer) w.renderer->update_transparency(w.see_through);
  // Serves as the notice that the decorations may have changed, since there is no callback of
  // their own for them.
  linux_platform::call_stored(w.callbacks.appearance);
}

// Asks the window manager to show its menu at `position`, which is logical and relative to the
// window and is sent relative to the root.
void X11Window::show_window_menu(Point<float> position) {
  const WindowState& w = *state_;
  xcb_connection_t* c = w.connection.get();
  // A button press can leave the pointer grabbed by this client, and the window manager could not
  // then take it for its menu.
  log_failure(check(c, xcb_ungrab_pointer_checked(c, XCB_CURRENT_TIME), "X11 UngrabPointer failed."));
  // The request takes 16-bit coordinates, and converting a number outside that range would be
  // undefined, hence the limits. NaN would pass through the clamp and so becomes 0 first. 100.6 at
  // scale 2 gives 201.
  auto clamp = [&](float v) {
    double scaled = double(v) * w.scale;
    if (std::isnan(scaled)) scaled = 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  };
  auto translated = own(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, w.window, w.root, clamp(position.x), clamp(position.y)), nullptr));
  if (!translated) {
    log_error_at("X11 TranslateCoordinates failed.");
    return;
  }
  log_failure(send_to_root(w, w.atoms[Atom::_GTK_SHOW_WINDOW_MENU],
                           {1, static_cast<std::uint32_t>(translated->dst_x), static_cast<std::uint32_t>(translated->dst_y), 0, 0},
                           "X11 SendEvent to show window menu failed."));
  flush_logged(c);
}

namespace {
// Hands an interactive move or resize to the window manager, which follows the pointer from the
// root position given here. It needs the pointer for itself, so a failed release ends the call,
// while `show_window_menu` logs it and goes on.
void move_resize(const WindowState& w, std::uint32_t direction) {
  xcb_connection_t* c = w.connection.get();
  auto ungrab = check(c, xcb_ungrab_pointer_checked(c, XCB_CURRENT_TIME), "X11 UngrabPointer before move/resize of window failed.");
  if (!ungrab) return log_failure(ungrab);
  auto pointer = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, w.window), nullptr));
  if (!pointer) return log_error_at("X11 QueryPointer before move/resize of window failed.");
  log_failure(send_to_root(w, w.atoms[Atom::_NET_WM_MOVERESIZE],
                           {static_cast<std::uint32_t>(pointer->root_x), static_cast<std::uint32_t>(pointer->root_y),
                            direction, 0, 0},
                           "X11 SendEvent to move/resize window failed."));
  flush_logged(c);
}
}  // namespace

void X11Window::start_window_move() { move_resize(*state_, 8); }

void X11Window::start_window_resize(ResizeEdge edge) {
  // Indexed by the value of the enum, so the entries have to follow the order of `ResizeEdge`, and
  // a new edge needs a new entry.
  static constexpr std::uint32_t kDirections[] = {1, 2, 3, 4, 5, 6, 7, 0};
  move_resize(*state_, kDirections[static_cast<std::size_t>(edge)]);
}

// Reports client decorations when they are both supported and in force, and a default answer
// otherwise. For the tiling, fullscreen comes first and touches all four edges; next come the edge
// constraints, and the maximized flags count when there are none.
Decorations X11Window::window_decorations() const {
  const WindowState& w = *state_;
  if (!(w.csd_supported && w.csd_in_force)) return Decorations{};
  Decorations d{WindowDecorations::Client, {}};
  if (w.fullscreen) {
    d.tiling = Tiling{true, true, true, true};
  } else if (w.edge_constraints) {
    d.tiling = Tiling{w.edge_constraints->tiled_top(), w.edge_constraints->tiled_left(),
                      w.edge_constraints->tiled_right(), w.edge_constraints->tiled_bottom()};
  } else {
    // The order is top, left, right, bottom: a window maximized just vertically gets true, false,
    // false, true.
    d.tiling = Tiling{w.maximized_vertically, w.maximized_horizontally, w.maximized_horizontally, w.maximized_vertically};
  }
  return d;
}

// WM_CLASS holds an instance and a class name, and the same id serves as both, with a NUL between
// them. Appending the NUL as a character keeps it in the string.
void X11Window::set_app_id(const std::string& app_id) {
  const WindowState& w = *state_;
  std::string value = app_id + '\0' + app_id;
  log_failure(change_property8(w.connection.get(), w.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, value,
                               "X11 ChangeProperty8 for WM_CLASS failed."));
}

// Separate from `create`, so that a title or decorations set in between are in place when the
// window first appears.
halvo::Status X11Window::map_window() {
  const WindowState& w = *state_;
  HALVO_TRY_STATUS(check(w.connection.get(), xcb_map_window_checked(w.connection.get(), w.window), "X11 MapWindow failed."));
  flush_logged(w.connection.get());
  return {};
}

// Publishes the client-drawn margin around the visible frame, in device pixels. An edge that is
// tiled or maximized has no margin, and a fullscreen window has none at all, in the same order of
// precedence as in `window_decorations`.
void X11Window::set_client_inset(float inset) {
  WindowState& w = *state_;
  double scaled = double(inset) * w.scale;
  std::uint32_t device = 0;
  // Converting a double beyond the unsigned range would be undefined, so large values are capped.
  // Zero, negative and NaN results fail both tests and leave `device` at 0. An inset of 10.5 at
  // scale 2 gives 21.
  if (scaled > 4294967040.0)
    device = 4294967295u;
  else if (scaled > 0)
    device = static_cast<std::uint32_t>(scaled);
  FrameExtents next{device, device, device, device};
  if (w.fullscreen) {
    next = FrameExtents{};
  } else if (w.edge_constraints) {
    if (w.edge_constraints->tiled_left()) next.left = 0;
    if (w.edge_constraints->tiled_right()) next.right = 0;
    if (w.edge_constraints->tiled_top()) next.top = 0;
    if (w.edge_constraints->tiled_bottom()) next.bottom = 0;
  } else {
    if (w.maximized_horizontally) next.left = next.right = 0;
    if (w.maximized_vertically) next.top = next.bottom = 0;
  }
  // An unchanged inset sends nothing, so repeated calls with the same value cost no round trip.
  if (next == w.inset) return;
  w.inset = next;
  log_failure(change_property32(w.connection.get(), w.window, w.atoms[Atom::_GTK_FRAME_EXTENTS], XCB_ATOM_CARDINAL,
                                {next.left, next.right, next.top, next.bottom},
                                "X11 ChangeProperty for _GTK_FRAME_EXTENTS failed."));
}

// The flag is set first, so a callback that asks `is_hovered` gets the new answer.
void notify_hover(const std::shared_ptr<WindowState>& window, bool hovered) {
  window->hovered = hovered;
  linux_platform::call_stored(window->callbacks.hover, hovered);
}

namespace {

// The handler is out of the window while its forwarding runs, so that the window update it
// starts may reach this window again (a draw hands over a handler through the same slot). The
// path's own handler goes back afterwards and whatever the slot received meanwhile is dropped.
template <typename F>
void with_taken_input_handler(WindowState& w, F&& use) {
  std::unique_ptr<PlatformInputHandler> handler = std::move(w.input_handler);
  // A nested call finds the slot empty while the handler is in use, and its text is then dropped.
  if (!handler) return;
  use(*handler);
  std::unique_ptr<PlatformInputHandler> meanwhile = std::exchange(w.input_handler, std::move(handler));
  // Destroyed after the path's own handler is back, so whatever this destruction sets off finds
  // the slot in order.
  meanwhile.reset();
}

}  // namespace

// Offers the event to the input callback first. If that lets it propagate, or no callback is set,
// a key press that carries text is inserted through the input handler.
void deliver_input(const std::shared_ptr<WindowState>& window, const InputEvent& event) {
  WindowState& w = *window;
  std::optional<DispatchEventResult> answer;
  if (w.callbacks.input) {
    // Out of its slot while it runs, so the callback may install another one without destroying
    // itself. It goes back if the slot is still empty; a newly installed callback stays.
    auto callback = std::move(w.callbacks.input);
    answer = callback(event);
    if (!w.callbacks.input) w.callbacks.input = std::move(callback);
  }
  if (answer && !answer->propagate) return;
  const auto* down = std::get_if<KeyDownEvent>(&event);
  if (!down || !down->keystroke.key_char) return;
  const Modifiers& m = down->keystroke.modifiers;
  // With one of these held the key is a shortcut and not text. Shift is not among them, as it
  // belongs to ordinary typing.
  if (m.control || m.alt || m.platform || m.function) return;
  with_taken_input_handler(w, [&](PlatformInputHandler& handler) {
    // Giving no range leaves it to the handler what the text replaces.
    handler.replace_range(std::nullopt, *down->keystroke.key_char);
  });
}

// Committed text goes directly to the handler; the input callback does not see it.
void ime_commit(const std::shared_ptr<WindowState>& window, const std::string& text) {
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) { handler.replace_range(std::nullopt, text); });
}

// Inserts the text as marked, which is how `remove_marked_text` later finds it.
void ime_preedit(const std::shared_ptr<WindowState>& window, const std::string& text) {
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) {
    handler.replace_and_mark_range(std::nullopt, text, std::nullopt);
  });
}

// The preedit goes in before the area is asked for, because it can move the selection that the
// candidate window is placed by. Without an area the window is not placed.
void input_method_preedit(const std::shared_ptr<WindowState>& window, const std::string& text,
                          const std::function<void(Bounds<float> device_area)>& place_candidate_window) {
  ime_preedit(window, text);
  if (auto area = input_method_area(window)) place_candidate_window(*area);
}

// Deletes the marked text by putting an empty string in its range; without a marked range nothing
// changes.
void remove_marked_text(const std::shared_ptr<WindowState>& window) {
  with_taken_input_handler(*window, [](PlatformInputHandler& handler) {
    if (auto marked = handler.marked_range()) handler.replace_range(marked, "");
  });
}

// Ends the marking through the handler and, unlike `remove_marked_text`, does not ask for any text
// to be replaced.
void unmark_text(const std::shared_ptr<WindowState>& window) {
  with_taken_input_handler(*window, [](PlatformInputHandler& handler) { handler.unmark(); });
}

// Where the selected text lies, in device pixels: a corner at (10, 20) and scale 1.5 gives (15,
// 30). Empty without a handler, a selection or bounds for it.
std::optional<Bounds<float>> input_method_area(const std::shared_ptr<WindowState>& window) {
  const float scale = window->scale;
  std::optional<Bounds<float>> bounds;
  with_taken_input_handler(*window, [&](PlatformInputHandler& handler) {
    if (auto selection = handler.selected_range(true)) bounds = handler.bounds_of_range(selection->range);
  });
  if (!bounds) return std::nullopt;
  return Bounds<float>{{bounds->origin.x * scale, bounds->origin.y * scale},
                       {bounds->size.width * scale, bounds->size.height * scale}};
}

}  // namespace glaze::x11
