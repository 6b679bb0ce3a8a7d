/*
 * Tracks where a list is scrolled to and works out which items a frame must lay out. The scroll
 * position is an item index plus an offset inside that item, and it is left empty when the list
 * rests at the end its alignment favours. A frame's begin_prepaint drops sizes that no longer fit
 * the width, layout_items measures and stores new ones, and finish_prepaint records the bounds and
 * padding. Wheel scrolling relies on those stored heights and on that padding to turn a delta into
 * a new position.
 */
#include "glaze/list_model/list_state.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

namespace glaze {

namespace {

bool non_negative(float value) { return value >= 0.0f; }

// Movement in one direction adds up, so 10 then 5 gives 15, while a turn starts over, so 10 then
// -4 gives -4. Zero counts as positive, which means that it also ends a negative run.
float accumulate_axis(float accumulated, float event) {
  return non_negative(accumulated) == non_negative(event) ? accumulated + event : event;
}

}  // namespace

std::string debug_string(const ListOffset& offset) {
  return fmt::format("ListOffset {{ item_ix: {}, offset_in_item: {} }}", offset.item_ix, offset.offset_in_item);
}

ScrollDelta accumulate_scroll_delta(const ScrollDelta& accumulated, const ScrollDelta& event) {
  // Pixels and lines cannot be added together, so a change of kind starts again from the new
  // event.
  if (accumulated.kind != event.kind) return event;
  ScrollDelta sum = event;
  sum.delta.x = accumulate_axis(accumulated.delta.x, event.delta.x);
  sum.delta.y = accumulate_axis(accumulated.delta.y, event.delta.y);
  return sum;
}

Point<float> pixel_delta(const ScrollDelta& delta, float line_height) {
  if (delta.kind == ScrollDelta::Kind::Pixels) return delta.delta;
  return Point<float>{delta.delta.x * line_height, delta.delta.y * line_height};
}

ListState::ListState(ListAlignment alignment, float overdraw) : overdraw_(overdraw), alignment_(alignment) {
  splice(0, 0, 0);
}

void ListState::reset(std::size_t count) {
  // Wheel events are ignored from here until begin_prepaint clears the flag, since the new items
  // have no heights yet.
  reset_ = true;
  // Cleared before the splice, which would otherwise try to carry the old position over to the new
  // items.
  logical_scroll_top_.reset();
  scrollbar_drag_start_height.reset();
  splice(0, items_.size(), count);
}

void ListState::splice(std::size_t start, std::size_t end, std::size_t count) {
  splice_focusable(start, end, std::vector<std::optional<FocusHandle>>(count));
}

void ListState::splice_focusable(std::size_t start, std::size_t end,
                                 std::vector<std::optional<FocusHandle>> handles) {
  const std::size_t count = handles.size();
  std::vector<ListItem> items;
  items.reserve(count);
  for (auto& handle : handles) items.push_back(ListItem{std::nullopt, std::move(handle)});
  items_.splice(start, end, std::move(items));
  if (logical_scroll_top_) {
    auto& top = *logical_scroll_top_;
    // A top item that is being replaced has no successor, so the list moves to the start of the
    // new run.
    if (top.item_ix >= start && top.item_ix < end) {
      top = ListOffset{start, 0.0f};
    } else if (top.item_ix >= end) {
      // Keeps the same item on top when the change lies above it. With the top at 10, replacing
      // [2, 5) by one item gives 10 - 3 + 1 = 8. Subtracting first cannot wrap, because the index
      // is at least end.
      top.item_ix = top.item_ix - (end - start) + count;
    }
  }
}

void ListState::scroll_to(ListOffset offset) {
  const std::size_t count = items_.size();
  // One past the last item is the furthest position that is kept, and any offset inside it is
  // dropped.
  if (offset.item_ix >= count) offset = ListOffset{count, 0.0f};
  logical_scroll_top_ = offset;
}

ListOffset ListState::logical_scroll_top() const {
  if (logical_scroll_top_) return *logical_scroll_top_;
  // For other alignments the resting place is one past the last item, and layout_items then fills
  // the viewport from there upwards.
  return alignment_ == ListAlignment::Top ? ListOffset{0, 0.0f} : ListOffset{items_.size(), 0.0f};
}

float ListState::pixel_position(ListOffset offset) const {
  return items_.summary_before(std::min(offset.item_ix, items_.size())).height + offset.offset_in_item;
}

// The inverse of pixel_position for measured items: with heights 10, 20 and 30, pixel 25 is item 1
// at offset 15.
ListOffset ListState::offset_at(float pixels) const {
  const std::size_t index = items_.index_at_height(pixels);
  return ListOffset{index, pixels - items_.summary_before(index).height};
}

// The new position is computed from frame_top and the accumulated delta, not from the current
// scroll top, so a later call with the same frame_top replaces the earlier result and does not add
// to it.
std::optional<ListScrollEvent> ListState::scroll_by_wheel(ListOffset frame_top, float viewport_height,
                                                          const ScrollDelta& accumulated) {
  const Point<float> delta = pixel_delta(accumulated, kListWheelLineHeightPx);
  if (reset_) return std::nullopt;
  const Edges<float> padding = last_padding_.value_or(Edges<float>{});
  const float total = padding.top + items_.summary().height + padding.bottom;
  const float max_top = std::max(0.0f, total - viewport_height);
  // A positive delta moves towards the start. With a content height of 500 and a viewport of 200
  // the top stays within 0 to 300.
  const float new_top = std::clamp(pixel_position(frame_top) - delta.y, 0.0f, max_top);

  if (alignment_ == ListAlignment::Bottom && new_top == max_top) {
    // With no explicit position the list stays at its end as items are added.
    logical_scroll_top_.reset();
  } else {
    logical_scroll_top_ = offset_at(new_top);
  }

  // The visible range is taken at the new top, so the handler sees where the list now is.
  const std::size_t count = items_.size();
  ListScrollEvent event;
  event.visible_start = std::min(offset_at(new_top).item_ix, count);
  // The left bias leaves out an item that begins exactly at the lower edge, and the added one
  // makes the end exclusive. With items 10 high, a top of 0 and a viewport of 20, the range is [0,
  // 2).
  event.visible_end = std::min(count, items_.index_at_height_left(new_top + viewport_height) + 1);
  event.visible_end = std::max(event.visible_end, event.visible_start);
  event.count = count;
  event.is_scrolled = logical_scroll_top_.has_value();
  return event;
}

ItemLayouts ListState::layout_items(std::optional<float> available_width, float available_height,
                                    const Edges<float>& padding, ListItemMeasurer& measurer) {
  (void)available_width;  // the measurer lays items out at the width it was given
  ListOffset scroll_top = logical_scroll_top();
  // Height laid out so far, counted from the start of the top item and including the padding.
  float rendered = padding.top;
  ItemLayouts result;
  std::deque<ListLayoutItem> kept;
  std::vector<std::pair<std::size_t, Size<float>>> measured;
  bool focus_rendered = false;
  const std::size_t count = items_.size();

  const auto note_focus = [&](std::size_t index) {
    const auto& handle = items_.at(index).focus_handle;
    if (handle && measurer.encloses_focus(*handle)) focus_rendered = true;
  };

  // Forward from the top item: visible items stay, the band below is only measured.
  for (std::size_t index = scroll_top.item_ix; index < count; ++index) {
    // Position of the item's upper edge in the viewport; it is negative for a top item that is
    // partly scrolled away.
    const float visible = rendered - scroll_top.offset_in_item;
    if (visible >= available_height + overdraw_) break;
    const ListItem& item = items_.at(index);
    Size<float> size;
    // Items on screen are measured in every frame, even when a size is known. Those in the band
    // below are measured only if they have none.
    if (visible < available_height || !item.measured()) {
      const bool keep = visible < available_height;
      size = measurer.measure(index, keep);
      if (keep) {
        kept.push_back(ListLayoutItem{index, size});
        note_focus(index);
      }
    } else {
      size = *item.size;
    }
    rendered += size.height;
    result.max_item_width = std::max(result.max_item_width, size.width);
    measured.emplace_back(index, size);
  }
  rendered += padding.bottom;

  // The items below the top do not fill the viewport: pull earlier items in from above.
  if (rendered - scroll_top.offset_in_item < available_height) {
    std::size_t top_index = scroll_top.item_ix;
    // The old offset no longer counts here, since the last item is about to be aligned with the
    // lower edge.
    while (rendered < available_height && top_index > 0) {
      --top_index;
      const Size<float> size = measurer.measure(top_index, true);
      kept.push_front(ListLayoutItem{top_index, size});
      note_focus(top_index);
      rendered += size.height;
      result.max_item_width = std::max(result.max_item_width, size.width);
      measured.emplace_back(top_index, size);
    }
    // If 70 is laid out in a viewport of 100 and an item of 50 is pulled in, the new offset is 120
    // - 100 = 20. When all items together are too short the result is negative: a top aligned list
    // clamps it to 0, while other lists keep it, so their items sit at the bottom.
    scroll_top = ListOffset{top_index, rendered - available_height};
    if (alignment_ == ListAlignment::Top) {
      scroll_top.offset_in_item = std::max(0.0f, scroll_top.offset_in_item);
      logical_scroll_top_ = scroll_top;
    } else {
      logical_scroll_top_.reset();
    }
  }

  // Leading overdraw: measure the band above the top item.
  float leading = scroll_top.offset_in_item;
  for (std::size_t index = scroll_top.item_ix; leading < overdraw_ && index > 0;) {
    --index;
    const ListItem& item = items_.at(index);
    const Size<float> size = item.measured() ? *item.size : measurer.measure(index, false);
    measured.emplace_back(index, size);
    leading += size.height;
  }

  for (const auto& [index, size] : measured) {
    // set replaces the whole entry, so the focus handle has to be copied along with the new size.
    ListItem item{size, items_.at(index).focus_handle};
    items_.set(index, std::move(item));
  }

  result.items.assign(kept.begin(), kept.end());
  // Keep a focused item in the frame even when it is far out of view.
  if (!focus_rendered) {
    const auto focused = items_.find_focus_item([&](const FocusHandle& handle) { return measurer.encloses_focus(handle); });
    // Appended after the visible run, so the result is not in index order when the focused item
    // lies above it.
    if (focused) result.items.push_back(ListLayoutItem{*focused, measurer.measure(*focused, true)});
  }
  result.scroll_top = scroll_top;
  return result;
}

void ListState::forget_sizes() {
  const std::size_t count = items_.size();
  std::vector<std::optional<FocusHandle>> handles;
  handles.reserve(count);
  bool any_handle = items_.summary().has_focus_handles;
  // Without any handle in the list the walk over all items is skipped.
  if (any_handle) {
    items_.for_each(0, count, [&](std::size_t, const ListItem& item) { handles.push_back(item.focus_handle); });
  } else {
    handles.resize(count);
  }
  std::vector<ListItem> items;
  items.reserve(count);
  for (auto& handle : handles) items.push_back(ListItem{std::nullopt, std::move(handle)});
  // Goes to the tree directly, because splice_focusable would treat the top item as replaced and
  // scroll the list back to the start.
  items_.splice(0, count, std::move(items));
}

void ListState::begin_prepaint(const Bounds<float>& bounds, const Edges<float>& padding) {
  (void)padding;
  reset_ = false;
  // Only a new width discards the sizes; a change in height alone keeps them. The first frame has
  // no earlier bounds and so starts without sizes.
  if (!last_layout_bounds_ || last_layout_bounds_->size.width != bounds.size.width) forget_sizes();
}

void ListState::finish_prepaint(const Bounds<float>& bounds, const Edges<float>& padding) {
  // Stored at the end of the frame, because begin_prepaint has to compare against the bounds of
  // the previous one.
  last_layout_bounds_ = bounds;
  last_padding_ = padding;
}

}  // namespace glaze
