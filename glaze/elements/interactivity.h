#pragma once
// What makes an element interactive: its focus handle and key context, the key and action
// listeners it hands to key dispatch, its pointer listeners (presses, clicks by pointer and by
// keyboard, drags and drops, hover, tooltips), its hover, focus and pressed styles, and its scroll
// offset. Listeners live for one frame: paint moves them into the window's per-frame lists.
// What must outlive a frame is kept in `InteractiveElementState` under the element's id.

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "glaze/app/boxed_optional.h"
#include "glaze/app/task.h"
#include "glaze/keymap/dispatch_tree.h"
#include "glaze/keymap/focus.h"
#include "glaze/keymap/key_context.h"
#include "glaze/window/window.h"

namespace glaze {

// A move farther than this from the press position starts a drag.
inline constexpr float kDragThresholdPx = 2.0f;
// A tooltip shows after the pointer rests this long, and a hoverable one hides this long after
// the pointer left both the element and the tooltip.
inline constexpr std::chrono::milliseconds kTooltipDelay{500};
// The ring a control reached with Tab draws around itself, in pixels.
inline constexpr float kFocusRingWidth = 2.0f;

enum class KeyboardClickButton : std::uint8_t { Enter, Space };

struct MouseClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};
struct KeyboardClickEvent {
  KeyboardClickButton button;
  Bounds<float> bounds;
};
using ClickEvent = std::variant<MouseClickEvent, KeyboardClickEvent>;

struct ClickedState {
  bool group = false;
  bool element = false;
};

// Given the tooltip's placed bounds: whether it stays; the window asks while placing it.
using TooltipVisibilityCheck = std::function<bool(const Bounds<float>&, Window&, App&)>;

struct ShownTooltip {
  AnyView view;
  Point<float> mouse_position;
  TooltipVisibilityCheck check_visible;
};

struct TooltipState {
  enum class Phase : std::uint8_t { WaitingToShow, Visible, WaitingToHide } phase = Phase::WaitingToShow;
  std::optional<ShownTooltip> tooltip;
  bool hoverable = false;
  Task<void> task;  // the pending show or hide; dropping it cancels it
};

struct TooltipBuilder {
  std::move_only_function<AnyView(Window&, App&)> build;
  bool hoverable = false;
};

using TooltipCell = std::shared_ptr<std::optional<TooltipState>>;

// What an interactive element tells the shared tooltip handling: whether the pointer rests on
// it now (its hitbox hovered, no press pending), whether the pointer lies inside it as painted
// (asked while the window places the tooltip), and the tooltip to build for where the pointer
// is, with its hoverable flag (nothing: no tooltip there).
struct TooltipHooks {
  std::function<bool(Window&)> hovered;
  std::function<bool(Window&)> hovered_as_painted;
  std::function<std::optional<std::pair<AnyView, bool>>(Window&, App&)> build;
};

// Registers a shown (or hiding) tooltip of the cell with the window for the frame being built
// and returns its id; nothing is registered in any other state.
std::optional<TooltipId> set_tooltip_on_window(const TooltipCell& cell, Window& window);
// The tooltip listeners of an interactive element whose tooltip got `tooltip_id` this frame.
void register_tooltip_listeners(Window& window, TooltipCell cell, std::optional<TooltipId> tooltip_id,
                                TooltipHooks hooks);

enum class ScrollStrategy : std::uint8_t { Nearest = 0, Top = 1 };

// Shared by a view and the div that tracks it: the div's offset cell, bounds and range at the
// last prepaint, and a pending request to bring a child into view.
class ScrollHandle {
 public:
  struct State {
    std::vector<Bounds<float>> child_bounds;
    std::optional<std::pair<std::size_t, ScrollStrategy>> requested_item;
    std::shared_ptr<Point<float>> offset = std::make_shared<Point<float>>();
    Bounds<float> bounds;
    Size<float> max_offset;
    Point<Overflow> overflow{Overflow::Visible, Overflow::Visible};
    bool scroll_to_bottom = false;
  };

