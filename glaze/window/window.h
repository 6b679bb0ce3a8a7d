#pragma once
// A window: the framework's state for one native window. It owns the platform window, the
// root view, the layout engine and two frames, and runs the draw cycle when the platform
// offers a frame: render the root view into elements, lay out, prepaint (hitboxes, element
// state), paint into the scene, swap the frames, present.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/app.h"
#include "glaze/app/function_ref.h"
#include "glaze/app/window_base.h"
#include "glaze/platform/platform_window.h"
#include "glaze/window/element.h"
#include "glaze/window/frame.h"
#include "glaze/window/input_context_reset.h"
#include "glaze/window/style.h"
#include "glaze/window/view.h"
#include "glaze/window/window_input.h"
#include "glaze/window/window_text.h"

namespace glaze {

inline constexpr const char* kNoRootView = "a window draws only once its root view is set";
inline constexpr const char* kLayoutEngineTaken = "the layout engine must be present: no layout inside a measure";
inline constexpr const char* kLayoutErrorsByConstruction = "layout errors are to be avoided by construction";
inline constexpr const char* kDeferDuringDeferredDraw = "cannot call defer_draw during deferred drawing";
inline constexpr const char* kNoCurrentView = "no view is being rendered";
inline constexpr const char* kInvalidElementStateType = "invalid element state type for id, requested ";
inline constexpr const char* kReentrantElementState =
    "reentrant call to with_element_state for the same state type and element id";
inline constexpr const char* kMustReturnState = "you must return some state when you pass some element id";
inline constexpr const char* kMinimumFrameInvalid = "minimum frame dimensions must be finite and positive";
inline constexpr const char* kMeasurementsVariable = "KIV_MEASUREMENTS";
inline constexpr float kDefaultRemSizePixels = 16.0f;
inline constexpr Size<float> kDefaultWindowSize{1536, 864};
inline constexpr float kCascadeOffsetPixels = 35.0f;
inline constexpr std::chrono::seconds kPresentAfterInput{1};
// Rem-size overrides nest this deep without allocating during a draw.
inline constexpr std::size_t kRemSizeStackEntries = 8;

enum class DrawPhase : std::uint8_t { None = 0, Prepaint = 1, Paint = 2, Focus = 3 };

// Decides whether the next frame request draws: dirty, with the phase of the draw in progress
// (nothing invalidates during a draw), and the platform's frame-request hook.
class WindowInvalidatorState final : public WindowInvalidator {
 public:
  bool is_drawing() const override { return phase != DrawPhase::None; }
  void invalidate_view(EntityId) override {
    if (phase != DrawPhase::None) return;
    dirty = true;
    call_hook();
  }
  bool is_dirty() const { return dirty; }
  void set_dirty(bool value) {
    dirty = value;
    if (value) call_hook();
  }
  void call_hook() {
    auto hook = frame_request_hook;  // cloned out first: the hook may touch this state
    if (hook && *hook) (*hook)();
  }
  DrawPhase phase = DrawPhase::None;
  bool dirty = true;
  std::shared_ptr<std::function<void()>> frame_request_hook;
};

// Whether "KIV_MEASUREMENTS" is exactly "1" or "true" (read once per process).
bool measurements_enabled();
bool measurements_value_enables(const char* value);

class WindowLayout;
class ImageCache;
class FrameCandidates;
class PromptHandle;
enum class PromptLevel : std::uint8_t;
template <typename T>
class OneShotReceiver;
struct CandidateFrameToken;
struct WindowFrameDraw;

using MeasureCallback = std::function<Size<float>(Size<std::optional<float>> known, Size<AvailableSpace> available,
                                                  Window& window, App& app)>;

class Window final : public WindowBase {
 public:
  // Opens the native window and builds the window state.
  static halvo::Result<std::unique_ptr<Window>> create(AnyWindowHandle handle, const WindowOptions& options, App& app);
  // Opens a window whose root view `build(Window&, App&)` returns (an `Entity<V>`).
  template <typename V, typename Build>
  static halvo::Result<AnyWindowHandle> open(App& app, WindowOptions options, Build build);
  ~Window() override;

