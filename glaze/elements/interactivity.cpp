/*
 * Gives an element its styling, focus, scrolling, clicks, drags and tooltips over three calls a
 * frame, in this order: layout resolves the style without a hitbox, prepaint inserts the hitbox
 * and clamps the scroll offset, and paint adds pointer-dependent styles and registers the
 * listeners. Each call opens the state kept under the element's id. Listeners hold shared cells
 * from that state, so what they write shows when the next frame computes its style. Tooltips are a
 * small state machine in one such cell, driven by mouse moves, timers and the window's visibility
 * check.
 */
#include "glaze/elements/interactivity.h"

#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "glaze/list_model/list_state.h"

namespace glaze {

namespace {

bool is_scroll(Overflow overflow) { return overflow == Overflow::Scroll; }

// Drops float noise: content that exceeds its box by 0.004 pixels rounds to 0 and so leaves
// nothing to scroll.
float round_to_hundredths(float value) { return std::round(value * 100.0f) / 100.0f; }

// The right and bottom edges are excluded: a box at x 10 with width 20 holds 10 but not 30, so a
// point where two boxes adjoin lies in only one of them.
bool contains_point(const Bounds<float>& bounds, Point<float> p) {
  return p.x >= bounds.origin.x && p.y >= bounds.origin.y && p.x < bounds.origin.x + bounds.size.width &&
         p.y < bounds.origin.y + bounds.size.height;
}

// Runs `f(InteractiveElementState*)` with the element's state (none without an id) and keeps it.
// Looked up by the group's name as it stands, without building a string for each look-up.
struct GroupNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
};

// One stack per group name, because groups of the same name can nest; the innermost is at the
// back. Stacks stay in the map once emptied, so a reader must expect a stack that is present but
// empty.
struct GroupHitboxMap {
  // The transparent equality is needed besides the transparent hash: `find` accepts a string view
  // only when both are.
  std::unordered_map<std::string, std::vector<HitboxId>, GroupNameHash, std::equal_to<>> stacks;
  std::vector<HitboxId>& stack(std::string_view group) {
    auto found = stacks.find(group);
    if (found == stacks.end()) found = stacks.emplace(std::string(group), std::vector<HitboxId>()).first;
    return found->second;
  }
};

}  // namespace

std::optional<ContentMask> overflow_mask(const Style& style, const Bounds<float>& bounds, float rem_size) {
  const bool clip_x = style.overflow.x != Overflow::Visible;
  const bool clip_y = style.overflow.y != Overflow::Visible;
  if (!clip_x && !clip_y) return std::nullopt;
  Point<float> min = bounds.origin;
  Point<float> max{bounds.origin.x + bounds.size.width, bounds.origin.y + bounds.size.height};
  // Only a border that shows is inset. With both axes clipped, a 100 by 50 box with borders of 2
  // pixels gives a mask of 96 by 46, starting 2 pixels in from each edge.
  if (style.border_color && style.border_color->a != 0) {
    min.x += style.border_widths.left.to_pixels(rem_size);
    min.y += style.border_widths.top.to_pixels(rem_size);
    max.x -= style.border_widths.right.to_pixels(rem_size);
    max.y -= style.border_widths.bottom.to_pixels(rem_size);
  }
  // With one axis clipped, that axis keeps the whole bounds and the other the border inset.
  if (clip_x && !clip_y) {
    min.x = bounds.origin.x;
    max.x = bounds.origin.x + bounds.size.width;
  } else if (clip_y && !clip_x) {
    min.y = bounds.origin.y;
    max.y = bounds.origin.y + bounds.size.height;
  }
  return ContentMask{Bounds<float>{min, {max.x - min.x, max.y - min.y}}};
}

