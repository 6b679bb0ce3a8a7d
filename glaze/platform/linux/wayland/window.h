/*
 * Splits a window into a thin platform object and one shared state record. WaylandWindow
 * implements the framework's interface and owns a strong pointer to WaylandWindowState; the free
 * functions at the end take that same state, so framework calls and compositor events meet in one
 * place. A toplevel configure is parked in the state until the surface configure completes it. The
 * state refers to itself and to its client weakly, so it keeps neither alive, but it owns its
 * share of the connection and the GPU context.
 */
#pragma once
// One xdg-shell toplevel behind PlatformWindow, drawn by its own GPU renderer on the client's
// shared GPU context. Nothing is attached before the compositor's first configure has been
// acknowledged: until then a draw only records that a frame is owed.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "glaze/platform/linux/rest_trim.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/platform_window.h"

namespace glaze::wayland {

struct WaylandWindowCallbacks {
  PlatformWindow::FrameCallback frame;
  PlatformWindow::InputCallback input;
  PlatformWindow::BoolCallback active;
  PlatformWindow::BoolCallback hover;
  PlatformWindow::ResizeCallback resize;
  PlatformWindow::GeometryCallback geometry;
  PlatformWindow::VoidCallback moved;
  PlatformWindow::CloseRequestCallback should_close;
  PlatformWindow::VoidCallback close;
  PlatformWindow::VoidCallback appearance;
};

enum class DecorationExtents : std::uint8_t { Server, Confirmed, Unconfirmed };
// A new window starts as Undetermined rather than Idle, which keeps "not known yet" distinct from
// "known not to be resizing".
enum class InteractiveResize : std::uint8_t { Idle, Resizing, Undetermined };

inline constexpr GeometryNotification kResizeBegins = 1;
inline constexpr GeometryNotification kResizeEnds = 255;

// The size is in whole units while window bounds are floats, so a fractional size has to be
// converted before it is stored or compared here. The generation travels with the size so that a
// hint can be told apart from one belonging to another generation.
struct ResizeHint {
  std::uint64_t generation = 0;
  Size<std::int32_t> size;
};

struct WaylandWindowState {
  // Weak, because a strong pointer to itself would keep the count above zero and the state would
  // never be freed.
  std::weak_ptr<WaylandWindowState> self;  // the user data of the window's proxies
  // Must be locked before use, and the lock yields null once the client is gone.
  std::weak_ptr<WaylandClientState> client;
  // Strong, so the connection outlasts the client if need be: the proxies below belong to it and
  // cannot be used or destroyed after it is torn down.
  std::shared_ptr<Connection> connection;
  WaylandGlobals globals;
  AnyWindowHandle handle;
  std::uint32_t surface_id = 0;

  // Raw proxies, null until created. This struct has no destructor, so dropping the state destroys
  // none of them; that has to be done explicitly. The protocols fix the order: the decoration goes
  // before the toplevel, the toplevel before the xdg_surface, and the xdg_surface before the
  // wl_surface.
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fractional_scale = nullptr;
  // The compositor's blur behind a `Blurred` background; made the first time it is asked for.
  org_kde_kwin_blur* blur = nullptr;
  // A wl_callback fires once, so each further frame notification needs a new object.
  wl_callback* frame_callback = nullptr;
  // Declared before the renderer on purpose to keep: members are destroyed in reverse order, so
  // the renderer goes while this context reference still holds.
  std::shared_ptr<gpu::GpuContext> gpu;
  std::unique_ptr<gpu::GpuRenderer> renderer;

  Bounds<float> bounds;
  Bounds<float> window_bounds;
  float scale = 1;
  std::optional<float> client_inset;
  Tiling tiling;
  bool fullscreen = false;
  bool maximized = false;
  bool active = false;
  bool hovered = false;
  WindowDecorations decorations = WindowDecorations::Client;
  DecorationExtents decoration_extents = DecorationExtents::Confirmed;
  InteractiveResize interactive_resize = InteractiveResize::Undetermined;
  WindowControls window_controls;
  WindowBackgroundAppearance background = WindowBackgroundAppearance::Opaque;
  WindowAppearance appearance = WindowAppearance::Light;
  std::optional<std::string> app_id;
  // In xdg-shell the toplevel configure arrives first and the xdg_surface configure closes the
  // sequence, so the values wait here and must not be applied early. Empty when no toplevel
  // configure is waiting.
  std::optional<PendingConfigure> pending_configure;
  std::optional<WindowControls> pending_window_controls;