  ScrollHandle() : state_(std::make_shared<State>()) {}
  Point<float> offset() const { return *state_->offset; }
  void set_offset(Point<float> offset) { *state_->offset = offset; }
  Size<float> max_offset() const { return state_->max_offset; }
  Bounds<float> bounds() const { return state_->bounds; }
  const std::vector<Bounds<float>>& child_bounds() const { return state_->child_bounds; }
  void scroll_to_item(std::size_t index, ScrollStrategy strategy = ScrollStrategy::Nearest) {
    state_->requested_item = std::pair{index, strategy};
  }
  void scroll_to_bottom() { state_->scroll_to_bottom = true; }
  State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// Where a div last stood relative to the element offset, so a view can scroll to it.
struct ScrollAnchor {
  ScrollHandle handle;
  std::shared_ptr<Point<float>> last_origin = std::make_shared<Point<float>>();
};

struct InteractiveElementState {
  std::optional<FocusHandle> focus_handle;
  std::shared_ptr<ClickedState> clicked_state;
  std::shared_ptr<bool> hover_state;
  std::shared_ptr<std::optional<MouseDownEvent>> pending_mouse_down;
  std::shared_ptr<Point<float>> scroll_offset;
  std::shared_ptr<std::optional<TooltipState>> active_tooltip;
};

// Handlers are move-only: a handler may own what it captures (an entity listener, a one-shot
// channel), and paint moves each into the window's listeners for one frame.
using PointerListener = std::move_only_function<void(const InputEvent&, DispatchPhase, const Hitbox&, Window&, App&)>;
using ClickHandler = std::move_only_function<void(const ClickEvent&, Window&, App&)>;
using ClickListener = std::shared_ptr<ClickHandler>;

struct DropListener {
  TypeId value_type;
  std::move_only_function<void(const AnyBox& value, Window&, App&)> callback;
};

struct DragListener {
  std::function<AnyBox()> value;  // a fresh copy of the dragged value
  std::move_only_function<AnyView(const AnyBox& value, Point<float> cursor_offset, Window&, App&)> build_view;
};

struct GroupStyle {
  SharedString group;
  StyleRefinement style;
};

struct DragOverStyle {
  TypeId value_type;
  std::function<StyleRefinement(const AnyBox& value, Window&, App&)> build;
};

// Applies while a value of this type is dragged over the innermost element of the group.
struct GroupDragOverStyle {
  TypeId value_type;
  SharedString group;
  StyleRefinement style;
};

// The innermost hitbox painted so far under each group name.
class GroupHitboxes {
 public:
  static std::optional<HitboxId> get(App& app, std::string_view group);
  static void push(App& app, const SharedString& group, HitboxId id);
  static void pop(App& app, const SharedString& group);
};

class Interactivity {
 public:
  std::optional<ElementId> element_id;
  std::optional<KeyContext> key_context;
  bool focusable = false;
  std::optional<FocusHandle> tracked_focus_handle;
  std::optional<std::intptr_t> tab_index;
  bool tab_stop = false;
  bool tab_group = false;
  std::shared_ptr<Point<float>> scroll_offset;
  std::optional<ScrollHandle> tracked_scroll_handle;
  std::optional<ScrollAnchor> scroll_anchor;
  Size<float> content_size;
  StyleRefinement base_style;
  // Most elements set none of these: each costs a pointer until it is set.
  BoxedOptional<StyleRefinement> focus_style, in_focus_style, hover_style, active_style;
  std::optional<SharedString> group;
  BoxedOptional<GroupStyle> group_hover_style, group_active_style;
  std::vector<DragOverStyle> drag_over_styles;
  std::vector<GroupDragOverStyle> group_drag_over_styles;
  std::vector<PointerListener> mouse_down_listeners, mouse_up_listeners, mouse_move_listeners, scroll_wheel_listeners;
  std::vector<KeyListener> key_down_listeners, key_up_listeners;
  std::vector<ModifiersChangedListener> modifiers_changed_listeners;
  std::vector<DispatchActionListener> action_listeners;
  std::vector<ClickListener> click_listeners;
  std::vector<DropListener> drop_listeners;
  std::function<bool(const AnyBox&, Window&, App&)> can_drop_predicate;
  std::optional<DragListener> drag_listener;
  std::move_only_function<void(bool hovered, Window&, App&)> hover_listener;
  std::optional<TooltipBuilder> tooltip_builder;
  std::optional<TooltipId> tooltip_id;  // this frame's, while the tooltip is shown
  HitboxOcclusion hitbox_occlusion = HitboxOcclusion::Transparent;
  // Painted as this window-control area: the back end's hit test answers it under the hitbox.
  std::optional<WindowControlArea> window_control;
  std::optional<bool> hovered;
  std::optional<bool> active;