// Paint pushes a group's hitbox around its content, so a descendant being painted finds its
// nearest enclosing group here. The result is empty if no element of that name is open at the
// moment.
std::optional<HitboxId> GroupHitboxes::get(App& app, std::string_view group) {
  auto& map = app.default_global<GroupHitboxMap>();
  const auto found = map.stacks.find(group);
  if (found == map.stacks.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

// Needs a matching pop once the content is painted; otherwise elements painted later, outside the
// group, would take this hitbox for their group's.
void GroupHitboxes::push(App& app, const SharedString& group, HitboxId id) {
  app.default_global<GroupHitboxMap>().stack(group.view()).push_back(id);
}

void GroupHitboxes::pop(App& app, const SharedString& group) {
  auto& stack = app.default_global<GroupHitboxMap>().stack(group.view());
  if (!stack.empty()) stack.pop_back();
}

// Looks the state entry up once a frame and reuses the pointer while the frame's generation is the
// same. Without an id `f` receives null, so every callback has to cope with having no state.
template <typename F>
auto Interactivity::with_state(const std::optional<GlobalElementId>& id, Window& window, F&& f) {
  if (!id) return f(static_cast<InteractiveElementState*>(nullptr));
  const std::uint64_t frame = window.next_frame().generation;
  if (state_entry_ && state_entry_frame_ == frame) {
    // An outer call is still running `f` on this state. A nested call would work on the same
    // object behind its back, so it ends the program instead.
    if (state_entry_->second.busy) fatal(kReentrantElementState);
    // The shortcut passes over the look-up, so the use of the entry in this frame is noted
    // separately.
    window.note_element_state_use(state_entry_->first);
  } else {
    state_entry_ = &window.element_state_entry<InteractiveElementState>(*id);
    state_entry_frame_ = frame;
  }
  ElementStateBox& box = state_entry_->second;
  auto* state = static_cast<InteractiveElementState*>(box.state.get());
  box.busy = true;
  // A void result cannot be stored in a variable, hence the two branches. Both clear the busy mark
  // only after `f` is done, so the next call can enter.
  if constexpr (std::is_void_v<decltype(f(state))>) {
    f(state);
    box.busy = false;
  } else {
    auto result = f(state);
    box.busy = false;
    return result;
  }
}

Style Interactivity::compute_style(const std::optional<Hitbox>& hitbox, const InteractiveElementState* state,
                                   Window& window, App& app) const {
  Style style;
  compute_style_into(style, hitbox, state, window, app);
  return style;
}

// The order of the refinements is their precedence, as a later one overrides what an earlier one
// set: base, focus within, focus, group hover, hover, drag-over, then pressed. An element with a
// blue hover and a red active background is red while it is pressed.
void Interactivity::compute_style_into(Style& style, const std::optional<Hitbox>& hitbox,
                                       const InteractiveElementState* state, Window& window, App& app) const {
  style.refine(base_style);
  if (tracked_focus_handle) {
    if (in_focus_style && tracked_focus_handle->encloses_focus(window, app)) style.refine(*in_focus_style);
    if (focus_style && window.focus_id() == tracked_focus_handle->id()) style.refine(*focus_style);
  }
  // Layout and prepaint pass no hitbox, so hover styles change how an element is painted but not
  // how it is laid out. They are also held back while something is dragged.
  if (hitbox && !app.active_drag) {
    if (group_hover_style) {
      const auto group_id = GroupHitboxes::get(app, group_hover_style->group.view());
      if (group_id && group_id->is_hovered(window)) style.refine(group_hover_style->style);
    }
    if (hover_style && hitbox->id.is_hovered(window)) style.refine(*hover_style);
  }
  if (hitbox && app.active_drag && (!drag_over_styles.empty() || !group_drag_over_styles.empty())) {
    // The drag is taken out while the builders run, so they may use the application.
    ActiveDrag drag = std::move(*app.active_drag);
    // Moving from an optional leaves it engaged, so the reset is what makes the drag look absent
    // to the callbacks.
    app.active_drag.reset();
    // Without a predicate, a drag of a matching type counts as acceptable; a predicate that
    // refuses skips both kinds of drag-over style.
    if (!can_drop_predicate || can_drop_predicate(drag.value, window, app)) {
      for (const auto& entry : group_drag_over_styles) {
        if (entry.value_type != drag.value.type()) continue;
        const auto group_id = GroupHitboxes::get(app, entry.group.view());
        if (group_id && group_id->is_hovered(window)) style.refine(entry.style);
      }
      for (const auto& entry : drag_over_styles)
        if (entry.value_type == drag.value.type() && hitbox->id.is_hovered(window))
          style.refine(entry.build(drag.value, window, app));
    }
    // Put back whether or not a style matched. A drag that a callback set in the meantime is
    // overwritten.
    app.active_drag = std::move(drag);
  }
  if (state && state->clicked_state) {
    if (state->clicked_state->group && group_active_style) style.refine(group_active_style->style);
    if (state->clicked_state->element && active_style) style.refine(*active_style);
  }
}

// Tells paint whether the style kept from layout, resolved without a hitbox, may differ from one
// resolved with it. The conditions mirror the hitbox branches of `compute_style_into`; a new
// pointer-dependent style there needs a clause here too, or paint goes on using the kept style.
bool Interactivity::style_follows_pointer(const App& app) const {
  if (app.active_drag) return !drag_over_styles.empty() || !group_drag_over_styles.empty();
  return hover_style || group_hover_style;
}

// Without a hitbox paint registers neither mouse nor scroll listeners, so a new kind of listener
// needs a clause here before it can receive events.
bool Interactivity::should_insert_hitbox(const Style& style) const {
  if (window_control) return true;  // the window answers the back end's hit test from it
  // Drag-over styles are resolved against the element's hitbox, so they need one too.
  return hitbox_occlusion != HitboxOcclusion::Transparent || style.mouse_cursor.has_value() || scroll_offset ||
         group || group_hover_style || !drag_over_styles.empty() || !group_drag_over_styles.empty() ||
         tracked_focus_handle || hover_style || hover_listener || !mouse_down_listeners.empty() ||
         !mouse_up_listeners.empty() || !mouse_move_listeners.empty() || !scroll_wheel_listeners.empty() ||
         !click_listeners.empty() || !drop_listeners.empty() || drag_listener || tooltip_builder;
}

// Settles the focus handle and the scroll offset before the style, then passes the style to
// `layout` and returns its id. Prepaint and paint rely on the handle and offset set here.
LayoutId Interactivity::request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app,
                                       FunctionRef<LayoutId(const Style&)> layout) {
  return with_state(id, window, [&](InteractiveElementState* state) {
    // Once a drag is running, the press that began it is no longer a click. The values are cleared
    // inside the shared cells, not the cells themselves, so listeners that hold them see the
    // change.
    if (state && app.active_drag) {
      if (state->pending_mouse_down) state->pending_mouse_down->reset();
      if (state->clicked_state) *state->clicked_state = ClickedState{};
    }
    // A focusable element that tracks no handle gets its own, kept in the state so that it stays
    // the same focus target from frame to frame. Without an id there is nowhere to keep one, and
    // none is made.
    if (focusable && state && !tracked_focus_handle) {
      if (!state->focus_handle) state->focus_handle = FocusHandle::create(app_focus_map(app));
      FocusHandle handle = *state->focus_handle;
      handle.set_tab_stop(tab_stop);
      if (tab_index) handle.set_tab_index(*tab_index);
      tracked_focus_handle = std::move(handle);
    }
    // An element asked to be a tab stop is one, also when it tracks a handle made without the flag.
    if (tab_stop && tracked_focus_handle && !tracked_focus_handle->is_tab_stop()) tracked_focus_handle->set_tab_stop(true);
    // A tracked handle's offset takes precedence. Otherwise the element scrolls only if it has
    // state and at least one axis set to scroll; the offset is shared, so the wheel listener's
    // changes are there in the next frame.
    if (tracked_scroll_handle) {
      scroll_offset = tracked_scroll_handle->state().offset;
    } else if (state) {
      // The base style's overflow as resolved: unset is visible.
      const auto scrolls = [](const std::optional<Overflow>& o) { return o && is_scroll(*o); };
      if (scrolls(base_style.overflow.x) || scrolls(base_style.overflow.y)) {
        if (!state->scroll_offset) state->scroll_offset = std::make_shared<Point<float>>();
        scroll_offset = state->scroll_offset;
      }
    }
    Style* kept = window.take_style_slot(style_slot_);
    if (!kept) return layout(compute_style(std::nullopt, state, window, app));
    // Made afresh where it stands: cheaper than a new style moved in, for a style of this size.
    std::destroy_at(kept);
    // The slot must start from defaults: refining only overlays fields that are set, so values
    // left from its last use would show through.
    std::construct_at(kept);
    compute_style_into(*kept, std::nullopt, state, window, app);
    return layout(*kept);
  });
}

// Offsets run from minus the overflow up to 0. Content 480 high with 10 of padding above and
// below, in a box 300 high, can scroll 200, so an offset of -250 becomes -200. The shared point is
// changed in place.
Point<float> Interactivity::clamp_scroll_position(Bounds<float> bounds, const Style& style, Window& window) {
  if (!scroll_offset) return {};
  bool to_bottom = false;
  // The request to go to the bottom is consumed as it is read, so it acts for one frame and the
  // user can then scroll away.
  if (tracked_scroll_handle) {
    tracked_scroll_handle->state().overflow = style.overflow;
    to_bottom = std::exchange(tracked_scroll_handle->state().scroll_to_bottom, false);
  }
  const float rem = window.rem_size();
  const float padded_width = content_size.width + style.padding.left.to_pixels(bounds.size.width, rem) +
                             style.padding.right.to_pixels(bounds.size.width, rem);
  // Vertical padding is resolved against the width as well, the way CSS treats percentages, so the
  // height is not used by mistake.
  const float padded_height = content_size.height + style.padding.top.to_pixels(bounds.size.width, rem) +
                              style.padding.bottom.to_pixels(bounds.size.width, rem);
  // Content smaller than its box would give a negative limit. Holding it at 0 keeps the lower
  // bound of the clamp from passing the upper one, which `std::clamp` does not allow, and pins the
  // offset to 0.
  const Size<float> max{std::max(0.0f, round_to_hundredths(padded_width - bounds.size.width)),
                        std::max(0.0f, round_to_hundredths(padded_height - bounds.size.height))};
  Point<float>& offset = *scroll_offset;
  offset.x = std::clamp(offset.x, -max.width, 0.0f);
  offset.y = to_bottom ? -max.height : std::clamp(offset.y, -max.height, 0.0f);
  if (tracked_scroll_handle) {
    tracked_scroll_handle->state().max_offset = max;
    tracked_scroll_handle->state().bounds = bounds;
  }
  return offset;
}

// Returns the hitbox, if one was needed, after prepainting the children inside the element's text
// style and clip. The optional style is declared outside the inner callbacks so that the reference
// to it stays valid throughout them.
std::optional<Hitbox> Interactivity::prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                                              Window& window, App& app,
                                              FunctionRef<void(const Style&, Point<float>)> children) {
  return with_state(id, window, [&](InteractiveElementState* state) {
    std::optional<Style> resolved;
    const Style* kept = window.kept_style(style_slot_);
    const Style& style = kept ? *kept : resolved.emplace(compute_style(std::nullopt, state, window, app));
    if (state) {
      if (state->clicked_state) active = state->clicked_state->element;
      // The tooltip is offered to the window here because the listeners registered in paint need
      // this frame's id to tell whether the pointer is over it.
      if (state->active_tooltip) {
        if (tooltip_builder)
          tooltip_id = set_tooltip_on_window(state->active_tooltip, window);
        else
          state->active_tooltip.reset();  // an element that lost its tooltip loses its state
      }
    }
    if (tracked_focus_handle) {
      window.next_frame().dispatch_tree.set_focus_id(tracked_focus_handle->id());
      // Recorded only when the focused element is met during prepaint; a focused element that is
      // no longer drawn does not reach this line.
      if (window.focus_id() == tracked_focus_handle->id()) window.next_frame().focus = tracked_focus_handle->id();
      auto& keys = window.key_state();
      // Turns a request to reveal this element into a request for its bounds, which the nearest
      // enclosing scrolled box answers once its children are prepainted.
      if (keys.reveal_focus == tracked_focus_handle->id()) {
        keys.reveal_focus.reset();
        keys.requested_autoscroll = bounds;
      }
    }
    const std::optional<ContentMask> mask = overflow_mask(style, bounds, window.rem_size());
    std::optional<Hitbox> hitbox;
    window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
      window.with_content_mask(mask, [&] {
        if (should_insert_hitbox(style)) hitbox = window.insert_hitbox(bounds, hitbox_occlusion);
        // Clamped before the children are prepainted, since they are placed by the offset it
        // returns. An element with no display skips its children but still gets its hitbox.
        const Point<float> offset = clamp_scroll_position(bounds, style, window);
        if (style.display != Display::None) children(style, offset);
        // Runs after the children, because the request may come from one of them during its own
        // prepaint.
        if (scroll_offset) scroll_to_request(style, bounds, window);
      });
    });
    return hitbox;
  });
}