  // A surface can overlap several outputs at once, hence a set beside the single current one;
  // inserting an id twice changes nothing.
  std::set<std::uint32_t> outputs;
  std::optional<std::uint32_t> current_output;

  bool registered = false;
  bool configured = false;
  bool has_drawn = false;
  bool drew_this_frame = false;
  bool frame_requested = false;
  bool frame_parked = false;
  // Eight bits wide: counting past 255 wraps to 0, so any threshold has to be checked before that.
  std::uint8_t idle_frames = 0;
  linux_platform::RestTrim rest_trim;  // armed each time the frames park
  bool resize_configure_taken = false;
  std::uint64_t frames_presented = 0;  // scenes handed to the renderer

  PlacementGeneration placement;
  bool resize_hint_enabled = false;
  std::optional<ResizeHint> resize_hint;
  std::optional<Size<float>> requested_minimum;
  // Integer, unlike the float request above, so the two can be compared only after the same
  // conversion. Empty means no minimum has been applied.
  std::optional<Size<std::int32_t>> applied_minimum;
  std::optional<std::string> minimum_error;
  bool hints_dirty = false;

  std::unique_ptr<PlatformInputHandler> input_handler;
  // Allocated with the state, so it starts non-null. Being shared, it can be copied before a
  // callback runs, which keeps the callbacks alive even if the window's state is released
  // meanwhile.
  std::shared_ptr<WaylandWindowCallbacks> callbacks = std::make_shared<WaylandWindowCallbacks>();
  std::shared_ptr<NativeInitializer> initializer;

  // Reads the flag in placement instead of keeping a second one, so the two cannot disagree.
  bool closed() const { return placement.closed; }
  // Counts only under client decorations. With client_inset at 10 this gives 10 for Client and 0
  // for any other mode; the stored 10 remains, so returning to Client gives 10 again. An unset
  // inset also gives 0.
  float inset() const { return decorations == WindowDecorations::Client && client_inset ? *client_inset : 0.0f; }
};

class WaylandWindow final : public PlatformWindow {
 public:
  // The only public way to get a window, since the constructor is private; failure comes back in
  // the Result instead of a half-built object.
  static halvo::Result<std::unique_ptr<WaylandWindow>> create(const std::shared_ptr<WaylandClientState>& client,
                                                              AnyWindowHandle handle, const WindowOptions& options);
  ~WaylandWindow() override;

  halvo::Result<RawWindowHandle> window_handle() const override;
  halvo::Result<RawDisplayHandle> display_handle() const override;
  Bounds<float> outer_bounds() const override;
  bool is_maximized() const override;
  WindowBounds window_bounds() const override;
  Size<float> content_size() const override;
  void resize(Size<float> size) override;
  // Fails for every argument: xdg-shell gives a client no way to choose a toplevel's position on
  // screen.
  halvo::Status place_outer_frame(Bounds<float>) override { return halvo::fail(kNoPositioning); }
  halvo::Result<TriState> native_geometry_flag() const override;
  halvo::Status require_native_resizability(bool) override { return halvo::fail(kNoResizableToggle); }
  // Succeeds with a default TriState, whereas the request above reports an error; callers see "no
  // answer", not a failure.
  halvo::Result<TriState> native_resizability() const override { return TriState(); }
  halvo::Result<MinimumFrameSupport> apply_native_minimum_size(float width, float height) override;
  halvo::Result<std::optional<Size<float>>> observed_minimum_frame() const override;
  float scale_factor() const override;
  WindowAppearance appearance() const override;
  std::shared_ptr<PlatformDisplay> display() const override;
  Point<float> mouse_position() const override;
  Modifiers modifiers() const override;
  bool capslock() const override;
  void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) override;
  // Ownership moves to the caller, so the window has no handler until one is set again.
  std::unique_ptr<PlatformInputHandler> take_input_handler() override;
  void activate() override;
  bool is_active() const override;
  bool is_hovered() const override { return false; }
  void set_title(const std::string& title) override;
  void set_background_appearance(WindowBackgroundAppearance appearance) override;
  void minimize() override;
  void zoom() override;
  void toggle_fullscreen() override;
  bool is_fullscreen() const override;
  void on_request_frame(FrameCallback callback) override;
  void on_input(InputCallback callback) override;
  void on_active_status_change(BoolCallback callback) override;
  void on_hover_status_change(BoolCallback callback) override;
  void on_resize(ResizeCallback callback) override;
  halvo::Status on_geometry_notification(GeometryCallback callback) override;
  void on_moved(VoidCallback callback) override;
  void on_should_close(CloseRequestCallback callback) override;
  void on_close(VoidCallback callback) override;
  void on_appearance_changed(VoidCallback callback) override;
  void draw(const Scene& scene, const FrameContours* contours) override;
  void completed_frame() override;
  std::shared_ptr<std::function<void()>> frame_request_hook() override;
  std::shared_ptr<PlatformAtlas> sprite_atlas() override;
  std::optional<GpuSpecs> gpu_specs() const override;
  WindowBounds inner_window_bounds() const override;
  void request_decorations(WindowDecorations decorations) override;
  void show_window_menu(Point<float> position) override;
  // The xdg_toplevel move request needs a seat and the serial of a user input event, so this only
  // makes sense in response to one. The window menu and interactive resize requests carry the same
  // requirement.
  void start_window_move() override;
  void start_window_resize(ResizeEdge edge) override;
  Decorations window_decorations() const override;
  void set_app_id(const std::string& app_id) override;
  // Nothing to do: a Wayland surface is mapped by committing its first buffer after the configure
  // handshake, not by a separate request.
  halvo::Status map_window() override { return {}; }
  WindowControls window_controls() const override;
  void set_client_inset(float inset) override;
  void update_ime_position(Bounds<float> caret) override;

