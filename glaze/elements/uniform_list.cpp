#include "glaze/elements/uniform_list.h"

#include <cmath>
#include <limits>

namespace glaze {

namespace {

// Saturating conversion: negative or not-a-number gives 0.
std::size_t saturating_index(float value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

}  // namespace

UniformList::UniformList(ElementId id, std::size_t item_count, RenderItems render_items)
    : item_count_(item_count), render_items_(std::move(render_items)) {
  interactivity_.element_id = std::move(id);
  // The list scrolls vertically through its interactivity's offset cell.
  interactivity_.base_style.overflow.y = Overflow::Scroll;
}

UniformList uniform_list(ElementId id, std::size_t item_count, UniformList::RenderItems render_items) {
  return UniformList(std::move(id), item_count, std::move(render_items));
}

UniformList&& UniformList::track_scroll(const UniformListScrollHandle& handle) && {
  interactivity_.tracked_scroll_handle = handle.state().offset_handle;
  scroll_handle_ = handle;
  return std::move(*this);
}

Size<float> UniformList::measure_item(Window& window, App& app) {
  if (item_count_ == 0) return {};
  const std::size_t index = std::min(measured_item_, item_count_ - 1);
  auto elements = render_items_(RowRange{index, index + 1}, window, app);
  if (elements.empty()) return {};
  return elements.back().layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, window, app);
}

std::pair<LayoutId, std::monostate> UniformList::request_layout(const std::optional<GlobalElementId>& id,
                                                                Window& window, App& app) {
  const Size<float> row = measure_item(window, app);
  frame_row_size_ = row;
  const std::size_t count = item_count_;
  const LayoutId layout = interactivity_.request_layout(id, window, app, [&](const Style& style) {
    LayoutId requested;
    window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
      if (size_from_style_) {
        requested = window.request_layout(style, {}, app);
        return;
      }
      requested = window.request_measured_layout(
          style, [row, count](Size<std::optional<float>> known, Size<AvailableSpace> available, Window&, App&) {
            const float width = known.width ? *known.width : available.width.as_definite().value_or(row.width);
            float height = row.height * static_cast<float>(count);
            if (const auto limit = available.height.as_definite()) height = std::min(height, *limit);
            return Size<float>{width, height};
          });
    });
    return requested;
  });
  return {layout, {}};
}