// Resolves the final style, then paints the content within opacity, box style and clip, in that
// nesting. The listeners are registered on the way, so they belong to the frame being painted.
void Interactivity::paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                          const std::optional<Hitbox>& hitbox, Window& window, App& app,
                          FunctionRef<void(const Style&)> content) {
  with_state(id, window, [&](InteractiveElementState* state) {
    if (hitbox) hovered = hitbox->id.is_hovered(window);
    std::optional<Style> resolved;
    // The kept style was resolved without the pointer, so it will not do for an element whose
    // hover or drag-over styles may apply; then it is computed again with the hitbox.
    const Style* kept = hitbox && style_follows_pointer(app) ? nullptr : window.kept_style(style_slot_);
    const Style& style = kept ? *kept : resolved.emplace(compute_style(hitbox, state, window, app));
    // A hidden element keeps the space layout gave it, but returns before its tab stop, listeners
    // and content, so its children are not painted either.
    if (style.visibility == Visibility::Hidden) return 0;
    if (tracked_focus_handle) window.next_frame().tab_stops.insert(*tracked_focus_handle);
    const std::optional<ContentMask> mask = overflow_mask(style, bounds, window.rem_size());
    window.with_element_opacity(style.opacity, [&] {
      window.paint_style_around(style, bounds, [&] {
        window.with_content_mask(mask, [&] {
          // Decided once, so that the begin and the end of the tab group stay paired.
          const bool grouped = tab_group && tab_index;
          if (grouped) window.next_frame().tab_stops.begin_group(*tab_index);
          if (hitbox) {
            // During a drag the element's cursor gives way to the drag's, which is set for the
            // whole window and not for one hitbox.
            if (!app.active_drag && style.mouse_cursor) window.set_cursor_style(*style.mouse_cursor, *hitbox);
            if (app.active_drag && app.active_drag->cursor_style)
              window.set_window_cursor_style(*app.active_drag->cursor_style);
            // Stays on the stack while the content paints, so descendants resolve their group
            // styles against this hitbox. The pop below has the same condition.
            if (group) GroupHitboxes::push(app, *group, hitbox->id);
            if (window_control) window.add_window_control_hitbox(*window_control, *hitbox);
            paint_mouse_listeners(*hitbox, state, window, app);
            paint_scroll_listener(*hitbox, style, window);
          }
          paint_keyboard_listeners(window);
          if (style.display != Display::None) content(style);
          // Painted after the content, so that children do not cover it.
          if (shows_focus_ring(window)) paint_focus_ring(style, bounds, window);
          if (hitbox && group) GroupHitboxes::pop(app, *group);
          if (grouped) window.next_frame().tab_stops.end_group();
        });
      });
    });
    return 0;
  });
}