  // Returns a reference to the member; copy the pointer if the state must outlive this object.
  const std::shared_ptr<WaylandWindowState>& state() const { return state_; }

 private:
  explicit WaylandWindow(std::shared_ptr<WaylandWindowState> state) : state_(std::move(state)) {}
  std::shared_ptr<WaylandWindowState> state_;
};

// Window operations the protocol handlers use.
AnyWindowHandle window_handle_of(const WaylandWindowState& window);
// The reference adds no owner. Callers need their own strong pointer for the whole call, because
// framework code reached from here may drop the window.
void deliver_input(const std::shared_ptr<WaylandWindowState>& window, const InputEvent& event);
enum class ImeEditKind : std::uint8_t { Commit, Preedit, EndPreedit, ClearPreedit };
// The default text lets kinds that carry none, such as EndPreedit, be called without it.
void apply_ime_edit(const std::shared_ptr<WaylandWindowState>& window, ImeEditKind kind, const std::string& text = {});
std::optional<Bounds<float>> ime_area(const std::shared_ptr<WaylandWindowState>& window);
void set_window_active(const std::shared_ptr<WaylandWindowState>& window, bool active);
void set_window_hovered(const std::shared_ptr<WaylandWindowState>& window, bool hovered);
// An empty optional stands for the half that is not changing, so a size change, a scale change or
// both can go through one path.
void set_size_and_scale(const std::shared_ptr<WaylandWindowState>& window, std::optional<Size<float>> size,
                        std::optional<float> scale);
// A new scale at the same size: what the fractional-scale and surface-scale events ask for.
void rescale(const std::shared_ptr<WaylandWindowState>& window, float scale);
// One toplevel event: a configure (held until the surface configure), a close request, the
// configure bounds (not followed) or the compositor's window-management capabilities.
struct ToplevelClose {};
// Empty like ToplevelClose: its type alone tells the variant which event arrived.
struct ToplevelConfigureBounds {};
using ToplevelEvent = std::variant<PendingConfigure, ToplevelClose, ToplevelConfigureBounds, WindowControls>;
void handle_toplevel_event(const std::shared_ptr<WaylandWindowState>& window, const ToplevelEvent& event);
// An integer because wl_output scales are integers; fractional values arrive through the separate
// fractional-scale protocol.
std::int32_t output_scale(WaylandClientState& client, WaylandWindowState& window);
void apply_appearance(WaylandClientState& client, WindowAppearance appearance);
halvo::Status apply_minimum_policy(WaylandWindowState& window);
// The toplevel's size limits are double-buffered, so they take effect only with a later commit of
// the surface.
void commit_hints(WaylandWindowState& window);
void release_resize_hint(WaylandWindowState& window);
// The frame loop's wake (the framework marked the window dirty).
void wake(const std::shared_ptr<WaylandWindowState>& window);

}  // namespace glaze::wayland
