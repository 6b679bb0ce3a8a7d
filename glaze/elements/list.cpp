/*
 * Drives one frame of a virtualised list in three steps that must run in order: request_layout
 * sizes the box, prepaint picks, lays out and places the items, and paint draws them and hooks up
 * the wheel. ListState decides which items are needed and calls back into ElementMeasurer, which
 * renders an item, measures it and can hold on to the element. Prepaint moves those elements into
 * items_ and leaves the scroll top in layout_; paint reads both. Scroll position and item heights
 * live in the shared state, since the element itself lasts one frame.
 */
#include "glaze/elements/list.h"

#include <expected>

namespace glaze {

namespace {

// Renders items through the view's callback and lays each out as a root at the list's width.
class ElementMeasurer final : public ListItemMeasurer {
 public:
  ElementMeasurer(List::RenderItem& render, std::optional<float> width, Window& window, App& app)
      : render_(render), width_(width), window_(window), app_(app) {}

  // Renders the item anew on every call. With a known width the item is laid out at that width and
  // takes the height it needs; without one it shrinks to its minimum content width. The element
  // survives only if `keep` is set, and a second kept measurement of an index replaces the first.
  Size<float> measure(std::size_t index, bool keep) override {
    AnyElement element = render_(index, window_, app_);
    const AvailableSpace width = width_ ? AvailableSpace::definite(*width_) : AvailableSpace::min_content();
    const Size<float> size = element.layout_as_root({width, AvailableSpace::min_content()}, window_, app_);
    if (keep) kept.insert_or_assign(index, std::move(element));
    return size;
  }
  bool encloses_focus(const FocusHandle& handle) override { return handle.encloses_focus(window_, app_); }

  // Rendered elements by item index, waiting for prepaint to move them out. Whatever is left is
  // destroyed with the measurer at the end of the pass.
  std::map<std::size_t, AnyElement> kept;

 private:
  // Borrowed from the List and the current call, so a measurer must not outlive the function that
  // creates it.
  List::RenderItem& render_;
  std::optional<float> width_;
  Window& window_;
  App& app_;
};

}  // namespace

List::List(std::shared_ptr<ListState> state, RenderItem render_item)
    : state_(std::move(state)), render_item_(std::move(render_item)) {}

List list(std::shared_ptr<ListState> state, List::RenderItem render_item) {
  return List(std::move(state), std::move(render_item));
}

// The scroll default goes in first and the caller's style is laid over it, so an overflow set
// through a builder wins.
Style List::resolved_style() const {
  Style style;
  if (sizing_ == ListSizing::MeasureContent) style.overflow.y = Overflow::Scroll;
  style.refine(base_style_);
  return style;
}

// All four sides resolve against the width, as in CSS: a 10% top padding in a 200 by 50 box is 20
// pixels, not 5.
Edges<float> List::resolve_padding(const Style& style, Size<float> size, float rem) const {
  return Edges<float>{style.padding.top.to_pixels(size.width, rem), style.padding.right.to_pixels(size.width, rem),
                      style.padding.bottom.to_pixels(size.width, rem), style.padding.left.to_pixels(size.width, rem)};
}

std::pair<LayoutId, std::monostate> List::request_layout(const std::optional<GlobalElementId>&, Window& window,
                                                         App& app) {
  const Style style = resolved_style();
  LayoutId id;
  // Items are rendered inside this call so that they inherit the list's own text style while being
  // measured.
  window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
    if (sizing_ == ListSizing::StyleOnly) {
      id = window.request_layout(style, {}, app);
      return;
    }
    // The height for this frame is not known yet, so last frame's stands in for it. On the first
    // frame there is none: the overdraw distance is used, and padding given as a fraction resolves
    // against zero.
    const auto& last = state_->last_layout_bounds();
    const float available_height = last ? last->size.height : state_->overdraw();
    const Edges<float> padding = resolve_padding(style, last ? last->size : Size<float>{}, window.rem_size());
    // No width is passed, so items are measured at minimum content width; the widest one becomes
    // the fallback width below.
    ElementMeasurer measurer(render_item_, std::nullopt, window, app);
    const ItemLayouts measured = state_->layout_items(std::nullopt, available_height, padding, measurer);
    const float widest = measured.max_item_width;
    // The sum over the state's whole item tree, not just over the items laid out here.
    const float total = state_->items().summary().height;
    // The callback may run after this function has returned, so it captures the two numbers by
    // value and nothing of the list.
    id = window.request_measured_layout(
        style, [widest, total](Size<std::optional<float>> known, Size<AvailableSpace> available, Window&, App&) {
          const float width = known.width ? *known.width : available.width.as_definite().value_or(widest);
          float height = total;
          // A short list takes its own height and a long one stops at the space offered: with a
          // limit of 600, a total of 200 gives 200 and a total of 900 gives 600.
          if (const auto limit = available.height.as_definite()) height = std::min(height, *limit);
          return Size<float>{width, height};
        });
  });
  return {id, {}};
}