  // --- WindowBase
  Window& as_window() override { return *this; }
  bool has_root_view() const override { return root_.has_value(); }
  AnyEntity root_entity() const override { return root_ ? root_->entity : AnyEntity(); }
  void refresh_unconditionally() override { invalidator_->dirty = true; }
  void dispatch_action(std::unique_ptr<Action> action, App& app) override;
  bool can_dispatch_action(const Action& action, App& app) override;
  void clear_pending_keystrokes(App& app) override;
  void draw(App& app) override;
  void appearance_changed(App& app) override;

  // --- identity, platform
  PlatformWindow& platform_window() { return *platform_window_; }
  const std::shared_ptr<WindowInvalidatorState>& invalidator() const { return invalidator_; }
  void set_root(AnyView root) { root_ = std::move(root); }

  // --- geometry and state
  float scale_factor() const { return scale_factor_; }
  Size<float> viewport_size() const { return viewport_size_; }
  Point<float> mouse_position() const { return mouse_position_; }
  const Modifiers& modifiers() const { return modifiers_; }
  bool capslock() const { return capslock_; }
  bool is_active() const { return active_; }
  // The display the window is on, as of the last bounds change.
  std::optional<std::uint32_t> display_id() const { return display_id_; }
  // The first of the platform's displays whose id is `display_id()`; none without a recorded id
  // or when no display has it. Kept for sizing against the window's own display: the workspace
  // sizes and clamps its window against the primary display today.
  std::shared_ptr<PlatformDisplay> current_display(App& app) const;
  Pixels rem_size() const;
  void set_rem_size(Pixels size) { rem_size_ = size; }
  void with_rem_size(std::optional<Pixels> size, FunctionRef<void()> f);
  float element_opacity() const { return element_opacity_; }
  void with_element_opacity(std::optional<float> opacity, FunctionRef<void()> f);
  TextStyle text_style() const;
  Pixels line_height() const;
  void with_text_style(std::optional<TextStyleRefinement> style, FunctionRef<void()> f);
  DrawPhase phase() const { return invalidator_->phase; }
  bool needs_present() const { return needs_present_; }  // kept for the tests

  // --- invalidation and frames
  void refresh();
  void request_animation_frame();
  void on_next_frame(std::function<void(Window&, App&)> callback);
  // The frame request of the platform window.
  void handle_frame_request(RequestFrameOptions options, App& app);
  // Whether the window is active and less than a whole second has passed since its last input.
  bool recent_input_on_active() const;
  // One drawing frame (without presenting).
  void draw_frame(App& app);
  void present();
  bool is_ready_for_input() const;
  // --- candidate frames (window_frame_draw.cpp)
  void set_frame_candidates(std::unique_ptr<FrameCandidates> candidates);
  FrameCandidates* frame_candidates() const;
  // Starts the window's contour worker (its masks are prepared on that thread from then on) and
  // asks for a redraw; nothing when it already runs. Refused inside a draw, and for a window
  // without a contour service.
  halvo::Status configure_contour_worker();
  // The candidate being painted; only during prepaint.
  halvo::Result<CandidateFrameToken> candidate_frame_token() const;
  // Whether `token` names this window's current candidate while the window shows it and can
  // take input (two absent tokens are equal).
  bool candidate_frame_token_is_current(const std::optional<CandidateFrameToken>& token) const;
  // Re-reads scale factor and content size from the platform window and refreshes.
  void bounds_changed();
  // The same, then the bounds observers run.
  void bounds_changed(App& app);

