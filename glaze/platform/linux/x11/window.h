#pragma once
// One native X11 window behind PlatformWindow, drawn by its own GPU renderer on the client's
// shared GPU context.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glaze/platform/linux/x11/geometry.h"
#include "glaze/platform/platform_window.h"

namespace glaze::x11 {

struct ClientState;
struct WindowState;

inline constexpr const char* kOwnerClosed = "native X11 window owner is closed";
inline constexpr const char* kResizabilityAdvisory =
    "X11 WM_NORMAL_HINTS are advisory; mandatory native resizability changes are unsupported";

class X11Window final : public PlatformWindow {
 public:
  static halvo::Result<std::unique_ptr<X11Window>> create(const std::shared_ptr<ClientState>& client,
                                                          AnyWindowHandle handle, const WindowOptions& options);
  ~X11Window() override;

  halvo::Result<RawWindowHandle> window_handle() const override;
  halvo::Result<RawDisplayHandle> display_handle() const override;
  Bounds<float> outer_bounds() const override;
  bool is_maximized() const override;
  WindowBounds window_bounds() const override;
  Size<float> content_size() const override;
  void resize(Size<float> size) override;
  halvo::Status place_outer_frame(Bounds<float> outer) override;
  halvo::Result<TriState> native_geometry_flag() const override;
  halvo::Status require_native_resizability(bool) override { return halvo::fail(kResizabilityAdvisory); }
  halvo::Result<MinimumFrameSupport> apply_native_minimum_size(float width, float height) override;
  halvo::Result<std::optional<Size<float>>> observed_minimum_frame() const override;
  halvo::Result<Bounds<float>> observed_native_bounds() const override;
  float scale_factor() const override;
  WindowAppearance appearance() const override;
  std::shared_ptr<PlatformDisplay> display() const override;
  Point<float> mouse_position() const override;
  Modifiers modifiers() const override;
  bool capslock() const override;
  void set_input_handler(std::unique_ptr<PlatformInputHandler> handler) override;
  std::unique_ptr<PlatformInputHandler> take_input_handler() override;
  void update_ime_position(Bounds<float> caret) override;
  void activate() override;
  bool is_active() const override;
  bool is_hovered() const override;
  void set_title(const std::string& title) override;
  void set_background_appearance(WindowBackgroundAppearance appearance) override;
  void minimize() override;
  void zoom() override;
  void toggle_fullscreen() override;
  bool is_fullscreen() const override;
  void on_request_frame(FrameCallback callback) override;
  std::shared_ptr<std::function<void()>> frame_request_hook() override;
  bool shows_transparency() const override;
  void on_input(InputCallback callback) override;
  void on_active_status_change(BoolCallback callback) override;
  void on_hover_status_change(BoolCallback callback) override;
  void on_resize(ResizeCallback callback) override;
  void on_moved(VoidCallback callback) override;
  void on_should_close(CloseRequestCallback callback) override;
  void on_close(VoidCallback callback) override;
  void on_appearance_changed(VoidCallback callback) override;
  void draw(const Scene& scene, const FrameContours* contours) override;
  std::shared_ptr<PlatformAtlas> sprite_atlas() override;
  std::optional<GpuSpecs> gpu_specs() const override;
  WindowBounds inner_window_bounds() const override;
  void request_decorations(WindowDecorations decorations) override;
  void show_window_menu(Point<float> position) override;
  void start_window_move() override;
  void start_window_resize(ResizeEdge edge) override;
  Decorations window_decorations() const override;
  void set_app_id(const std::string& app_id) override;
  halvo::Status map_window() override;
  void set_client_inset(float inset) override;

  std::uint32_t x_window() const;
  const std::shared_ptr<WindowState>& state() const { return state_; }

 private:
  explicit X11Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  std::shared_ptr<WindowState> state_;
};

// Used by the event handling. `configured`: the window's screen position and size as a configure
// notify gave them, when it could (else they are asked of the server).
halvo::Status observe_native_bounds(const std::shared_ptr<WindowState>& window,
                                    std::optional<NativeRect> configured = std::nullopt);
halvo::Status read_window_state(WindowState& window);
halvo::Result<MinimumFrameSupport> apply_minimum_frame(WindowState& window, float width, float height);
// Hands an input event to the window's input callback (and typed text to its input handler).
void deliver_input(const std::shared_ptr<WindowState>& window, const InputEvent& event);
// Records the pointer entering or leaving and calls the hover callback when one is registered.
void notify_hover(const std::shared_ptr<WindowState>& window, bool hovered);

// Text from the input method or from a compose (dead-key) sequence. Each path takes the input
// handler out of the window for its forwarding and then puts that same handler back, dropping
// whatever was installed meanwhile; a window without a handler drops the text.
// Committed text replaces the view's selection (or its marked text).
void ime_commit(const std::shared_ptr<WindowState>& window, const std::string& text);
// Composition text becomes the view's marked text.
void ime_preedit(const std::shared_ptr<WindowState>& window, const std::string& text);
// The input method's composition text: marked like `ime_preedit`, then the candidate window is
// placed at the selection's device-pixel bounds, when there are any.
void input_method_preedit(const std::shared_ptr<WindowState>& window, const std::string& text,
                          const std::function<void(Bounds<float> device_area)>& place_candidate_window);
// Removes the composing text (focus loss): the marked range, when there is one, becomes empty.
void remove_marked_text(const std::shared_ptr<WindowState>& window);
// Asks the view to commit or drop its marked text (a button press while composing).
void unmark_text(const std::shared_ptr<WindowState>& window);
// The bounds of the view's selection in device pixels: where the input method puts its
// candidate window. None without a handler, a selection or a window update.
std::optional<Bounds<float>> input_method_area(const std::shared_ptr<WindowState>& window);

}  // namespace glaze::x11