  // The three phases. `layout` requests the element's own node given its resolved style;
  // `children` prepaints the content at the scroll offset; `content` paints it.
  LayoutId request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app,
                          FunctionRef<LayoutId(const Style&)> layout);
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, Window& window,
                                 App& app, FunctionRef<void(const Style&, Point<float>)> children);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, const std::optional<Hitbox>& hitbox,
             Window& window, App& app, FunctionRef<void(const Style&)> content);

  Style compute_style(const std::optional<Hitbox>& hitbox, const InteractiveElementState* state, Window& window,
                      App& app) const;
  // Refines a default style into the element's.
  void compute_style_into(Style& out, const std::optional<Hitbox>& hitbox, const InteractiveElementState* state,
                          Window& window, App& app) const;
  bool should_insert_hitbox(const Style& style) const;
  // Clamps the offset cell to the content's range (the content smaller than the bounds: 0).
  Point<float> clamp_scroll_position(Bounds<float> bounds, const Style& style, Window& window);

 private:
  // Runs `f` with the element's state in this frame (none without an id), found once a frame and
  // worked on where it stands rather than moved out and back at each phase.
  template <typename F>
  auto with_state(const std::optional<GlobalElementId>& id, Window& window, F&& f);

  // This frame's resolved style, from request_layout; prepaint uses it as it is, and so does
  // paint unless hover or a drag restyles the element.
  StyleSlot style_slot_;
  bool style_follows_pointer(const App& app) const;

  // This frame's entry of the element's state, and the frame it belongs to.
  ElementStates::value_type* state_entry_ = nullptr;
  std::uint64_t state_entry_frame_ = 0;

  void paint_mouse_listeners(const Hitbox& hitbox, InteractiveElementState* state, Window& window, App& app);
  void paint_scroll_listener(const Hitbox& hitbox, const Style& style, Window& window);
  void paint_tooltip_listeners(const Hitbox& hitbox, InteractiveElementState& state, Window& window);
  void paint_keyboard_listeners(Window& window);
  bool shows_focus_ring(const Window& window) const;
  void scroll_to_request(const Style& style, Bounds<float> bounds, Window& window);
  void paint_focus_ring(const Style& style, Bounds<float> bounds, Window& window);
};

// The clip of a style whose overflow is not visible on some axis, inset by a visible border;
// with one axis clipped, that axis spans the whole bounds and the other the inset. None when
// nothing clips.
std::optional<ContentMask> overflow_mask(const Style& style, const Bounds<float>& bounds, float rem_size);

namespace detail {
template <typename Signature>
struct SharedListener;
template <typename R, typename... Args>
struct SharedListener<R(Args...)> {
  // One block holds the handler and the callable the key dispatch shares: the callable keeps
  // only a pointer to its neighbour, which fits its inline room, so a listener costs one
  // allocation instead of three. The callable is never copied out of its block (dispatch
  // copies the shared pointers), so the pointer cannot outlive the handler.
  template <typename F>
  static std::shared_ptr<std::function<R(Args...)>> make(F&& f) {
    using Handler = std::decay_t<F>;
    struct Cell {
      explicit Cell(F&& f) : handler(std::forward<F>(f)) {}
      Handler handler;
      std::function<R(Args...)> call;
    };
    auto cell = std::make_shared<Cell>(std::forward<F>(f));
    cell->call = [handler = &cell->handler](Args... args) -> R { return (*handler)(std::forward<Args>(args)...); };
    return std::shared_ptr<std::function<R(Args...)>>(cell, &cell->call);
  }
};
}  // namespace detail

// A listener for the dispatch tree's shared callables, in one allocation.
template <typename Signature, typename F>
std::shared_ptr<std::function<Signature>> shared_listener(F&& f) {
  return detail::SharedListener<Signature>::make(std::forward<F>(f));
}