  // --- observers: each runs with the window after the change; returning false unsubscribes,
  // as does dropping the subscription.
  using WindowObserver = UniqueFunction<bool(Window&, App&)>;
  Subscription observe_bounds(WindowObserver observer);
  Subscription observe_appearance(WindowObserver observer);
  Subscription observe_activation(WindowObserver observer);
  // The native window's interactive geometry notifications: the byte it passes (1 when the
  // compositor begins an interactive resize, 255 when it ends).
  using GeometryInteractionObserver = UniqueFunction<bool(GeometryNotification, Window&, App&)>;
  Subscription observe_geometry_interaction(GeometryInteractionObserver observer);
  // Why the native window took no geometry notifications (the X11 back end refuses them); none
  // when it did. Kept for the tests; the window logs nothing for it.
  const std::optional<std::string>& geometry_notifications_refused() const { return geometry_notification_refusal_; }
  WindowAppearance appearance() const { return appearance_; }
  // Decides whether a close request of the native window (the window manager's close button)
  // goes ahead; false keeps the window open. Without a hook every request closes the window.
  using CloseRequestHook = UniqueFunction<bool(Window&, App&)>;
  void on_should_close(CloseRequestHook hook) { close_request_hook_ = std::move(hook); }

  // --- views
  EntityId current_view() const;
  void push_rendered_entity(EntityId id) { rendered_entity_stack.push_back(id); }
  void pop_rendered_entity() { rendered_entity_stack.pop_back(); }

  // --- image caches: the top of the stack is the window's current image cache, which image
  // elements without a cache of their own load through (none when the stack is empty)
  ImageCache* current_image_cache() const {
    return image_cache_stack_.empty() ? nullptr : image_cache_stack_.back().get();
  }
  // Makes `cache` current while `f` runs; with no cache the current one stays.
  // A template rather than a std::function: every div's three phases pass through here.
  template <typename F>
  void with_image_cache(std::shared_ptr<ImageCache> cache, F&& f) {
    if (!cache) return f();
    image_cache_stack_.push_back(std::move(cache));
    f();
    image_cache_stack_.pop_back();
  }

  // --- element ids and offsets
  void push_element_id(const ElementId& id) {
    element_id_hashes_.push_back(
        GlobalElementId::fold(element_id_hashes_.empty() ? GlobalElementId::kEmptyPathHash : element_id_hashes_.back(), id));
    element_id_stack_.push_back(id);
  }
  void pop_element_id() {
    element_id_stack_.pop_back();
    element_id_hashes_.pop_back();
  }
  GlobalElementId global_element_id() const {
    return {element_id_stack_, GlobalElementId::settled(element_id_hashes_.empty() ? GlobalElementId::kEmptyPathHash
                                                                                   : element_id_hashes_.back())};
  }
  Point<float> element_offset() const;
  void with_element_offset(Point<float> offset, FunctionRef<void()> f);
  void with_absolute_element_offset(Point<float> offset, FunctionRef<void()> f);

  // --- layout
  LayoutId request_layout(const Style& style, const std::vector<LayoutId>& children, App& app);
  LayoutId request_measured_layout(const Style& style, MeasureCallback measure);
  void compute_layout(LayoutId id, Size<AvailableSpace> available, App& app);
  Bounds<float> layout_bounds(LayoutId id);
  // The per-frame clear after paint: every layout id of the frame becomes invalid.
  void clear_layout();

