#pragma once
// One native window of the display server. The framework's `Window` owns it for its whole life
// and calls it from the main thread only; dropping it destroys the native window. An operation a
// back end cannot perform fails with an error saying so and has no side effect (a callback given
// to a refused registration is dropped).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/platform/unique_function.h"
#include "foundation/result.h"
#include "glaze/platform/display.h"
#include "glaze/platform/frame_contours.h"
#include "glaze/platform/geometry.h"
#include "glaze/platform/input.h"
#include "glaze/platform/input_handler.h"
#include "glaze/platform/window_control.h"
#include "glaze/platform/window_options.h"

namespace glaze {

class Scene;          // the painted primitives of one frame (renderer)
class PlatformAtlas;  // the sprite atlas of the window's renderer

inline constexpr const char* kNativeFileDragUnsupported = "native file dragging is unsupported by this backend";
inline constexpr const char* kWindowControlPositioningUnsupported =
    "native window control positioning is unsupported by this backend";
inline constexpr const char* kInputContextResetUnsupported = "native input-context reset is unsupported by this backend";
inline constexpr const char* kGeometryInteractionUnsupported =
    "native geometry interaction notifications are unsupported by this backend";
inline constexpr const char* kNativeResizabilityUnsupported = "native resizability changes are unsupported by this backend";
inline constexpr const char* kObservedBoundsUnsupported = "observed native bounds are unsupported by this backend";
inline constexpr const char* kMinimumFrameUnsupported = "native minimum frame is unsupported by this backend";
inline constexpr const char* kOuterFramePlacementUnsupported = "outer frame placement is unsupported by this backend";

struct RawWindowHandle {
  enum class Kind : std::uint8_t { Xcb, Wayland } kind = Kind::Xcb;
  std::uint32_t xcb_window = 0;
  std::uint32_t xcb_visual = 0;
  void* wayland_surface = nullptr;
};

struct RawDisplayHandle {
  RawWindowHandle::Kind kind = RawWindowHandle::Kind::Xcb;
  void* xcb_connection = nullptr;
  int screen = 0;
  void* wayland_display = nullptr;
};

inline constexpr const char* kHandleUnavailable = "window handle unavailable";

// An optional boolean: absent means undetermined.
using TriState = std::optional<bool>;

// The value a native window passes with its geometry-interaction notification.
using GeometryNotification = std::uint8_t;

// The operations stand in the order of the native window's table. Where the back-end table uses
// another name, it is given at the end of the line (client_size, request_client_size, scale, ...).
class PlatformWindow {
 public:
  using FrameCallback = UniqueFunction<void(RequestFrameOptions)>;
  // No result when the window update failed.
  using InputCallback = UniqueFunction<std::optional<DispatchEventResult>(const InputEvent&)>;
  using BoolCallback = UniqueFunction<void(bool)>;
  // Drawable size in device pixels and the scale factor.
  using ResizeCallback = UniqueFunction<void(Size<float>, float)>;
  using VoidCallback = UniqueFunction<void()>;
  using CloseRequestCallback = UniqueFunction<bool()>;
  using HitTestCallback = UniqueFunction<std::optional<WindowControlArea>()>;
  using GeometryCallback = UniqueFunction<void(GeometryNotification kind, std::uint64_t value)>;
  // Receives the acknowledgement of an accepted input-context reset exactly once.
  using ResetAcknowledgement = UniqueFunction<void(halvo::Status)>;

  virtual ~PlatformWindow() = default;

  virtual halvo::Result<RawWindowHandle> window_handle() const = 0;
  virtual halvo::Result<RawDisplayHandle> display_handle() const = 0;

  virtual halvo::Status start_native_file_drag(const std::string& /*path*/) {
    return halvo::fail(kNativeFileDragUnsupported);
  }
  virtual Bounds<float> outer_bounds() const = 0;
  virtual bool is_maximized() const = 0;  // maximized
  virtual WindowBounds window_bounds() const = 0;  // bounds_state
  // The drawable area in logical pixels.
  virtual Size<float> content_size() const = 0;  // client_size
  // Asks for a new content size; the answer arrives later as a resize notification.
  virtual void resize(Size<float> size) = 0;  // request_client_size
  virtual halvo::Status place_outer_frame(Bounds<float> /*outer*/) { return halvo::fail(kOuterFramePlacementUnsupported); }
  virtual halvo::Result<TriState> native_geometry_flag() const { return TriState(); }
  virtual halvo::Status require_native_resizability(bool /*resizable*/) {
    return halvo::fail(kNativeResizabilityUnsupported);
  }
  virtual halvo::Result<TriState> native_resizability() const { return TriState(); }
  virtual halvo::Status position_window_controls() { return halvo::fail(kWindowControlPositioningUnsupported); }
  // Callers check that both values are finite and positive first.
  // apply_minimum_frame
  virtual halvo::Result<MinimumFrameSupport> apply_native_minimum_size(float /*width*/, float /*height*/) {
    return halvo::fail(kMinimumFrameUnsupported);
  }
  virtual halvo::Result<std::optional<Size<float>>> observed_minimum_frame() const {
    return halvo::fail(kMinimumFrameUnsupported);
  }
  virtual halvo::Result<Bounds<float>> observed_native_bounds() const { return halvo::fail(kObservedBoundsUnsupported); }
  virtual float scale_factor() const = 0;  // scale
  virtual WindowAppearance appearance() const = 0;
  virtual std::shared_ptr<PlatformDisplay> display() const = 0;
  virtual Point<float> mouse_position() const = 0;  // pointer_position
  virtual Modifiers modifiers() const = 0;  // modifier_state
  virtual bool capslock() const = 0;  // caps_lock
  // Keeps at most one handler; setting drops the one held.
  virtual void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) = 0;  // install_input_handler
  virtual std::unique_ptr<PlatformInputHandler> take_input_handler() = 0;  // remove_input_handler
  // Accepted: `acknowledge` is called exactly once later (dropping it unsent counts as a
  // failure). Refused: the error, and `acknowledge` is dropped.
  virtual halvo::Status reset_input_context(InputOwnerIdentity /*owner*/, ResetAcknowledgement /*acknowledge*/) {
    return halvo::fail(kInputContextResetUnsupported);
  }
  virtual void activate() = 0;  // request_activation
  virtual bool is_active() const = 0;  // active
  virtual bool is_hovered() const = 0;  // hovered
  virtual void set_title(const std::string& title) = 0;  // apply_title
  virtual void set_background_appearance(WindowBackgroundAppearance appearance) = 0;  // apply_background_appearance
  virtual void minimize() = 0;  // request_minimize
  virtual void zoom() = 0;  // toggle_maximized
  virtual void toggle_fullscreen() = 0;
  virtual bool is_fullscreen() const = 0;  // fullscreen