void Interactivity::scroll_to_request(const Style& style, Bounds<float> bounds, Window& window) {
  auto& request = window.key_state().requested_autoscroll;
  if (!request) return;
  // The nearest scrolled box takes the request; the offset it moves to is clamped next frame.
  Point<float>& offset = *scroll_offset;
  const Point<float> before = offset;
  // Moves just far enough. In a box from 0 to 100, a target at 130 with length 20 ends 50 too low,
  // so the offset drops by 50; a target at -40 raises it by 40. A target longer than the box, at
  // 30 with length 200, moves by 30 rather than 130, which brings its start to the top.
  const auto reveal = [](float& at, float start, float length, float wanted_start, float wanted_length) {
    if (wanted_start < start) at += start - wanted_start;
    else if (wanted_start + wanted_length > start + length)
      at -= std::min(wanted_start + wanted_length - (start + length), wanted_start - start);
  };
  if (is_scroll(style.overflow.y)) reveal(offset.y, bounds.origin.y, bounds.size.height, request->origin.y, request->size.height);
  if (is_scroll(style.overflow.x)) reveal(offset.x, bounds.origin.x, bounds.size.width, request->origin.x, request->size.width);
  request.reset();
  // Drawn again at the new offset; a refresh asked during a draw would be lost.
  if (offset.x != before.x || offset.y != before.y) window.on_next_frame([](Window& w, App&) { w.refresh(); });
}

bool Interactivity::shows_focus_ring(const Window& window) const {
  // An element with a focus style of its own shows its focus that way.
  return tracked_focus_handle && !focus_style && window.focus_ring_shown() &&
         window.focus_id() == tracked_focus_handle->id();
}

void Interactivity::paint_focus_ring(const Style& style, Bounds<float> bounds, Window& window) {
  // Inside the element's bounds, so no clip of an enclosing list cuts it, and in the element's
  // text colour, which stands out against whatever the element is drawn on.
  Style ring;
  // Only the corners and the border are set, so the element's background is not painted a second
  // time over its content.
  ring.corner_radii = style.corner_radii;
  const AbsoluteLength width = AbsoluteLength::px(kFocusRingWidth);
  ring.border_widths = {width, width, width, width};
  ring.border_color = window.text_style().color;
  window.paint_style_around(ring, bounds, [] {});
}

// Hands the listeners to the dispatch tree's active node, so keys and actions reach them through
// the tree and not through a hitbox. With no active node they stay where they are.
void Interactivity::paint_keyboard_listeners(Window& window) {
  auto& tree = window.next_frame().dispatch_tree;
  if (!tree.active_node_id()) return;
  // An element paints once a frame: its context moves into the node rather than being copied.
  if (key_context) tree.set_key_context(std::move(*key_context));
  auto& node = tree.active_node();
  for (auto& listener : key_down_listeners) node.key_listeners.push_back(std::move(listener));
  for (auto& listener : key_up_listeners) node.key_listeners.push_back(std::move(listener));
  for (auto& listener : action_listeners) node.action_listeners.push_back(std::move(listener));
  for (auto& listener : modifiers_changed_listeners) node.modifiers_changed_listeners.push_back(std::move(listener));
  // The moves leave spent listeners behind in the vectors; clearing keeps them from being
  // registered again.
  modifiers_changed_listeners.clear();
  key_down_listeners.clear();
  key_up_listeners.clear();
  action_listeners.clear();
}

