#pragma once
// The state an X11 client shares with its windows (internal to the X11 back end). Both are
// single-threaded cells on the main thread, released before any callback runs.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "glaze/platform/clipboard.h"
#include "glaze/platform/linux/linux_common.h"
#include "glaze/platform/linux/rest_trim.h"
#include "glaze/platform/linux/x11/atoms.h"
#include "glaze/platform/linux/x11/display.h"
#include "glaze/platform/linux/x11/geometry.h"
#include "glaze/platform/linux/x11/unchecked_requests.h"
#include "glaze/platform/platform_window.h"

struct xcb_cursor_context_t;
struct xcb_xrm_database_t;

namespace glaze::gpu {
class GpuContext;
class GpuRenderer;
}  // namespace glaze::gpu

namespace glaze::x11 {

struct ClientState;

struct EdgeConstraints {
  std::uint32_t bits = 0;
  bool tiled_top() const { return bits & 1; }
  bool tiled_right() const { return bits & 4; }
  bool tiled_bottom() const { return bits & 16; }
  bool tiled_left() const { return bits & 64; }
};

struct WindowCallbacks {
  PlatformWindow::FrameCallback frame;
  PlatformWindow::InputCallback input;
  PlatformWindow::BoolCallback active;
  PlatformWindow::BoolCallback hover;
  PlatformWindow::ResizeCallback resize;
  PlatformWindow::VoidCallback moved;
  PlatformWindow::CloseRequestCallback should_close;
  PlatformWindow::VoidCallback close;
  PlatformWindow::VoidCallback appearance;
};

struct WindowState {
  std::shared_ptr<xcb_connection_t> connection;
  xcb_window_t window = 0;
  xcb_visualid_t visual = 0;
  int screen_index = 0;
  xcb_window_t root = 0;
  // The window's parent: the root until a window manager reparents it into a frame. Under the
  // root a configure notify holds the window's position on the screen.
  xcb_window_t parent = 0;
  Atoms atoms;
  std::weak_ptr<ClientState> client;
  ForegroundExecutor foreground;
  std::shared_ptr<X11Display> display;
  AnyWindowHandle handle;

  Bounds<float> bounds;
  FrameExtents extents;
  // The window manager's _NET_FRAME_EXTENTS as last read (none: the property is absent), kept
  // until its property notify: read per geometry change, it cost a round trip each time.
  std::optional<std::optional<FrameExtents>> known_frame_extents;
  FrameExtents inset;
  std::optional<EdgeConstraints> edge_constraints;
  float scale = 1;
  Size<float> drawable;  // device pixels, as the renderer was last told
  std::unique_ptr<PlatformInputHandler> input_handler;

  std::uint32_t sync_counter = 0;
  std::optional<std::uint64_t> pending_sync;

  bool minimum_requested = false;
  Size<float> requested_minimum;
  bool minimum_failed = false;

  bool owner_closed = false;
  bool registered = false;
  bool maximized_vertically = false;
  bool maximized_horizontally = false;
  bool hidden = false;
  bool active = false;
  bool hovered = false;
  bool fullscreen = false;
  bool csd_supported = false;
  bool csd_in_force = false;
  WindowBackgroundAppearance background = WindowBackgroundAppearance::Opaque;
  WindowAppearance appearance = WindowAppearance::Light;
  bool see_through = false;  // what the renderer is told
  bool alpha_visual = false;  // a 32-bit visual under a compositing manager: alpha reaches the screen
  std::uint64_t frames_drawn = 0;  // scenes handed to the renderer
  std::shared_ptr<gpu::GpuRenderer> renderer;
  std::shared_ptr<gpu::GpuContext> gpu;
  std::shared_ptr<NativeInitializer> initializer;

  WindowCallbacks callbacks;

