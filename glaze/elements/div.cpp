/*
 * Runs a container through layout, prepaint and paint, with each public phase wrapping its content
 * step in the provided image cache. Layout collects one layout id per child, and prepaint turns
 * those ids into child bounds, a content extent and any pending scroll before the children
 * prepaint. Interactivity drives each step and calls back for the children. The phases must run in
 * that order on the same div, because prepaint reads the ids that layout stored.
 */
#include "glaze/elements/div.h"

#include <limits>

namespace glaze {

// The lists go back to the arena with their room for the next frame's divs.
Div::~Div() {
  // A div that holds no storage in either list has nothing to give back, so the arena is left
  // alone.
  if (children_.capacity() == 0 && child_layout_ids_.capacity() == 0) return;
  ElementArena& arena = element_arena();
  arena.give_child_list(children_);
  arena.give_layout_id_list(child_layout_ids_);
}

void Div::adopt(AnyElement child) {
  // Capacity rather than size is tested, so the arena is asked only while the div has no storage
  // of its own.
  if (children_.capacity() == 0) children_ = element_arena().take_child_list();
  children_.push_back(std::move(child));
}

Style Div::resolved_style() const {
  Style style;
  style.refine(interactivity_.base_style);
  return style;
}

std::pair<LayoutId, std::monostate> Div::layout_content(const std::optional<GlobalElementId>& id, Window& window, App& app) {
  const LayoutId layout = interactivity_.request_layout(id, window, app, [&](const Style& style) {
    // Clearing drops ids from an earlier layout but keeps the storage. The arena has to be asked
    // before reserve, since reserve would allocate and leave the list with a capacity of its own.
    child_layout_ids_.clear();
    if (child_layout_ids_.capacity() == 0 && !children_.empty())
      child_layout_ids_ = element_arena().take_layout_id_list();
    child_layout_ids_.reserve(children_.size());
    window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
      // Ids are stored in child order, so a position in this list, and later in child_bounds, is
      // also the child's index. The children come before the div's own node because that node is
      // built from their ids.
      for (AnyElement& child : children_) child_layout_ids_.push_back(child.request_layout(window, app));
    });
    return window.request_layout(style, child_layout_ids_, app);
  });
  return {layout, {}};
}

std::optional<Hitbox> Div::prepaint_content(const std::optional<GlobalElementId>& id, Bounds<float> bounds, Window& window,
                                            App& app) {
  if (auto& anchor = interactivity_.scroll_anchor) {
    // Taking the current element offset out makes the stored origin independent of it: a y of 120
    // under an offset of -30 is stored as 150.
    const Point<float> offset = window.element_offset();
    *anchor->last_origin = {bounds.origin.x - offset.x, bounds.origin.y - offset.y};
  }
  // The children's extent, for the scroll range.
  Size<float> extent = bounds.size;
  std::vector<Bounds<float>> child_bounds;
  // Without children the extent stays the div's own size. Otherwise it is the box around all
  // children: x spans of 10..50 and 40..90 give a width of 80.
  if (!child_layout_ids_.empty()) {
    constexpr float kFar = std::numeric_limits<float>::max();
    Point<float> min{kFar, kFar};
    Point<float> max{0, 0};
    for (const LayoutId child : child_layout_ids_) {
      const Bounds<float> b = window.layout_bounds(child);
      min = {std::min(min.x, b.origin.x), std::min(min.y, b.origin.y)};
      max = {std::max(max.x, b.origin.x + b.size.width), std::max(max.y, b.origin.y + b.size.height)};
      // The list is filled only when a scroll handle or the listener will read it.
      if (interactivity_.tracked_scroll_handle || prepaint_listener_) child_bounds.push_back(b);
    }
    extent = {max.x - min.x, max.y - min.y};
  }
  if (auto& handle = interactivity_.tracked_scroll_handle) {
    auto& state = handle->state();
    state.child_bounds = child_bounds;
    // A request for an index that has no child yet stays pending for a later prepaint. The
    // exchange clears a request as it is taken, so it moves the offset once and does not hold the
    // user's scrolling in place afterwards.
    if (state.requested_item && state.requested_item->first < state.child_bounds.size()) {
      const auto [index, strategy] = *std::exchange(state.requested_item, std::nullopt);
      const Bounds<float> c = state.child_bounds[index];
      const Bounds<float> b = state.bounds;
      Point<float>& o = *state.offset;
      // Moves the offset only as far as needed to show the item. With a view of 0..100 and offset
      // 0, an item at 120..150 ends past 100, so the offset becomes 100 - 150 = -50; an item
      // already inside changes nothing. The start edge is tested first and wins when both edges
      // stick out.
      const auto nearest = [](float& offset, float c_start, float c_end, float b_start, float b_end) {
        if (c_start + offset < b_start)
          offset = b_start - c_start;
        else if (c_end + offset > b_end)
          offset = b_end - c_end;
      };
      // Top aligns the two upper edges even if the item is already visible: an item at 120 in a
      // view starting at 20 gives -100.
      if (strategy == ScrollStrategy::Top)
        o.y = b.origin.y - c.origin.y;
      else if (state.overflow.y == Overflow::Scroll)
        nearest(o.y, c.origin.y, c.origin.y + c.size.height, b.origin.y, b.origin.y + b.size.height);
      if (state.overflow.x == Overflow::Scroll)
        nearest(o.x, c.origin.x, c.origin.x + c.size.width, b.origin.x, b.origin.x + b.size.width);
    }
  }
  interactivity_.content_size = extent;
  return interactivity_.prepaint(id, bounds, window, app, [&](const Style&, Point<float> offset) {
    const auto prepaint_children = [&] {
      for (AnyElement& child : children_) child.prepaint(window, app);
    };
    if (offset.x != 0 || offset.y != 0)
      window.with_element_offset(offset, prepaint_children);
    else
      prepaint_children();
    if (prepaint_listener_) prepaint_listener_(child_bounds, window, app);
  });
}

void Div::paint_content(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::optional<Hitbox>& hitbox,
                        Window& window, App& app) {
  interactivity_.paint(id, bounds, hitbox, window, app, [&](const Style&) {
    for (AnyElement& child : children_) child.paint(window, app);
  });
}

std::shared_ptr<ImageCache> Div::provided_image_cache(Window& window, App& app) {
  // The provider runs in the first phase that needs it and the later phases reuse its answer. A
  // null answer is not remembered, so the next phase asks again.
  if (image_cache_ && !provided_image_cache_) provided_image_cache_ = image_cache_(window, app);
  return provided_image_cache_;
}

// The provided cache is current in all three phases: image elements look their data up while
// laying out as well as while painting, and both must see the same image.
std::pair<LayoutId, std::monostate> Div::request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app) {
  std::pair<LayoutId, std::monostate> result;
  window.with_image_cache(provided_image_cache(window, app), [&] { result = layout_content(id, window, app); });
  return result;
}

std::optional<Hitbox> Div::prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                                    Window& window, App& app) {
  std::optional<Hitbox> hitbox;
  window.with_image_cache(provided_image_cache(window, app), [&] { hitbox = prepaint_content(id, bounds, window, app); });
  return hitbox;
}

void Div::paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                std::optional<Hitbox>& hitbox, Window& window, App& app) {
  window.with_image_cache(provided_image_cache(window, app), [&] { paint_content(id, bounds, hitbox, window, app); });
}

}  // namespace glaze