// Registers this paint's mouse listeners with the window and moves the element's own into them.
// They run later, when the element may be gone, so they capture hitboxes, ids and shared cells by
// value and not `this`.
void Interactivity::paint_mouse_listeners(const Hitbox& hitbox, InteractiveElementState* state, Window& window,
                                          App& app) {
  // Group-hover refresh: the next frame restyles the element when its group's hover changes.
  if (group_hover_style) {
    if (const auto group_id = GroupHitboxes::get(app, group_hover_style->group.view())) {
      const EntityId view = window.current_view();
      window.on_mouse_event([id = *group_id, view, was = group_id->is_hovered(window)](
                                const InputEvent& event, DispatchPhase phase, Window& w, App& app) mutable {
        // Handled in the capture phase, so a listener that stops propagation while bubbling does
        // not keep the view from being redrawn. `was` starts from the hover at paint, and only
        // crossings notify.
        if (phase != DispatchPhase::Capture || !std::holds_alternative<MouseMoveEvent>(event)) return;
        const bool now = id.is_hovered(w);
        if (now != was) {
          was = now;
          app.notify(view);
        }
      });
    }
  }

  // 1. Focus on press: the innermost focusable element under the pointer takes focus.
  if (tracked_focus_handle) {
    window.on_mouse_event([hit = hitbox.id, id = tracked_focus_handle->id()](const InputEvent& event, DispatchPhase phase,
                                                                            Window& w, App&) {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseDownEvent>(event)) return;
      if (!hit.is_hovered(w) || w.key_state().default_prevented) return;
      w.focus(id);
      // Enclosing focusable elements check this flag and leave the focus where it is. The
      // pressed-state listeners further down check it too.
      w.key_state().default_prevented = true;
    });
  }

  // 2. The element's own listeners.
  for (auto* list : {&mouse_down_listeners, &mouse_up_listeners, &mouse_move_listeners, &scroll_wheel_listeners}) {
    for (auto& listener : *list) {
      window.on_mouse_event([hitbox, listener = std::move(listener)](const InputEvent& event, DispatchPhase phase,
                                                                     Window& w, App& app) mutable {
        // Nothing is filtered here: each listener gets every mouse event in either phase, with the
        // hitbox, and decides for itself whether it applies.
        listener(event, phase, hitbox, w, app);
      });
    }
    list->clear();
  }

  // 3. Hover refresh: the next frame restyles the element when its hovered value changes.
  if (hover_style || base_style.mouse_cursor || (app.active_drag && !drag_over_styles.empty())) {
    const EntityId view = window.current_view();
    window.on_mouse_event([hit = hitbox.id, view, was = hitbox.id.is_hovered(window)](const InputEvent& event,
                                                                                      DispatchPhase phase, Window& w,
                                                                                      App& app) mutable {
      if (phase != DispatchPhase::Capture || !std::holds_alternative<MouseMoveEvent>(event)) return;
      const bool now = hit.is_hovered(w);
      if (now != was) {
        was = now;
        app.notify(view);
      }
    });
  }

  // 5. Drops.
  if (!drop_listeners.empty()) {
    window.on_mouse_event([hitbox, drops = std::move(drop_listeners), can_drop = can_drop_predicate](
                              const InputEvent& event, DispatchPhase phase, Window& w, App& app) mutable {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseUpEvent>(event)) return;
      if (!app.active_drag || !hitbox.id.is_hovered(w)) return;
      for (auto& drop : drops) {
        // The first listener of the dragged value's type settles the drop: the return below keeps
        // later ones from running, also when the predicate refuses the value.
        if (drop.value_type != app.active_drag->value.type()) continue;
        ActiveDrag drag = std::move(*app.active_drag);
        // The drag ends before the predicate and the callback run, so both see an application
        // without one, and a refused drag is over as well.
        app.active_drag.reset();
        if (!can_drop || can_drop(drag.value, w, app)) {
          drop.callback(drag.value, w, app);
          w.refresh();
          app.stop_propagation();
        }
        return;
      }
    });
    drop_listeners.clear();
  }

  // What follows compares events across frames through cells in the element's state. An element
  // without an id therefore gets no clicks, drags, hover listener, tooltip or pressed look.
  if (!state) return;

  // 6. Presses, drags and clicks.
  if (!click_listeners.empty() || drag_listener) {
    if (!state->pending_mouse_down) state->pending_mouse_down = std::make_shared<std::optional<MouseDownEvent>>();
    if (!state->clicked_state) state->clicked_state = std::make_shared<ClickedState>();
    auto pending = state->pending_mouse_down;
    auto clicked = state->clicked_state;

    // The press goes into a shared cell because the refresh brings a new frame with new listeners,
    // and it is one of those that sees the release.
    window.on_mouse_event([hit = hitbox.id, pending](const InputEvent& event, DispatchPhase phase, Window& w, App&) {
      const auto* down = std::get_if<MouseDownEvent>(&event);
      if (phase != DispatchPhase::Bubble || !down || down->button != MouseButton::Left || !hit.is_hovered(w))
        return;
      *pending = *down;
      w.refresh();
    });

    if (drag_listener) {
      // Held in an optional behind a shared pointer so that the listener can be taken out once,
      // from a callback that is itself constant.
      auto drag = std::make_shared<std::optional<DragListener>>(std::move(drag_listener));
      drag_listener.reset();
      const std::optional<CursorStyle> cursor = base_style.mouse_cursor;
      window.on_mouse_event([hitbox, pending, clicked, drag, cursor](const InputEvent& event, DispatchPhase phase,
                                                                    Window& w, App& app) {
        const auto* move = std::get_if<MouseMoveEvent>(&event);
        if (phase != DispatchPhase::Bubble || !move || !pending->has_value() || app.active_drag) return;
        const float dx = move->position.x - (*pending)->position.x;
        const float dy = move->position.y - (*pending)->position.y;
        // The straight-line distance from the press counts: 3 across and 4 down is 5. A distance
        // equal to the threshold does not start a drag yet.
        if (std::sqrt(dx * dx + dy * dy) <= kDragThresholdPx) return;
        if (auto listener = std::exchange(*drag, std::nullopt)) {
          *clicked = ClickedState{};
          // Where the pointer sits within the element: at x 130 over an element that begins at
          // 100, the offset is 30.
          const Point<float> offset{move->position.x - hitbox.bounds.origin.x, move->position.y - hitbox.bounds.origin.y};
          AnyBox value = listener->value();
          // Built while the value is still here; further down the value is moved into the drag.
          AnyView view = listener->build_view(value, offset, w, app);
          ActiveDrag active;
          active.view = std::make_shared<const AnyView>(std::move(view));
          active.value = std::move(value);
          active.cursor_offset = offset;
          active.cursor_style = cursor;
          app.active_drag = std::move(active);
          // Forgets the press, so that the release that ends the drag is not taken for a click.
          pending->reset();
          w.refresh();
          app.stop_propagation();
        }
      });
    }

    if (!click_listeners.empty()) {
      auto listeners = std::make_shared<std::vector<ClickListener>>(std::move(click_listeners));
      click_listeners.clear();
      // Enter and space act as clicks only for the element that had the focus when it was painted.
      // The listener sits on the dispatch node, and a key held with any modifier is left alone.
      if (tracked_focus_handle && window.focus_id() == tracked_focus_handle->id()) {
        auto& tree = window.next_frame().dispatch_tree;
        if (tree.active_node_id()) {
          tree.active_node().key_listeners.push_back(
              shared_listener<void(const InputEvent&, DispatchPhase, Window&, App&)>(
                  [listeners, bounds = hitbox.bounds](const InputEvent& event, DispatchPhase phase, Window& w,
                                                      App& app) {
                    const auto* down = std::get_if<KeyDownEvent>(&event);
                    if (phase != DispatchPhase::Bubble || !down || w.key_state().default_prevented) return;
                    std::optional<KeyboardClickButton> button;
                    if (down->keystroke.key == "enter") button = KeyboardClickButton::Enter;
                    if (down->keystroke.key == "space") button = KeyboardClickButton::Space;
                    if (!button || !(down->keystroke.modifiers == Modifiers{})) return;
                    const ClickEvent click = KeyboardClickEvent{*button, bounds};
                    for (const auto& listener : *listeners) (*listener)(click, w, app);
                  }));
        }
      }
      auto captured = std::make_shared<std::optional<MouseDownEvent>>();
      // A click takes two phases. Capture empties the pending press on any release, so a press
      // inside followed by a release outside is forgotten, and keeps it in `captured` only if the
      // pointer is over the element. Bubble then reports the click, unless an inner listener has
      // stopped the event.
      window.on_mouse_event([hit = hitbox.id, pending, captured, listeners](const InputEvent& event, DispatchPhase phase,
                                                                           Window& w, App& app) {
        const auto* up = std::get_if<MouseUpEvent>(&event);
        if (!up) return;
        if (phase == DispatchPhase::Capture) {
          if (auto press = std::exchange(*pending, std::nullopt)) {
            if (hit.is_hovered(w)) *captured = *press;
          }
          w.refresh();
          return;
        }
        if (auto press = std::exchange(*captured, std::nullopt)) {
          const ClickEvent click = MouseClickEvent{*press, *up};
          for (const auto& listener : *listeners) (*listener)(click, w, app);
        }
      });
    }
  }

  // 7. Hover listener.
  if (hover_listener) {
    if (!state->hover_state) state->hover_state = std::make_shared<bool>(false);
    if (!state->pending_mouse_down) state->pending_mouse_down = std::make_shared<std::optional<MouseDownEvent>>();
    window.on_mouse_event([hitbox, cell = state->hover_state, pending = state->pending_mouse_down,
                           listener = std::move(hover_listener)](const InputEvent& event, DispatchPhase phase,
                                                                 Window& w, App& app) mutable {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseMoveEvent>(event)) return;
      // Counts as not hovered while a press on the element is pending or a drag is running. With
      // the pointer inside, pressing and then moving reports false, and the first move after the
      // release reports true again. The cell lives in the state, so a redraw does not repeat a
      // report.
      const bool now = !pending->has_value() && !app.active_drag && hitbox.id.is_hovered(w);
      if (now == *cell) return;
      *cell = now;
      listener(now, w, app);
    });
    hover_listener = nullptr;
  }

  // 8. Tooltips.
  if (tooltip_builder) paint_tooltip_listeners(hitbox, *state, window);

  // 9. Pressed state.
  if (!state->clicked_state) state->clicked_state = std::make_shared<ClickedState>();
  auto clicked = state->clicked_state;
  // The current value picks the listener. A pressed element waits for any release, wherever the
  // pointer is; an unpressed one waits for a press. The refresh after each change brings the other
  // listener into place.
  if (clicked->group || clicked->element) {
    window.on_mouse_event([clicked](const InputEvent& event, DispatchPhase phase, Window& w, App&) {
      if (phase != DispatchPhase::Capture || !std::holds_alternative<MouseUpEvent>(event)) return;
      *clicked = ClickedState{};
      w.refresh();
    });
  } else if (!group_active_style) {
    // The common case, in the listener's own room: no group to press.
    window.on_mouse_event([hit = hitbox.id, clicked](const InputEvent& event, DispatchPhase phase, Window& w, App&) {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseDownEvent>(event)) return;
      if (w.key_state().default_prevented || !hit.is_hovered(w)) return;
      *clicked = ClickedState{false, true};
      w.refresh();
    });
  } else {
    // Looked up now because the group is popped from its stack once its content is painted, long
    // before an event arrives.
    const std::optional<HitboxId> group_id = GroupHitboxes::get(app, group_active_style->group.view());
    window.on_mouse_event([hit = hitbox.id, clicked, group_id](const InputEvent& event, DispatchPhase phase, Window& w,
                                                               App&) {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseDownEvent>(event)) return;
      if (w.key_state().default_prevented) return;
      // The two flags are kept apart: a press in the group but beside this element sets only the
      // first, so just the group's active style applies.
      const bool in_group = group_id && group_id->is_hovered(w);
      const bool in_element = hit.is_hovered(w);
      if (!in_group && !in_element) return;
      *clicked = ClickedState{in_group, in_element};
      w.refresh();
    });
  }
}