  explicit WindowState(ForegroundExecutor executor) : foreground(std::move(executor)) {}
};

// Paused: hidden, no timer. Parked: visible, but the last ticks drew nothing and nobody asked for
// a frame, so no timer runs until the window's frame-request hook or an Expose wants one.
struct RefreshState {
  enum class Kind : std::uint8_t { Absent, Paused, Running, Parked } kind = Kind::Absent;
  Duration rate{};
  linux_platform::TimerId timer = 0;
};

struct ClientWindowRecord {
  std::shared_ptr<WindowState> window;
  RefreshState refresh;
  std::uint8_t last_visibility = 0;
  bool expose_pending = false;  // the next tick presents even an unchanged frame
  bool mapped = false;
  bool frame_wanted = false;  // the window asked for a frame since the last tick began
  // The last tick changed no pixel: a frame wanted now is drawn at once rather than a refresh
  // period later (keys whose echo comes just after the key's own frame would wait otherwise).
  bool last_tick_empty = false;
  std::uint8_t idle_ticks = 0;
  linux_platform::RestTrim rest_trim;  // armed each time the refresh timer parks
};

// Ticks in a row that drew nothing and that nobody asked for before the timer parks.
inline constexpr std::uint8_t kIdleTicksBeforePark = 2;

// The window's frame-request hook and the Expose handling: marks a frame as wanted and restarts
// a parked timer with an immediate tick.
void want_frame(const std::shared_ptr<ClientState>& client, xcb_window_t id);

// Input events (keys, XKB, XInput, selections, drops) go to this hook when it is set; the
// keyboard, pointer and drop handling plug in here.
using InputEventHook = std::function<void(ClientState& client, xcb_generic_event_t* event)>;

// The clipboard and primary selection service plugs in here; without it nothing is stored.
struct ClipboardHooks {
  std::function<void(ClipboardItem)> write_primary;
  std::function<void(ClipboardItem)> write_clipboard;
  std::function<std::optional<ClipboardItem>()> read_primary;
  std::function<std::optional<ClipboardItem>()> read_clipboard;
};

struct ClientState {
  std::unique_ptr<linux_platform::EventLoop> loop;  // until `run` takes it
  linux_platform::EventLoop* loop_handle = nullptr;
  // What a window's rest hands back to the system (the allocator's freed pages); a test counts
  // the calls instead.
  std::function<void()> hand_back_memory = linux_platform::hand_back_freed_memory;
  std::shared_ptr<linux_platform::StopSignal> stop;
  std::unique_ptr<linux_platform::LinuxCommon> common;
  std::unique_ptr<linux_platform::MainReceiver> receiver;
  std::shared_ptr<xcb_connection_t> connection;
  int screen_index = 0;
  std::optional<std::string> display_name;
  Atoms atoms;
  bool compositor_present = false;
  // Only a running compositing manager blends a window's alpha with what lies behind it; without
  // one the server shows a 32-bit window's pixels as they are, so see-through windows need it.
  bool compositing_manager = false;
  bool csd_supported = false;
  xcb_xrm_database_t* resources = nullptr;
  float scale = 1;
  std::shared_ptr<gpu::GpuContext> gpu;  // shared by every window of the client
  std::uint8_t xkb_event_base = 0;
  std::uint8_t xinput_opcode = 0;
  // The keyboard handling owns the XKB state; these follow it and windows answer from here.
  std::string layout_name;
  Modifiers modifiers;
  bool capslock = false;
  xcb_cursor_context_t* cursors = nullptr;
  std::optional<xcb_window_t> pointer_window;
  std::map<CursorStyle, std::optional<xcb_cursor_t>> cursor_cache;
  std::unordered_map<xcb_window_t, CursorStyle> cursor_styles;
  std::optional<std::variant<std::shared_ptr<WorkAreaConnection>, std::string>> work_area_connection;
  std::unordered_map<xcb_window_t, ClientWindowRecord> windows;
  std::optional<xcb_window_t> mouse_focused;
  std::optional<xcb_window_t> keyboard_focused;
  InputEventHook input_events;
  // Sees every event before anything else does (the input method); true swallows it.
  std::function<bool(xcb_generic_event_t* event)> event_filter;
  // A window's caret moved (logical pixels).
  std::function<void(Bounds<float> caret)> ime_area;
  // A window of this client was created.
  std::function<void(xcb_window_t window)> window_opened;
  ClipboardHooks clipboard;
  // Requests whose failure is logged when the server's error arrives.
  UncheckedRequests unchecked_requests;
  // What the input hooks above call into; released first, while the connection is still open.
  std::shared_ptr<void> input_wiring;

  ~ClientState();

  const xcb_screen_t* screen() const;
  // The read-only work-area connection, opened on first use and kept.
  std::variant<std::shared_ptr<WorkAreaConnection>, std::string> work_area_query();
  halvo::Result<std::shared_ptr<X11Display>> display_for_screen(std::uint32_t index);
  std::shared_ptr<WindowState> live_window(xcb_window_t id) const;
  // Removes a released window; the last one stops the loop.
  void release_window(xcb_window_t id);
};

// Stores a window appearance and hands it to every window with its appearance callback.
void apply_window_appearance(ClientState& client, WindowAppearance appearance);

// Stores the keyboard's effective layout name; a change calls the layout-change callback.
void update_layout_name(ClientState& client, std::string name);

// Flushes; a failure is only logged.
void flush_logged(xcb_connection_t* connection);

}  // namespace glaze::x11
