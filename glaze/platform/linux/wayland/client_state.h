#pragma once
// The state the Wayland client shares with its windows and protocol handlers (internal to the
// back end). Everything here lives on the main thread; handlers take what they need, release
// it and only then call into a window, since window callbacks may reach the client again.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/platform/linux/linux_common.h"
#include "glaze/platform/linux/wayland/protocols.h"
#include "glaze/platform/linux/wayland/rules.h"
#include "glaze/platform/linux/wayland/wayland_library.h"
#include "glaze/platform/platform_window.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_state;

namespace glaze::gpu {
class GpuContext;
class GpuRenderer;
}  // namespace glaze::gpu

namespace glaze::wayland {

struct WaylandClientState;
struct WaylandWindowState;

// The weak reference every protocol handler and loop callback holds to the client state.
struct ClientStatePtr {
  std::weak_ptr<WaylandClientState> state;
  // A handler running after the client is gone is a broken invariant: the process stops.
  std::shared_ptr<WaylandClientState> get_client() const;
};

inline constexpr const char* kInvalidClientPointer = "The pointer should always be valid when dispatching in wayland";
inline constexpr const char* kCompositorName = "Wayland";
inline constexpr const char* kAppAlreadyRunning = "App is already running";

// The bound globals; each window keeps a copy.
struct WaylandGlobals {
  wl_event_queue* queue = nullptr;
  std::optional<ForegroundExecutor> foreground;
  wl_seat* seat = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  xdg_activation_v1* activation = nullptr;
  zxdg_exporter_v2* exporter = nullptr;  // xdg-foreign: window handles for portal dialogs
  wp_cursor_shape_manager_v1* cursor_shape_manager = nullptr;
  wl_data_device_manager* data_device_manager = nullptr;
  zwp_primary_selection_device_manager_v1* primary_selection_manager = nullptr;
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* fractional_scale_manager = nullptr;
  zxdg_decoration_manager_v1* decoration_manager = nullptr;
  zwp_text_input_manager_v3* text_input_manager = nullptr;
  org_kde_kwin_blur_manager* blur_manager = nullptr;
  // Bound versions, for the version table and the surface's scale events.
  std::map<std::string, std::uint32_t> versions;
};

struct InputSerials {
  std::uint32_t pointer_enter = 0;
  std::uint32_t pointer_button = 0;
  std::uint32_t key_press = 0;
  std::uint32_t data_device = 0;
  // The serial of the newest key or button event: a selection set after a mouse-only copy
  // carries the click's serial (a compositor drops a selection request with serial 0).
  std::uint32_t latest_press = 0;
  std::optional<std::uint32_t> input_method;
};

// Another client's offer object, shared by every list that names it and destroyed exactly
// once: when its last holder lets go, or earlier when a drag ends with it. A destroyed object
// is never sent a request.
struct OfferObject {
  wl_data_offer* data = nullptr;
  zwp_primary_selection_offer_v1* primary = nullptr;
  // A task may hold the object past the client: requests go out only while the client lives.
  std::weak_ptr<WaylandClientState> client;
  OfferObject() = default;
  OfferObject(const OfferObject&) = delete;
  OfferObject& operator=(const OfferObject&) = delete;
  ~OfferObject() { destroy(); }
  void destroy();
  bool alive() const { return data || primary; }
};

struct SelectionOffer {
  std::vector<std::string> mime_types;  // in the order the offering client announced them
  std::shared_ptr<OfferObject> object;
};

struct DragState {
  std::shared_ptr<OfferObject> offer;  // set and cleared together with the window
  std::weak_ptr<WaylandWindowState> window;
  Point<float> position;
  bool active() const { return offer != nullptr; }
};

// The listener record of one of our selection sources.
struct SourceRecord {
  std::weak_ptr<WaylandClientState> client;
  bool primary = false;
};

// What an activation token is for; each token keeps its own, so two requests in flight each
// carry out their own intent with their own token.
struct ActivationIntent {
  enum class Kind : std::uint8_t { OpenUrl, RevealPath, ActivateWindow };
  Kind kind = Kind::OpenUrl;
  std::string target;             // the URL or the path
  std::uint32_t surface_id = 0;   // the window to activate
};
struct ActivationRecord {
  std::weak_ptr<WaylandClientState> client;
  ActivationIntent pending_activation;
};

struct WaylandClipboard {
  std::string self_mime_type;  // "pid/" and this process's id: marks the selections we own
  std::optional<ClipboardItem> own_clipboard;
  std::optional<ClipboardItem> own_primary;
  std::optional<ClipboardItem> cached_clipboard;
  std::optional<SelectionOffer> current_clipboard;
  std::optional<ClipboardItem> cached_primary;
  std::optional<SelectionOffer> current_primary;
  // The listener records of our live sources, released at `cancelled` or with the client.
  std::map<void*, std::unique_ptr<SourceRecord>> sources;
};

struct KeyRepeat {
  std::optional<std::uint32_t> keycode;
  std::chrono::milliseconds delay{500};
  std::uint64_t current_id = 0;
  std::int32_t characters_per_second = 16;
};

// The pointer cursor drawn from an XCursor theme: its own surface, the shared-memory global
// the theme's images are loaded into, and the theme with the name and size it was loaded for.
struct WaylandCursor {
  wl_surface* surface = nullptr;
  wl_shm* shm = nullptr;
  std::unique_ptr<CursorTheme> theme;
  std::optional<std::string> theme_name;  // none when it came from the environment
  std::uint32_t theme_size = 0;
  std::uint32_t size = kCursorSize;       // logical pixels
  std::uint32_t load_size = kCursorSize;  // what is loaded: size times the output scale