namespace {

// Dropping a state whose task is the one running would destroy the running task: let it finish.
void clear_tooltip_from_its_task(const TooltipCell& cell) {
  // The cell is dereferenced unchecked, so callers must first make sure that it holds a state.
  auto finished = std::move(**cell);
  cell->reset();
  std::move(finished.task).detach();
}

// The task outlives this call, so it keeps the window's id instead of a reference and reaches the
// window through the application after the delay.
Task<void> spawn_tooltip_hide(const TooltipCell& cell, Window& window, App& app) {
  const WindowId id = window.handle.window_id;
  return app.spawn([async = app.to_async(), id, cell]() -> Future<void> {
    co_await async.background_executor().timer(kTooltipDelay);
    (void)async.update_window(id, [cell](Window& w, App&) {
      // The pointer may have come back or the state been cleared during the wait, so the phase is
      // checked again before hiding.
      if (!*cell || (*cell)->phase != TooltipState::Phase::WaitingToHide) return;
      clear_tooltip_from_its_task(cell);
      w.refresh();
    });
  });
}

// The window asks this while placing the tooltip: a tooltip stays while the pointer is inside
// the element or, when hoverable, over the tooltip itself; a hoverable one waits before hiding.
bool handle_tooltip_check_visible(const TooltipCell& cell, bool hoverable,
                                  const std::function<bool(Window&)>& hovered_as_painted,
                                  const Bounds<float>& tooltip_bounds, Window& window, App& app) {
  const bool hovered =
      hovered_as_painted(window) || (hoverable && contains_point(tooltip_bounds, window.mouse_position()));
  auto& current = *cell;
  // The state was cleared since this tooltip was offered, so the window is told not to show it.
  if (!current) return false;
  if (current->phase == TooltipState::Phase::Visible) {
    if (hovered) return true;
    if (current->hoverable) {
      // The tooltip is carried into the waiting state, so it goes on being shown until the task
      // clears it or the pointer returns.
      TooltipState hiding;
      hiding.phase = TooltipState::Phase::WaitingToHide;
      hiding.tooltip = current->tooltip;
      hiding.hoverable = true;
      hiding.task = spawn_tooltip_hide(cell, window, app);
      current = std::move(hiding);
      return true;
    }
    // A tooltip that cannot be hovered has no grace period: it goes as soon as the pointer leaves
    // the element.
    current.reset();
    window.refresh();
    return false;
  }
  if (current->phase == TooltipState::Phase::WaitingToHide && hovered) {
    TooltipState shown;
    shown.phase = TooltipState::Phase::Visible;
    shown.tooltip = current->tooltip;
    shown.hoverable = true;
    current = std::move(shown);  // drops the hide task
  }
  return true;
}

}  // namespace