// Builder calls shared by the interactive elements that need no element state
// (`Self::interactivity()` gives the record).
template <typename Self>
class InteractiveElement {
 public:
  Self&& key_context(std::string_view context) && {
    inner().key_context = KeyContext::parse(context);
    return self();
  }
  Self&& track_focus(const FocusHandle& handle) && {
    inner().tracked_focus_handle = handle;
    inner().focusable = true;
    return self();
  }
  Self&& tab_index(std::intptr_t index) && {
    inner().tab_index = index;
    return self();
  }
  Self&& tab_stop(bool stop) && {
    inner().tab_stop = stop;
    return self();
  }
  Self&& track_scroll(const ScrollHandle& handle) && {
    inner().tracked_scroll_handle = handle;
    return self();
  }
  // Kept for views; none of the program's uses it yet.
  Self&& anchor_scroll(const ScrollAnchor& anchor) && {
    inner().scroll_anchor = anchor;
    return self();
  }
  Self&& hover(const std::function<void(StyleRefinement&)>& f) && {
    f(inner().hover_style.emplace());
    return self();
  }
  Self&& focus(const std::function<void(StyleRefinement&)>& f) && {
    f(inner().focus_style.emplace());
    return self();
  }
  // Kept for views; none of the program's uses it yet.
  Self&& in_focus(const std::function<void(StyleRefinement&)>& f) && {
    f(inner().in_focus_style.emplace());
    return self();
  }
  Self&& group(SharedString name) && {
    inner().group = std::move(name);
    return self();
  }
  // Kept for views; none of the program's uses it yet.
  Self&& group_hover(SharedString name, const std::function<void(StyleRefinement&)>& f) && {
    auto& entry = inner().group_hover_style.emplace(GroupStyle{std::move(name), {}});
    f(entry.style);
    return self();
  }
  template <typename T>
  Self&& drag_over(std::function<void(StyleRefinement&, const T&, Window&, App&)> f) && {
    inner().drag_over_styles.push_back(DragOverStyle{
        type_id<T>(), [f = std::move(f)](const AnyBox& value, Window& window, App& app) {
          StyleRefinement style;
          f(style, *static_cast<const T*>(value.get()), window, app);
          return style;
        }});
    return self();
  }
  template <typename T>
  // Kept for views; none of the program's uses it yet.
  Self&& group_drag_over(SharedString group, const std::function<void(StyleRefinement&)>& f) && {
    auto& entry = inner().group_drag_over_styles.emplace_back(GroupDragOverStyle{type_id<T>(), std::move(group), {}});
    f(entry.style);
    return self();
  }
  Self&& can_drop(std::function<bool(const AnyBox&, Window&, App&)> f) && {
    inner().can_drop_predicate = std::move(f);
    return self();
  }
  Self&& on_mouse_down(MouseButton button, std::move_only_function<void(const MouseDownEvent&, Window&, App&)> f) && {
    inner().mouse_down_listeners.push_back(
        [button, f = std::move(f)](const InputEvent& event, DispatchPhase phase, const Hitbox& hitbox, Window& window,
                                   App& app) mutable {
          const auto* down = std::get_if<MouseDownEvent>(&event);
          if (down && phase == DispatchPhase::Bubble && down->button == button && hitbox.id.is_hovered(window))
            f(*down, window, app);
        });
    return self();
  }
  Self&& on_mouse_up(MouseButton button, std::move_only_function<void(const MouseUpEvent&, Window&, App&)> f) && {
    inner().mouse_up_listeners.push_back(
        [button, f = std::move(f)](const InputEvent& event, DispatchPhase phase, const Hitbox& hitbox, Window& window,
                                   App& app) mutable {
          const auto* up = std::get_if<MouseUpEvent>(&event);
          if (up && phase == DispatchPhase::Bubble && up->button == button && hitbox.id.is_hovered(window))
            f(*up, window, app);
        });
    return self();
  }
  Self&& on_mouse_move(std::move_only_function<void(const MouseMoveEvent&, Window&, App&)> f) && {
    inner().mouse_move_listeners.push_back(
        [f = std::move(f)](const InputEvent& event, DispatchPhase phase, const Hitbox& hitbox, Window& window,
                           App& app) mutable {
          const auto* move = std::get_if<MouseMoveEvent>(&event);
          if (move && phase == DispatchPhase::Bubble && hitbox.id.is_hovered(window)) f(*move, window, app);
        });
    return self();
  }
  Self&& on_scroll_wheel(std::move_only_function<void(const ScrollWheelEvent&, Window&, App&)> f) && {
    inner().scroll_wheel_listeners.push_back(
        [f = std::move(f)](const InputEvent& event, DispatchPhase phase, const Hitbox& hitbox, Window& window,
                           App& app) mutable {
          const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
          if (wheel && phase == DispatchPhase::Bubble && hitbox.id.should_handle_scroll(window)) f(*wheel, window, app);
        });
    return self();
  }
  template <typename T>
  Self&& on_drop(std::move_only_function<void(const T&, Window&, App&)> f) && {
    inner().drop_listeners.push_back(DropListener{
        type_id<T>(), [f = std::move(f)](const AnyBox& box, Window& window, App& app) mutable {
          f(*static_cast<const T*>(box.get()), window, app);
        }});
    return self();
  }
  // Handlers are taken as they come (a lambda is stored in the listener's one block as it is).
  template <typename F>
  Self&& on_key_down(F f) && {
    inner().key_down_listeners.push_back(shared_listener<void(const InputEvent&, DispatchPhase, Window&, App&)>(
        [f = std::move(f)](const InputEvent& event, DispatchPhase phase, Window& window, App& app) mutable {
          if (const auto* down = std::get_if<KeyDownEvent>(&event)) f(*down, phase, window, app);
        }));
    return self();
  }
  template <typename F>
  Self&& on_key_up(F f) && {
    inner().key_up_listeners.push_back(shared_listener<void(const InputEvent&, DispatchPhase, Window&, App&)>(
        [f = std::move(f)](const InputEvent& event, DispatchPhase phase, Window& window, App& app) mutable {
          if (const auto* key_up = std::get_if<KeyUpEvent>(&event)) f(*key_up, phase, window, app);
        }));
    return self();
  }
  template <typename F>
  Self&& on_modifiers_changed(F f) && {
    inner().modifiers_changed_listeners.push_back(shared_listener<void(const ModifiersChangedEvent&, Window&, App&)>(
        [f = std::move(f)](const ModifiersChangedEvent& event, Window& window, App& app) mutable {
          f(event, window, app);
        }));
    return self();
  }
  template <typename A, typename F>
  Self&& on_action(F f) && {
    inner().action_listeners.push_back(DispatchActionListener{
        type_id<A>(), shared_listener<void(const Action&, DispatchPhase, Window&, App&)>(
                          [f = std::move(f)](const Action& action, DispatchPhase phase, Window& window, App& app) mutable {
                            if (phase == DispatchPhase::Bubble) f(static_cast<const A&>(action), window, app);
                          })});
    return self();
  }
  Self&& occlusion(HitboxOcclusion mode) && {
    inner().hitbox_occlusion = mode;
    return self();
  }
  // Kept for views; none of the program's uses it yet.
  Self&& window_control_area(WindowControlArea area) && {
    inner().window_control = area;
    return self();
  }