std::optional<Hitbox> List::prepaint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                                     Window& window, App& app) {
  const Style style = resolved_style();
  const Edges<float> padding = resolve_padding(style, bounds.size, window.rem_size());
  state_->begin_prepaint(bounds, padding);
  // Inserted before the transaction, so rolling back the first pass leaves it in place and a
  // second pass does not add another.
  const Hitbox hitbox = window.insert_hitbox(bounds, HitboxOcclusion::Transparent);

  // One pass lays out and prepaints the items; an item's autoscroll request that the viewport
  // does not satisfy ends it with the scroll position that would, and the frame is rolled back.
  const auto pass = [&](bool allow_autoscroll) -> std::expected<bool, ListOffset> {
    ElementMeasurer measurer(render_item_, bounds.size.width, window, app);
    layout_ = state_->layout_items(bounds.size.width, bounds.size.height, padding, measurer);
    // Drops any request left from before, so that one found in the loop below came from the item
    // just prepainted.
    window.key_state().requested_autoscroll.reset();
    items_.clear();
    // Padding fills the whole box and no item can show; items_ is already empty, so paint draws
    // nothing.
    if (bounds.size.height <= padding.top + padding.bottom) return true;
    // The first item starts above the content edge by the part already scrolled past.
    float y = bounds.origin.y + padding.top - layout_.scroll_top.offset_in_item;
    std::optional<ListOffset> autoscroll;
    window.with_content_mask(ContentMask{bounds}, [&] {
      for (const auto& item : layout_.items) {
        auto found = measurer.kept.find(item.index);
        if (found == measurer.kept.end()) continue;
        AnyElement element = std::move(found->second);
        measurer.kept.erase(found);
        // Items are laid out at the list's full width, so they start at its left edge.
        element.prepaint_at_origin({bounds.origin.x, y}, window, app);
        items_.emplace_back(std::move(element), item.size);
        // Taking the request out after each item ties it to that item's index, and also discards
        // it when autoscroll is not allowed.
        const auto request = std::exchange(window.key_state().requested_autoscroll, std::nullopt);
        if (request && allow_autoscroll) {
          const float list_bottom = bounds.origin.y + bounds.size.height;
          if (request->origin.y < bounds.origin.y) {
            // Scrolls up until the request's top meets the viewport's: with the item at y -30 and
            // the request at -10 in a list starting at 0, the offset within the item is 20.
            autoscroll = ListOffset{item.index, request->origin.y - y};
            return;
          }
          if (request->origin.y + request->size.height > list_bottom) {
            // The room left above this item once the request's bottom sits at the lower content
            // edge. Earlier items are walked back until they fill it. With a height of 100, no
            // padding and a request ending 30 into item 5, h is 70; items of 40 bring it to 30 and
            // then -10, which gives item 3 at offset 10. If h starts out negative, the item is
            // taller than the room and is itself scrolled.
            float h = bounds.size.height - padding.top - padding.bottom -
                      (request->origin.y + request->size.height - y);
            std::size_t index = item.index;
            while (h > 0 && index > 0) {
              --index;
              const ListItem& previous = state_->items().at(index);
              // An item without a stored height is rendered just to learn it, and the element is
              // thrown away.
              h -= previous.measured() ? previous.height() : measurer.measure(index, false).height;
            }
            autoscroll = ListOffset{index, h < 0 ? -h : 0.0f};
            return;
          }
        }
        y += item.size.height;
      }
    });
    if (autoscroll) return std::unexpected(*autoscroll);
    return true;
  };
  auto first = window.transact([&] { return pass(true); });
  if (!first) {
    // The second pass starts from the corrected position and ignores autoscroll requests, so it
    // cannot fail in turn and the list settles within one frame.
    state_->scroll_to(first.error());
    (void)pass(false);
  }
  state_->finish_prepaint(bounds, padding);
  return hitbox;
}

void List::paint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                 std::optional<Hitbox>& hitbox, Window& window, App& app) {
  window.with_content_mask(ContentMask{bounds}, [&] {
    for (auto& [element, size] : items_) element.paint(window, app);
  });
  if (!hitbox) return;
  // Several wheel events before the next frame add up from this frame's scroll top.
  auto accumulated = std::make_shared<ScrollDelta>(ScrollDelta{ScrollDelta::Kind::Lines, {0, 0}});
  // The handler outlives this element, so it shares ownership of the state and copies the rest.
  window.on_mouse_event([state = state_, hitbox = *hitbox, frame_top = layout_.scroll_top, height = bounds.size.height,
                         view = window.current_view(), accumulated](const InputEvent& event, DispatchPhase phase,
                                                                    Window& w, App& app) {
    const auto* wheel = std::get_if<ScrollWheelEvent>(&event);
    if (!wheel || phase != DispatchPhase::Bubble || !hitbox.id.should_handle_scroll(w)) return;
    *accumulated = accumulate_scroll_delta(*accumulated, wheel->delta);
    // Applies the running sum to the fixed frame_top rather than the latest event to the current
    // position: two events of 3 lines are passed as 3 and then 6, both from the same top.
    const auto scrolled = state->scroll_by_wheel(frame_top, height, *accumulated);
    if (!scrolled) return;
    if (const auto& handler = state->scroll_handler()) handler(*scrolled, w, app);
    app.notify(view);
  });
}

}  // namespace glaze