// Offers the tooltip for this frame and returns its id. A state still waiting to show has nothing
// to place; one waiting to hide is still placed.
std::optional<TooltipId> set_tooltip_on_window(const TooltipCell& cell, Window& window) {
  if (!cell || !*cell || !(*cell)->tooltip) return std::nullopt;
  const auto phase = (*cell)->phase;
  if (phase != TooltipState::Phase::Visible && phase != TooltipState::Phase::WaitingToHide) return std::nullopt;
  const ShownTooltip& shown = *(*cell)->tooltip;
  return window.set_tooltip(TooltipRequest{{}, shown.view, shown.mouse_position, shown.check_visible});
}

// Moves the cell from empty to waiting, to visible and, for a hoverable tooltip, to waiting to
// hide. The hooks are shared because the delayed task uses them as well as the listener, and may
// outlast it.
void register_tooltip_listeners(Window& window, TooltipCell cell, std::optional<TooltipId> tooltip_id,
                                TooltipHooks hooks) {
  auto shared = std::make_shared<TooltipHooks>(std::move(hooks));

  window.on_mouse_event([cell, tooltip_id, shared](const InputEvent& event, DispatchPhase phase, Window& w,
                                                   App& app) {
    if (!std::holds_alternative<MouseMoveEvent>(event)) return;
    auto& current = *cell;
    if (current && current->phase == TooltipState::Phase::WaitingToShow) {
      // Moving about inside the element neither cancels nor restarts the timer; only a move that
      // finds it no longer hovered does.
      if (!shared->hovered(w)) current.reset();  // dropping the task cancels the show
      return;
    }
    if (current) {
      // The state changes only when the window places the tooltip again; draw again when that
      // placement would change it.
      const bool hovered = shared->hovered_as_painted(w) ||
                           (current->hoverable && tooltip_id && tooltip_id->is_hovered(w));
      const bool showing = current->phase == TooltipState::Phase::Visible;
      // They differ in two cases: the tooltip is visible but the pointer has left, or it is
      // waiting to hide and the pointer is back.
      if (hovered != showing && phase == DispatchPhase::Bubble) w.refresh();
      return;
    }
    if (phase != DispatchPhase::Bubble || !shared->hovered(w)) return;
    TooltipState waiting;
    const WindowId id = w.handle.window_id;
    waiting.task = app.spawn([async = app.to_async(), id, cell, shared]() -> Future<void> {
      co_await async.background_executor().timer(kTooltipDelay);
      (void)async.update_window(id, [cell, shared](Window& window, App& app) {
        if (!*cell || (*cell)->phase != TooltipState::Phase::WaitingToShow) return;
        // Built only after the delay, so a pointer that merely passes over the element costs no
        // view. A builder that returns nothing empties the cell, and a later move can try again.
        auto built = shared->build(window, app);
        if (!built) {
          clear_tooltip_from_its_task(cell);
          return;
        }
        // This code runs inside the task that the old state owns. Assigning the new state first
        // would destroy that task, so it is moved out and detached.
        auto finished = std::move(**cell);
        std::move(finished.task).detach();
        const bool hoverable = built->second;
        // The check is stored inside the cell's own tooltip. A strong pointer there would form a
        // cycle, and the cell would never be freed.
        std::weak_ptr<std::optional<TooltipState>> weak = cell;
        TooltipState visible;
        visible.phase = TooltipState::Phase::Visible;
        visible.tooltip = ShownTooltip{
            std::move(built->first), window.mouse_position(),
            [weak, hoverable, check = shared->hovered_as_painted](const Bounds<float>& bounds, Window& w, App& a) {
              auto locked = weak.lock();
              return locked && handle_tooltip_check_visible(locked, hoverable, check, bounds, w, a);
            }};
        visible.hoverable = hoverable;
        *cell = std::move(visible);
        window.refresh();
      });
    });
    current = std::move(waiting);
  });

  // A press or a wheel event away from the tooltip clears a tooltip that cannot be hovered.
  window.on_mouse_event([cell, tooltip_id](const InputEvent& event, DispatchPhase, Window& w, App&) {
    if (!std::holds_alternative<MouseDownEvent>(event) && !std::holds_alternative<ScrollWheelEvent>(event)) return;
    if (tooltip_id && tooltip_id->is_hovered(w)) return;
    auto& current = *cell;
    if (current && current->phase == TooltipState::Phase::Visible && !current->hoverable) {
      current.reset();
      w.refresh();
    }
  });
}