  // Loads `name` at `load_size`; without a name, XCURSOR_THEME at XCURSOR_SIZE. Nothing happens
  // when that theme is already loaded at `load_size`. A failure is logged and the loaded theme
  // stays.
  void load_theme(const std::optional<std::string>& name);
  // Loads the current theme (the environment's when none is loaded) at `value`.
  void set_load_size(std::uint32_t value);
  // Attaches the first of `names` the theme has (else "left_ptr") to the pointer.
  void set_icon(wl_pointer* pointer, std::uint32_t serial, const std::vector<const char*>& names, std::int32_t scale);
};

// Owns the display connection; the last holder disconnects.
struct Connection {
  wl_display* display = nullptr;
  bool debug = false;  // the protocol trace is on
  Connection(wl_display* d, bool trace) : display(d), debug(trace) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

struct WaylandClientState {
  ClientStatePtr self;  // the user data of every client-level proxy
  std::shared_ptr<Connection> connection;
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  // Bound as soon as the registry announces it, and kept with the registry.
  wl_fixes* fixes = nullptr;
  std::shared_ptr<void> registry_scan;  // the registry listener's record, for later announcements
  WaylandGlobals globals;

  std::unique_ptr<linux_platform::EventLoop> loop;  // until `run` takes it
  linux_platform::EventLoop* loop_handle = nullptr;
  std::shared_ptr<linux_platform::StopSignal> stop;
  std::unique_ptr<linux_platform::LinuxCommon> common;
  std::unique_ptr<linux_platform::MainReceiver> receiver;
  std::shared_ptr<gpu::GpuContext> gpu_context;  // shared by every window

  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wp_cursor_shape_device_v1* cursor_shape_device = nullptr;
  zwp_text_input_v3* text_input = nullptr;
  wl_data_device* data_device = nullptr;
  zwp_primary_selection_device_v1* primary_selection_device = nullptr;
  InputSerials serials;
  std::vector<SelectionOffer> data_offers;  // at most two, oldest first
  std::optional<SelectionOffer> primary_data_offer;
  DragState drag;
  WaylandClipboard clipboard;
  // Activation tokens asked for and not yet answered, each with the intent it carries out.
  std::map<void*, std::unique_ptr<ActivationRecord>> activation_tokens;

  std::map<std::uint32_t, std::shared_ptr<WaylandWindowState>> windows;  // by wl_surface id
  std::map<std::uint32_t, wl_output*> output_objects;
  std::map<std::uint32_t, PendingOutput> pending_outputs;
  std::map<std::uint32_t, OutputRecord> outputs;
  std::weak_ptr<WaylandWindowState> keyboard_focused_window;
  std::weak_ptr<WaylandWindowState> mouse_focused_window;

  std::string keyboard_layout_name = "unknown";
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* keymap_state = nullptr;
  xkb_compose_state* compose_state = nullptr;
  KeyRepeat key_repeat;
  Modifiers modifiers;
  bool capslock = false;
  bool enter_token = false;
  std::optional<std::string> pre_edit_text;
  std::optional<std::string> ime_pre_edit;
  bool composing = false;

  WaylandCursor cursor;
  std::optional<CursorStyle> cursor_style;
  ClickState click;
  std::optional<MouseButton> button_pressed;
  std::optional<Point<float>> mouse_location;
  ScrollAccumulator scroll;

  ~WaylandClientState();

  std::shared_ptr<WaylandWindowState> get_window(std::uint32_t surface_id) const;
  std::shared_ptr<WaylandWindowState> window_of(wl_surface* surface) const;
  void flush();
};

// The client of a handler's user data (a `ClientStatePtr`).
std::shared_ptr<WaylandClientState> client_from(void* data);

// Handlers installed on client-level objects (client.cpp, input.cpp).
void bind_seat(WaylandClientState& client, std::uint32_t name, std::uint32_t version);
void bind_output(WaylandClientState& client, std::uint32_t name, std::uint32_t version);
void install_seat_listener(WaylandClientState& client, wl_seat* seat);
void on_seat_event(WaylandClientState& client, wl_seat* seat, std::uint32_t capabilities);
void clear_keyboard_state(WaylandClientState& client);

// Cursor (cursor.cpp).
void cursor_init(WaylandClientState& client);
void set_cursor_style(const std::shared_ptr<WaylandClientState>& client, CursorStyle style);
void show_cursor_on_enter(const std::shared_ptr<WaylandClientState>& client, wl_pointer* pointer, std::uint32_t serial,
                          const std::shared_ptr<WaylandWindowState>& window);
const std::vector<const char*>& cursor_theme_names(CursorStyle style);
std::optional<std::uint32_t> parse_cursor_size(const std::optional<std::string>& text);

// Clipboard, primary selection and drags (clipboard.cpp).
void create_selection_devices(WaylandClientState& client);
void release_selections(WaylandClientState& client);
void write_selection(const std::shared_ptr<WaylandClientState>& client, bool primary, ClipboardItem item);
std::optional<ClipboardItem> read_selection(const std::shared_ptr<WaylandClientState>& client, bool primary);

// Activation tokens (activation.cpp). Without the activation global, or without a window
// under the pointer, the URL or path is opened at once without a token.
void open_url_with_activation(const std::shared_ptr<WaylandClientState>& client, const std::string& url);
void reveal_path_with_activation(const std::shared_ptr<WaylandClientState>& client, const std::string& path);
void request_window_activation(const std::shared_ptr<WaylandClientState>& client, const std::shared_ptr<WaylandWindowState>& window);
void release_activation_tokens(WaylandClientState& client);

// Text input (input.cpp).
void enable_ime(const std::shared_ptr<WaylandClientState>& client);
void disable_ime(const std::shared_ptr<WaylandClientState>& client);
void update_ime_position(const std::shared_ptr<WaylandClientState>& client, Bounds<float> caret);

}  // namespace glaze::wayland
