/*
 * Records what an element contributes to a frame while it is painted: clip masks, tab groups,
 * cursors, hitboxes and listeners. `paint_contents` drives this by pushing the element's state,
 * registering its listeners, painting the children and then popping in reverse order. The children
 * therefore paint inside the parent's mask, tab group and group hitbox.
 */
#include "glaze/contour/interactivity.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace glaze::painting {

void TabStopRecord::begin_group(std::int64_t tab_index) {
  operations_.push_back(BeginGroup{tab_index});
  group_path_.push_back(tab_index);
}

void TabStopRecord::end_group() {
  operations_.push_back(EndGroup{});
  // The end is recorded even when no group is open; only the path is guarded against underflow.
  if (!group_path_.empty()) group_path_.pop_back();
}

void GroupHitboxRegistry::push(std::string name, HitboxId id) {
  auto found = stacks_.find(name);
  if (found == stacks_.end()) found = stacks_.emplace(std::move(name), std::vector<HitboxId>{}).first;
  found->second.push_back(id);
}

// The emptied stack stays in the map, so `stack` can return a pointer to an empty list as well as
// null, and callers must handle both.
void GroupHitboxRegistry::pop(const std::string& name) {
  auto found = stacks_.find(name);
  if (found != stacks_.end() && !found->second.empty()) found->second.pop_back();
}

const std::vector<HitboxId>* GroupHitboxRegistry::stack(const std::string& name) const {
  auto found = stacks_.find(name);
  return found == stacks_.end() ? nullptr : &found->second;
}

std::optional<Bounds> InteractivityHost::overflow_mask(const Style& style, const Bounds& bounds, float) const {
  if (style.overflow_x == Overflow::visible && style.overflow_y == Overflow::visible) return std::nullopt;
  // A visible axis is not clipped: the mask spans it without limit.
  constexpr float kUnbounded = std::numeric_limits<float>::max() / 4;
  Bounds mask = bounds;
  // A quarter of the largest float keeps the sums finite: the far edge is -k + 2k = k, and the
  // size is half the largest float.
  if (style.overflow_x == Overflow::visible) mask.origin.x = -kUnbounded, mask.size.width = 2 * kUnbounded;
  if (style.overflow_y == Overflow::visible) mask.origin.y = -kUnbounded, mask.size.height = 2 * kUnbounded;
  return mask;
}

void InteractivityHost::request_window_cursor(CursorStyle style) {
  // No hitbox id means the request holds for the whole window.
  next_frame().cursor_requests.push_back(CursorRequest{std::nullopt, style});
}

void InteractivityHost::request_hitbox_cursor(CursorStyle style, HitboxId id) {
  next_frame().cursor_requests.push_back(CursorRequest{id, style});
}

void InteractivityHost::add_window_control_hitbox(WindowControlArea area, const Hitbox& hitbox) {
  next_frame().window_control_hitboxes.push_back(WindowControlHitbox{area, hitbox});
}

void AnyElement::paint(InteractivityHost& host) {
  // Holds the element for the length of the paint call. A reference whose element is already gone
  // stops the program.
  auto element = element_.lock();
  if (!element) {
    std::fprintf(stderr, "%.*s\n", int(kArenaRefAfterClear.size()), kArenaRefAfterClear.data());
    std::abort();
  }
  element->paint(host);
}

// Moves the listeners into the dispatch node, so a second call registers none of them twice. The
// key context is copied and stays here.
void Interactivity::register_key_listeners(InteractivityHost& host) {
  auto key_down = std::move(key_down_listeners);
  auto key_up = std::move(key_up_listeners);
  auto modifiers = std::move(modifiers_changed_listeners);
  auto actions = std::move(action_listeners);
  // A moved-from container has no promised contents, so it is emptied explicitly.
  key_down_listeners.clear();
  key_up_listeners.clear();
  modifiers_changed_listeners.clear();
  action_listeners.clear();

  DispatchNode& node = host.dispatch_node();
  if (key_context) node.key_context = *key_context;
  // Key-down and key-up listeners share one list on the node, so each wrapper passes on only its
  // own kind of event.
  for (auto& listener : key_down)
    node.key_listeners.push_back(std::make_shared<KeyEventListener>([l = std::move(listener)](const KeyEvent& event) {
      if (const auto* down = std::get_if<KeyDownEvent>(&event)) l(*down);
    }));
  for (auto& listener : key_up)
    node.key_listeners.push_back(std::make_shared<KeyEventListener>([l = std::move(listener)](const KeyEvent& event) {
      if (const auto* up = std::get_if<KeyUpEvent>(&event)) l(*up);
    }));
  for (auto& listener : modifiers)
    node.modifiers_changed_listeners.push_back(std::make_shared<ModifiersChangedListener>(std::move(listener)));
  for (auto& [type, listener] : actions)
    node.action_listeners.emplace_back(type, std::make_shared<ActionListener>(std::move(listener)));
}

void Interactivity::paint_contents(const Style& style, const Bounds& bounds, const Hitbox* hitbox,
                                   ElementState* element_state, InteractivityHost& host,
                                   std::vector<AnyElement>& children) {
  bool pushed_mask = false;
  if (auto mask = host.overflow_mask(style, bounds, host.rem_size())) {
    // Intersected with the current mask, so a child cannot paint outside the clip of an outer
    // element.
    host.push_content_mask(Bounds::intersect(*mask, host.content_mask()));
    pushed_mask = true;
  }
  bool began_group = false;
  if (tab_group && tab_index) {
    host.next_frame().tab_stops.begin_group(*tab_index);
    began_group = true;
  }
  if (hitbox != nullptr) {
    // The outer optional says that a drag is active, the inner one whether it has a cursor. A drag
    // without a cursor still suppresses the element's own.
    if (auto drag = host.active_drag_cursor()) {
      if (*drag) host.request_window_cursor(**drag);
    } else if (style.mouse_cursor) {
      host.request_hitbox_cursor(*style.mouse_cursor, hitbox->id);
    }
    if (group) host.group_hitboxes().push(*group, hitbox->id);
    if (window_control) host.add_window_control_hitbox(*window_control, *hitbox);
    host.register_mouse_listeners(*hitbox, element_state);
    host.register_scroll_listener(*hitbox);
  }
  // Key listeners need no hitbox, so they are registered even when `hitbox` is null.
  register_key_listeners(host);
  // With display none only the children are skipped; the pops below still have to run.
  if (style.display != Display::none)
    for (AnyElement& child : children) child.paint(host);
  // The test must match the push above, so `group` must not change while the children paint.
  if (hitbox != nullptr && group) host.group_hitboxes().pop(*group);
  if (began_group) host.next_frame().tab_stops.end_group();
  if (pushed_mask) host.pop_content_mask();
}

void TextClickReleaseListener::operator()(const MouseEvent& event, DispatchPhase phase, InteractivityHost& host) {
  if (event.kind != MouseEventKind::up || phase != DispatchPhase::bubble || !host.is_hovered(hitbox.id)) return;
  // `on_click` gets the index of the press and that of the release. Without a layout or an index
  // there is no click, but the press is still reset and the window refreshed.
  if (auto up = layout ? layout->index_for_position(event.position) : std::nullopt)
    if (on_click) on_click(clickable_ranges, {mouse_down_index, *up}, host);
  if (mouse_down) mouse_down->reset();
  host.refresh();
}

}  // namespace glaze::painting