  // --- painting
  ContentMask content_mask() const;
  void with_content_mask(std::optional<ContentMask> mask, FunctionRef<void()> f);
  void paint_layer(const Bounds<float>& bounds, FunctionRef<void()> f);
  void paint_shadows(const Bounds<float>& bounds, const Corners<float>& corner_radii, const std::vector<BoxShadow>& shadows);
  struct PaintQuad {
    Bounds<float> bounds;
    Corners<float> corner_radii;
    Background background;
    Edges<float> border_widths;
    Hsla border_color;
    BorderStyle border_style = BorderStyle::Solid;
  };
  void paint_quad(const PaintQuad& quad);
  void paint_path(scene::Path path, const Background& background);
  void paint_underline(Point<float> origin, Pixels width, const UnderlineStyle& style);
  void paint_strikethrough(Point<float> origin, Pixels width, const StrikethroughStyle& style);
  // A glyph raster placed at `origin` (logical pixels); the raster bounds and the tile come from
  // the text system and the atlas. See `glyph_subpixel_variant`.
  void paint_monochrome_sprite(Point<float> origin, const Bounds<std::int32_t>& raster_bounds, const AtlasTile& tile,
                               Hsla color);
  halvo::Status paint_image(const Bounds<float>& bounds, const Corners<float>& corner_radii, std::uint64_t image_id,
                            std::size_t frame_index, const PlatformAtlas::Build& frame_pixels, bool grayscale);
  // Paints `style`'s shadows, background and borders around what `content` paints.
  void paint_style_around(const Style& style, const Bounds<float>& bounds, FunctionRef<void()> content);
  // A glyph at `origin` (logical pixels) in `color`, its raster bounds and tile from the window's
  // text system and sprite atlas; an emoji as a colour sprite. Errors of either reach the caller.
  halvo::Status paint_glyph(Point<float> origin, std::uint32_t font_id, std::uint32_t glyph_id, float font_size,
                            Hsla color);
  halvo::Status paint_emoji(Point<float> origin, std::uint32_t font_id, std::uint32_t glyph_id, float font_size);
  const std::shared_ptr<PlatformAtlas>& sprite_atlas() const { return sprite_atlas_; }
  ContourContextRef contour_context() const { return contour_context_; }
  void set_contour_context(ContourContextRef context) { contour_context_ = std::move(context); }
  // The window's contour error reporting, for failures that do not stop the frame (a hitbox's
  // contour shape that could not be prepared): logged, counted and the last one kept.
  void report_contour_error(const halvo::Error& error);
  // Kept for the tests, which check the report through these; the log carries it otherwise.
  std::uint64_t contour_errors_reported() const { return contour_errors_reported_; }
  const std::optional<std::string>& last_contour_error() const { return last_contour_error_; }

  // --- text: the window's own text system, installed on first use by the text layer (it is
  // built over the application's text system, which this layer does not know).
  WindowTextSystemBase* text_system() const { return text_system_.get(); }
  void set_text_system(std::unique_ptr<WindowTextSystemBase> text_system) { text_system_ = std::move(text_system); }

  // --- native input-context reset
  const InputContextReset& input_context_reset() const { return input_context_reset_; }
  // Asks the platform window to reset its input context for the composing client `owner`:
  // refused gives `Refused` with the platform's reason; accepted gives `Pending` until the
  // acknowledgement, which a main-thread task then records (`Acknowledged` or `Failed`) and
  // refreshes. A newer request makes an older acknowledgement count for nothing.
  void request_input_context_reset(InputOwnerIdentity owner, std::optional<InputOwnerIdentity> new_owner, App& app);
  // Kept for the tests, which put the window in a given reset state; the draw settles the state
  // itself once the new client took over.
  void settle_input_context_reset(InputContextReset state) { input_context_reset_ = std::move(state); }

  // --- overlays, drawn after the root and the deferred draws: the prompt when there is one,
  // else the last visible tooltip of the frame being built.
  // Kept for the tests: any view as the prompt, and whether one is up.
  void set_prompt(std::optional<AnyView> prompt) { prompt_ = std::move(prompt); }
  bool has_prompt() const { return prompt_.has_value(); }
  // Shows a prompt above the root until an answer is picked (glaze/window/prompt.h); the receiver
  // gets the chosen answer's index. A second prompt replaces the first.
  OneShotReceiver<std::size_t> prompt(PromptLevel level, std::string message, std::optional<std::string> detail,
                                      std::vector<std::string> answers, App& app);
  // Clears the prompt while it is still `view`'s and gives the focus back to where it was before.
  void finish_prompt(EntityId view);
  // Registers a tooltip for the frame being built under the next tooltip id, which it returns.
  TooltipId set_tooltip(TooltipRequest request);
  // The tooltip shown by the last draw.
  const std::optional<TooltipBounds>& tooltip_bounds() const { return tooltip_bounds_; }

  // --- hitboxes
  Hitbox insert_hitbox(const Bounds<float>& bounds, HitboxOcclusion occlusion);
  HitTest hit_test(Point<float> position) const;  // over the rendered frame
  const HitTest& mouse_hit_test() const { return mouse_hit_test_; }
  // A new position re-tests the rendered frame. Kept for the tests, which move the pointer
  // without an event; the pointer dispatch does the same and resets the cursor.
  void update_mouse_position(Point<float> position);