 private:
  Interactivity& inner() { return static_cast<Self&>(*this).interactivity(); }
  Self&& self() { return std::move(static_cast<Self&>(*this)); }
};

// Builder calls of the features that need element state (a press that may become a click or a
// drag, the pressed state, the hover value last reported, the tooltip, the element's own focus
// handle): only an element with its element id offers them, so that none of them can be set on
// an element that would silently never run them.
template <typename Self>
class StatefulInteractiveElement {
 public:
  Self&& focusable() && {
    inner().focusable = true;
    return self();
  }
  Self&& active(const std::function<void(StyleRefinement&)>& f) && {
    f(inner().active_style.emplace());
    return self();
  }
  // Kept for views; none of the program's uses it yet.
  Self&& group_active(SharedString name, const std::function<void(StyleRefinement&)>& f) && {
    auto& entry = inner().group_active_style.emplace(GroupStyle{std::move(name), {}});
    f(entry.style);
    return self();
  }
  Self&& on_click(std::move_only_function<void(const ClickEvent&, Window&, App&)> f) && {
    inner().click_listeners.push_back(std::make_shared<ClickHandler>(std::move(f)));
    return self();
  }
  template <typename T>
  Self&& on_drag(T value, std::move_only_function<AnyView(const T&, Point<float>, Window&, App&)> build) && {
    inner().drag_listener = DragListener{
        [value = std::move(value)] { return AnyBox::make<T>(value); },
        [build = std::move(build)](const AnyBox& box, Point<float> offset, Window& window, App& app) mutable {
          return build(*static_cast<const T*>(box.get()), offset, window, app);
        }};
    return self();
  }
  Self&& on_hover(std::move_only_function<void(bool, Window&, App&)> f) && {
    inner().hover_listener = std::move(f);
    return self();
  }
  Self&& tooltip(std::move_only_function<AnyView(Window&, App&)> build) && {
    inner().tooltip_builder = TooltipBuilder{std::move(build), false};
    return self();
  }
  Self&& hoverable_tooltip(std::move_only_function<AnyView(Window&, App&)> build) && {
    inner().tooltip_builder = TooltipBuilder{std::move(build), true};
    return self();
  }

 private:
  Interactivity& inner() { return static_cast<Self&>(*this).interactivity(); }
  Self&& self() { return std::move(static_cast<Self&>(*this)); }
};

}  // namespace glaze