void Interactivity::paint_tooltip_listeners(const Hitbox& hitbox, InteractiveElementState& state, Window& window) {
  if (!state.active_tooltip) state.active_tooltip = std::make_shared<std::optional<TooltipState>>();
  // The tooltip may sit on an element without click or drag listeners. The cell then stays empty
  // and does not hold the tooltip back.
  if (!state.pending_mouse_down) state.pending_mouse_down = std::make_shared<std::optional<MouseDownEvent>>();
  auto pending = state.pending_mouse_down;
  auto builder = std::make_shared<TooltipBuilder>(std::move(*tooltip_builder));
  tooltip_builder.reset();
  TooltipHooks hooks;
  // This hook asks the hitbox and decides when to start or cancel the wait; the next one compares
  // the pointer with the painted rectangle alone, for the check made while the window places the
  // tooltip. Both fail while a press is pending.
  hooks.hovered = [hitbox, pending](Window& w) { return !pending->has_value() && hitbox.id.is_hovered(w); };
  hooks.hovered_as_painted = [bounds = hitbox.bounds, pending](Window& w) {
    return !pending->has_value() && contains_point(bounds, w.mouse_position());
  };
  hooks.build = [builder](Window& w, App& app) -> std::optional<std::pair<AnyView, bool>> {
    return std::pair{builder->build(w, app), builder->hoverable};
  };
  register_tooltip_listeners(window, state.active_tooltip, tooltip_id, std::move(hooks));
}

void Interactivity::paint_scroll_listener(const Hitbox& hitbox, const Style& style, Window& window) {
  if (!scroll_offset) return;
  const EntityId view = window.current_view();
  // Writes to the offset shared with the state or the tracked handle, so the change outlives this
  // frame's element.
  window.on_mouse_event([hitbox, offset = scroll_offset, overflow = style.overflow,
                         concurrent = style.allow_concurrent_scroll, restrict_axis = style.restrict_scroll_to_axis,
                         line_height = window.line_height(), view](const InputEvent& event, DispatchPhase phase,
                                                                   Window& w, App& app) {
    const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
    if (!wheel || phase != DispatchPhase::Bubble || !hitbox.id.should_handle_scroll(w)) return;
    const Point<float> d = pixel_delta(wheel->delta, line_height);
    float dx = 0;
    float dy = 0;
    // A wheel that moves along one axis also drives a box that scrolls only along the other: with
    // just x scrolling, a delta of 0 across and -40 down gives -40 across, unless the style
    // restricts scrolling to the axis.
    if (is_scroll(overflow.x)) dx = d.x != 0 ? d.x : (!restrict_axis && !is_scroll(overflow.y) ? d.y : 0);
    if (is_scroll(overflow.y)) dy = d.y != 0 ? d.y : (!restrict_axis && !is_scroll(overflow.x) ? d.x : 0);
    // Without concurrent scrolling the larger movement wins: 3 across and -8 down scrolls only
    // down. A tie goes to the vertical axis.
    if (!concurrent && dx != 0 && dy != 0) {
      if (std::abs(dx) > std::abs(dy))
        dy = 0;
      else
        dx = 0;
    }
    const Point<float> before = *offset;
    // Not limited here: the offset may pass the end for a moment, and the next prepaint clamps it
    // against the content size of that frame.
    offset->x += dx;
    offset->y += dy;
    if (!(before == *offset)) app.notify(view);
  });
}

}  // namespace glaze