  // --- transactions: a failed closure leaves no trace in the frame being built
  PrepaintStateIndex prepaint_index() const;
  void truncate_prepaint(const PrepaintStateIndex& index);
  // Runs `f` (returning a result); on an error the next frame is truncated back to where it was.
  template <typename F>
  auto transact(F&& f) {
    PrepaintStateIndex index = prepaint_index();
    auto result = f();
    if (!result) truncate_prepaint(index);
    return result;
  }

  // --- deferred draws
  // Kept for elements that draw above the root (popovers, menus); none of the program's views
  // defers a draw yet.
  void defer_draw(AnyElement element, Point<float> absolute_offset, std::size_t priority);

  // --- element state
  template <typename S, typename F>
  auto with_element_state(const GlobalElementId& id, F&& callback);
  template <typename S, typename F>
  auto with_maybe_element_state(const std::optional<GlobalElementId>& id, F&& callback);
  // The element's state entry of type S in this frame, its state made with S's default when the
  // element has none yet, moved over from the rendered frame on first use. The box keeps its
  // place for the rest of the frame (the map's nodes do not move), so an element may keep the
  // reference across its phases; a caller marks the box busy while it works on the state.
  template <typename S>
  ElementStates::value_type& element_state_entry(const GlobalElementId& id);
  // Records one more use of a state looked up earlier in this frame.
  void note_element_state_use(const ElementStateKey& key) { next_frame_.accessed_element_states.push_back(&key); }

  // --- resolved styles
  // A slot for an element's resolved style in this frame, named by `slot` for the element's later
  // phases; null once the frame holds as many as it keeps (the element then resolves its style
  // in each phase). The slots' room is kept from frame to frame.
  Style* take_style_slot(StyleSlot& slot);
  // The style kept in `slot` this frame; null when the slot is from another frame or none.
  const Style* kept_style(const StyleSlot& slot) const {
    if (slot.frame != next_frame_.generation || slot.index >= style_pool_used_) return nullptr;
    return &style_pool_[slot.index];
  }

  // --- native geometry
  halvo::Result<Bounds<float>> observed_native_bounds() const;
  // The minimum outer frame, checked here before the native window applies it: gives the native
  // window's answer on whether the display server holds it.
  halvo::Result<MinimumFrameSupport> set_native_minimum_size(float width, float height);
  // The native window's interaction state as a byte: bit 0 set while it reports an interactive
  // move or resize, 2 when it cannot tell.
  halvo::Result<std::uint8_t> native_interaction_state() const;
  void resize(Size<float> size);
  std::optional<halvo::Error> native_geometry_observer_error() const;

  // --- focus, key dispatch and input handlers (window_key_dispatch.cpp)
  void focus(std::optional<FocusId> id);
  std::optional<FocusId> focus_id() const { return keys_.focus; }
  std::optional<FocusHandle> focused(App& app) const;
  // Whether keys reach a focused element: the window's focus is alive and the frame on screen
  // drew its element, so its focus path is not empty (otherwise keys follow the root's path).
  bool holds_element_focus(App& app) const;
  bool focus_enabled() const { return keys_.focus_enabled; }
  void set_focus_enabled(bool enabled) { keys_.focus_enabled = enabled; }  // kept for the tests
  void focus_next();
  void focus_prev();
  // Whether the focused control draws its focus ring: focus last moved with the keyboard.
  bool focus_ring_shown() const { return keys_.focus_by_keyboard; }
  std::vector<KeyContext> context_stack() const;
  void dispatch_key_event(const InputEvent& event, App& app);
  void dispatch_action_on_node(DispatchNodeId node, const Action& action, App& app);
  void deliver_replays(std::vector<KeystrokeReplay> replays, const std::vector<std::uint8_t>& flags, App& app);
  void notify_pending_input(App& app);
  // After every change of the pending multi-keystroke input; active at once.
  Subscription observe_pending_input(PendingInputObserver observer);
  // When a drawn frame has lost the focus the frame before it had; active at once.
  Subscription on_focus_lost(FocusLostListener listener);
  // When a drawn frame's focus path or the window's activity differs from the frame before;
  // active only once the current update's effects have been applied up to this registration.
  Subscription on_focus_change(FocusListener listener, App& app);
  bool has_pending_keystrokes() const;
  std::vector<Keystroke> pending_keystrokes() const;
  WindowKeyState& key_state() { return keys_; }
  // During paint, by a text element whose focus handle holds the window's focus.
  void register_input_handler(FocusId id, std::unique_ptr<InputHandler> handler, App& app);