  // Each stores one callback, replacing any earlier one; the back end calls them from the
  // main-thread event loop.
  virtual void on_request_frame(FrameCallback callback) = 0;  // set_frame_request_callback
  virtual void on_input(InputCallback callback) = 0;  // set_input_callback
  virtual void on_active_status_change(BoolCallback callback) = 0;  // set_activation_callback
  virtual void on_hover_status_change(BoolCallback callback) = 0;  // set_hover_callback
  virtual void on_resize(ResizeCallback callback) = 0;  // set_resize_callback
  // set_geometry_interaction_callback; an error here is kept by the window as text.
  virtual halvo::Status on_geometry_notification(GeometryCallback /*callback*/) {
    return halvo::fail(kGeometryInteractionUnsupported);
  }
  virtual void on_moved(VoidCallback callback) = 0;  // set_move_callback
  virtual void on_should_close(CloseRequestCallback callback) = 0;  // set_close_request_callback
  virtual void on_hit_test_window_control(HitTestCallback /*callback*/) {}  // set_hit_test_callback
  virtual void on_close(VoidCallback callback) = 0;  // set_close_callback
  virtual void on_appearance_changed(VoidCallback callback) = 0;  // set_appearance_callback

  // `contours`: the frame's contour words, which the scene's contour references index; none
  // draws every primitive unclipped by contours.
  virtual void draw(const Scene& scene, const FrameContours* contours) = 0;  // draw_scene
  virtual void completed_frame() {}  // frame_presented
  // Whether what the window leaves transparent shows what lies behind it. A bare X server with
  // no compositing manager shows those pixels black, so rounded corners there look broken.
  virtual bool shows_transparency() const { return true; }
  // Wayland gives a callback that asks the compositor for a frame; X11 gives none.
  virtual std::shared_ptr<std::function<void()>> frame_request_hook() { return nullptr; }  // companion_handle
  virtual std::shared_ptr<PlatformAtlas> sprite_atlas() = 0;

  // Window tabs: no Linux back end has them; the answers are fixed.
  virtual std::string tab_group_identifier() const { return {}; }
  virtual std::optional<std::vector<AnyWindowHandle>> tabbed_windows() const { return std::nullopt; }
  // Asked once when the window opens.
  virtual bool tab_bar_visible() const { return false; }
  virtual void merge_all_windows() {}
  virtual void move_tab_to_new_window() {}
  virtual void toggle_window_tab_overview() {}
  virtual void on_move_tab_to_new_window(VoidCallback) {}
  virtual void on_merge_all_windows(VoidCallback) {}
  virtual void on_select_previous_tab(VoidCallback) {}
  virtual void on_select_next_tab(VoidCallback) {}
  virtual void on_toggle_tab_bar(VoidCallback) {}
  virtual void show_character_palette() {}
  virtual void set_edited(bool) {}
  virtual void show_emoji_picker() {}
  virtual void set_tabbing_identifier(std::optional<std::string>) {}

  virtual WindowBounds inner_window_bounds() const { return window_bounds(); }  // inner_bounds_state
  virtual void request_decorations(WindowDecorations decorations) = 0;
  virtual void show_window_menu(Point<float> position) = 0;  // open_window_menu
  virtual void start_window_move() = 0;  // begin_interactive_move
  virtual void start_window_resize(ResizeEdge edge) = 0;  // begin_interactive_resize
  virtual Decorations window_decorations() const = 0;  // decorations
  virtual void set_app_id(const std::string& app_id) = 0;  // apply_app_id
  // Shows the window for the first time; an error fails window creation.
  virtual halvo::Status map_window() = 0;  // map
  virtual WindowControls window_controls() const { return {}; }
  virtual void set_client_inset(float /*inset*/) {}  // apply_client_inset
  virtual std::optional<GpuSpecs> gpu_specs() const { return std::nullopt; }
  virtual void update_ime_position(Bounds<float> /*caret*/) {}  // update_ime_area
};

}  // namespace glaze