std::optional<Hitbox> UniformList::prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                                            std::monostate&, Window& window, App& app) {
  Style base;
  base.refine(interactivity_.base_style);
  const float rem = window.rem_size();
  const float ref = bounds.size.width;
  const Edges<float> padding{base.padding.top.to_pixels(ref, rem), base.padding.right.to_pixels(ref, rem),
                             base.padding.bottom.to_pixels(ref, rem), base.padding.left.to_pixels(ref, rem)};
  const Edges<float> border{base.border_widths.top.to_pixels(rem), base.border_widths.right.to_pixels(rem),
                            base.border_widths.bottom.to_pixels(rem), base.border_widths.left.to_pixels(rem)};
  // Vertical padding is not taken off the padded area: the rows carry it themselves (row 0
  // starts padding.top below the area's top, and the content height includes both paddings).
  const Bounds<float> padded{{bounds.origin.x + border.left + padding.left, bounds.origin.y + border.top},
                             {bounds.size.width - border.left - border.right - padding.left - padding.right,
                              bounds.size.height - border.top - border.bottom}};

  const Size<float> row = frame_row_size_ ? *frame_row_size_ : measure_item(window, app);
  const float h = row.height;
  const Size<float> content{horizontal_scroll_ ? std::max(padded.size.width, row.width) : padded.size.width,
                            h * static_cast<float>(item_count_) + padding.top + padding.bottom};

  std::optional<PendingRowScroll> request;
  bool bottom_up = false;
  if (scroll_handle_) {
    auto& state = scroll_handle_->state();
    state.last_sizes = ListSizes{padded.size, content};
    request = std::exchange(state.pending_scroll, std::nullopt);
    bottom_up = state.bottom_up;
  }

  interactivity_.content_size = content;
  rows_.clear();
  visible_rows_.clear();
  decoration_elements_.clear();
  return interactivity_.prepaint(id, bounds, window, app, [&](const Style&, Point<float> scroll) {
    if (item_count_ == 0 || !interactivity_.scroll_offset) return;
    Point<float>& cell = *interactivity_.scroll_offset;
    const float H = padded.size.height;
    const float C = content.height;
    float x = scroll.x;
    float y = scroll.y;
    if (y != 0 && y < H - C) cell.y = y = H - C;
    if (x != 0 && horizontal_scroll_ && content.width + padding.left + padding.right <= padded.size.width) cell.x = x = 0;

    if (request) {
      std::size_t ix = request->item_index;
      if (bottom_up) ix = item_count_ > ix ? item_count_ - (ix + 1) : 0;
      const float top = static_cast<float>(ix) * h + padding.top;
      const float bottom = top + h;
      const float o = static_cast<float>(request->offset) * h;
      const float old_y = cell.y;
      float& Y = cell.y;
      bool apply_strategy = request->strict;
      if (top < -Y + padding.top + o) {
        Y = padding.top + o - top;
        apply_strategy = true;
      } else if (bottom > -Y + H - padding.bottom) {
        Y = H - bottom - padding.bottom;
        apply_strategy = true;
      }
      if (apply_strategy && !request->strict) apply_strategy = top < o - old_y || bottom > H - old_y;
      if (apply_strategy) {
        float target = 0;
        switch (request->strategy) {
          case RowScrollStrategy::Top: target = top - o; break;
          case RowScrollStrategy::Center: target = (top + h / 2) - (o + (H - o) / 2); break;
          default: target = bottom - H + o; break;
        }
        if (!(target > 0)) target = 0;
        target = std::min(target, C - H);
        Y = target > 0 ? -target : 0.0f;
      }
      y = Y;
    }

    // Rows without height show nothing: no range is rendered (it would be every row).
    std::size_t first = 0;
    std::size_t last = 0;
    if (h > 0) {
      first = saturating_index(std::floor(-(y + padding.top) / h));
      last = std::min(saturating_index(std::ceil((H - y) / h)), item_count_);
      if (first > last) first = last;
    }
    std::vector<AnyElement> elements;
    if (first < last) {
      if (bottom_up) {
        elements = render_items_(RowRange{item_count_ - last, item_count_ - first}, window, app);
        std::reverse(elements.begin(), elements.end());
      } else {
        elements = render_items_(RowRange{first, last}, window, app);
      }
    }
    const float shift_x = x + (horizontal_scroll_ ? padding.left : 0.0f);
    const float row_width = padded.size.width + (horizontal_scroll_ ? std::abs(x) : 0.0f);
    window.with_content_mask(ContentMask{bounds}, [&] {
      for (std::size_t i = 0; i < elements.size() && first + i < last; ++i) {
        const std::size_t index = first + i;
        const Point<float> origin{padded.origin.x + shift_x,
                                  padded.origin.y + static_cast<float>(index) * h + y + padding.top};
        elements[i].layout_as_root({AvailableSpace::definite(row_width), AvailableSpace::definite(h)}, window, app);
        elements[i].prepaint_at_origin(origin, window, app);
        rows_.push_back(std::move(elements[i]));
        visible_rows_.push_back(index);
      }
      const UniformListDecorationInput input{
          RowRange{first, last},
          Bounds<float>{{padded.origin.x + shift_x, padded.origin.y + y + padding.top}, padded.size},
          Point<float>{x, y}, h, item_count_};
      for (UniformListDecoration& decoration : decorations_) {
        if (!decoration) continue;
        AnyElement element = decoration(input, window, app);
        element.layout_as_root({AvailableSpace::definite(input.bounds.size.width),
                                AvailableSpace::definite(input.bounds.size.height)},
                               window, app);
        element.prepaint_at_origin(input.bounds.origin, window, app);
        decoration_elements_.push_back(std::move(element));
      }
    });
  });
}

void UniformList::paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                        std::optional<Hitbox>& hitbox, Window& window, App& app) {
  interactivity_.paint(id, bounds, hitbox, window, app, [&](const Style&) {
    window.with_content_mask(ContentMask{bounds}, [&] {
      for (AnyElement& row : rows_) row.paint(window, app);
      for (AnyElement& decoration : decoration_elements_) decoration.paint(window, app);
    });
  });
}

}  // namespace glaze