  // --- pointer input (window_pointer_dispatch.cpp)
  // Paint registers listeners and cursor requests for the frame being built.
  void on_mouse_event(MouseListener listener);
  // A listener too large for a listener's inline room is built in the frame's own room rather
  // than on the heap, and goes with the frame.
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MouseListener>)
  void on_mouse_event(F&& listener);
  void set_cursor_style(CursorStyle style, const Hitbox& hitbox);
  void set_window_cursor_style(CursorStyle style);
  void reset_cursor_style(App& app);
  void dispatch_mouse_event(const InputEvent& event, App& app);
  // --- window-control areas (window_control.cpp)
  // During paint: `hitbox` stands for the window-control `area` in the frame being built.
  void add_window_control_hitbox(WindowControlArea area, const Hitbox& hitbox);
  // The area under the pointer, for a back end that draws its own decorations: the first of the
  // rendered frame's registrations whose hitbox is in the stored hit test (the outermost element).
  std::optional<WindowControlArea> window_control_hit_test() const;

  // Frames (the element and key-dispatch layers read them).
  Frame& next_frame() { return next_frame_; }
  const Frame& rendered_frame() const { return rendered_frame_; }
  // Kept for the tests: input refused while the window was not ready.
  std::uint64_t dropped_pointer_events() const { return dropped_pointer_events_; }
  std::uint64_t dropped_keyboard_events() const { return dropped_keyboard_events_; }
  std::size_t draws() const { return draw_count_; }

 private:
  void move_focus_on_tab(const Keystroke& keystroke, App& app);
  Window() = default;
  void register_callbacks(App& app);
  std::optional<DispatchEventResult> handle_input(const InputEvent& event, App& app);
  void record_accessed_entities(App& app);
  bool open_candidate_frame();
  bool settle_candidate_frame(App& app);
  bool activate_candidate_frame();
  bool candidate_frame_ready() const;
  // The candidate-frame input status: idle exactly when input may go into the rendered frame.
  bool candidate_input_idle() const;
  // The native input-owner step of a ready frame; false when the frame is held back.
  bool settle_input_owner(App& app);
  void discard_candidate_frame();
  PlatformInputHandler* retained_input_handler() const;

  void finish_key_event(const InputEvent& event, std::span<const DispatchNodeId> path,
                        const std::vector<KeyContext>& contexts, App& app);
  void notify_keystroke_observers(const KeystrokeEvent& event, App& app);
  void dispatch_fallback_action(const Action& action, App& app);
  // The deferred half of `dispatch_action`, inside an update of this window.
  void run_deferred_action(std::optional<FocusId> focus, const Action& action, App& app);
  Task<void> start_pending_timeout(App& app);
  void flush_pending_on_timeout(App& app);
  void take_back_input_handler();
  // Takes a whole id stack (a deferred draw's), with the path hashes along it.
  void set_element_id_stack(const std::vector<ElementId>& ids);
  void hand_over_input_handler();
  // After the frames swapped: tells focus listeners when the focus path or activity changed.
  void notify_focus_change(App& app);
  void prepaint_overlay(App& app);
  void paint_overlay(App& app);
  void finish_input_context_reset(InputOwnerIdentity owner, const halvo::Status& outcome);
  // Inserts a painted primitive into the next frame's scene with its contour reference.
  void insert_painted(scene::Primitive primitive);

  std::unique_ptr<PlatformWindow> platform_window_;
  std::shared_ptr<PlatformAtlas> sprite_atlas_;
  std::unique_ptr<WindowTextSystemBase> text_system_;
  InputContextReset input_context_reset_;
  // Awaits the platform's acknowledgement of the last reset; a newer request replaces, and so
  // cancels, it.
  std::optional<Task<void>> input_context_reset_task;
  float scale_factor_ = 1;
  Size<float> viewport_size_;
  Pixels rem_size_ = kDefaultRemSizePixels;
  float element_opacity_ = 1;
  Point<float> mouse_position_;
  Modifiers modifiers_;
  bool capslock_ = false;
  HitTest mouse_hit_test_;
  bool active_ = false;
  bool hovered_ = false;
  WindowAppearance appearance_ = WindowAppearance::Light;
  SubscriberSet<NoKey, WindowObserver> bounds_observers;
  SubscriberSet<NoKey, WindowObserver> appearance_observers;
  SubscriberSet<NoKey, WindowObserver> activation_observers;
  SubscriberSet<NoKey, GeometryInteractionObserver> geometry_interaction_observers;
  std::optional<std::string> geometry_notification_refusal_;
  CloseRequestHook close_request_hook_;
  bool needs_present_ = false;
  std::chrono::steady_clock::time_point last_input_timestamp = std::chrono::steady_clock::now();
  std::optional<AnyView> root_;
  Frame rendered_frame_;
  Frame next_frame_;
  std::unique_ptr<WindowLayout> layout_;
  std::shared_ptr<WindowInvalidatorState> invalidator_ = std::make_shared<WindowInvalidatorState>();
  std::vector<std::function<void(Window&, App&)>> next_frame_callbacks;
  std::vector<ElementId> element_id_stack_;
  std::vector<std::size_t> element_id_hashes_;  // the path hash down to each id of the stack
  std::vector<EntityId> rendered_entity_stack;
  std::vector<Point<float>> element_offset_stack;
  std::vector<ContentMask> content_mask_stack_;
  std::vector<Pixels> rem_size_override_stack;
  std::vector<TextStyleRefinement> text_style_stack_;
  std::vector<std::shared_ptr<ImageCache>> image_cache_stack_;
  std::unordered_set<EntityId> tracked_entities_;
  // Shared with the geometry callback, which must record a failure when it cannot reach the window.
  std::shared_ptr<std::optional<std::string>> native_geometry_failure = std::make_shared<std::optional<std::string>>();
  std::optional<std::uint32_t> display_id_;
  ContourContextRef contour_context_;
  std::uint64_t next_hitbox_id_ = 0;
  std::uint64_t dropped_pointer_events_ = 0;
  std::uint64_t dropped_keyboard_events_ = 0;
  std::size_t draw_count_ = 0;
  // Resolved styles of this frame's elements, by slot; a deque, so a slot keeps its place while
  // later elements take theirs.
  std::deque<Style> style_pool_;
  std::size_t style_pool_used_ = 0;
  std::uint64_t style_pool_frame_ = 0;
  bool drawing_deferred_ = false;
  WindowKeyState keys_;
  std::optional<AnyView> prompt_;
  friend class PromptHandle;
  friend class FocusHandle;  // its containment check reads the rendered dispatch tree
  std::optional<FocusHandle> focus_before_prompt_;  // what the shown prompt gives the focus back to
  std::optional<AnyElement> overlay_;  // the overlay of the frame being drawn
  std::optional<TooltipBounds> tooltip_bounds_;
  std::uint64_t next_tooltip_id_ = 0;
  std::unique_ptr<WindowFrameDraw> frame_draw_;
  std::uint64_t contour_errors_reported_ = 0;
  std::optional<std::string> last_contour_error_;
};

// Bounds of `size` centred on the display with `display_id`, else on the primary display; at
// the origin when there is no display.
Bounds<float> centered_bounds(std::optional<std::uint32_t> display_id, Size<float> size, App& app);

// Horizontal subpixel variant 0..3 from the fractional part of x × 4; one vertical variant.
Point<std::uint8_t> glyph_subpixel_variant(Point<float> device_origin);

}  // namespace glaze

#include "glaze/window/element_ops.h"
#include "glaze/window/window_inl.h"
