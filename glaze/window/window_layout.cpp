/*
 * Logical lengths go into the engine as device pixels, and results are divided by the scale factor
 * on the way out. Nodes are requested children first, because a parent takes its children's ids;
 * compute_layout then runs on a root, and layout_bounds turns its parent-relative results into
 * absolute ones. compute_layout takes the engine out of the window while it runs, so a measure
 * callback that requests nodes or bounds from that window ends in fatal.
 */
#include "glaze/window/window_layout.h"

#include "glaze/layout/stack_guard.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"

namespace glaze {
namespace {

layout::Dimension dim(const Length& l, float rem, float s) {
  if (l.is_auto) return layout::Dimension::auto_();
  // A fraction is relative to the containing size, which is already in device pixels, so it is not
  // scaled. An absolute length is: 16 logical pixels become 32 at scale 2.
  if (l.definite.kind == DefiniteLength::Kind::Fraction) return layout::Dimension::percent(l.definite.fraction);
  return layout::Dimension::length(l.definite.absolute.to_pixels(rem) * s);
}
layout::Dimension dim(const DefiniteLength& l, float rem, float s) { return dim(Length(l), rem, s); }
layout::Dimension dim(const AbsoluteLength& l, float rem, float s) { return layout::Dimension::length(l.to_pixels(rem) * s); }

// The element type of the edges picks the dim overload. The order top, right, bottom, left must
// match the fields of layout::Rect.
template <typename T>
layout::Rect<layout::Dimension> rect(const Edges<T>& e, float rem, float s) {
  return {dim(e.top, rem, s), dim(e.right, rem, s), dim(e.bottom, rem, s), dim(e.left, rem, s)};
}

layout::GridPlacement placement(const GridPlacement& p) {
  switch (p.kind) {
    case GridPlacement::Kind::Line: return layout::GridPlacement::line(p.line);
    case GridPlacement::Kind::Span: return layout::GridPlacement::span(static_cast<std::int16_t>(p.span));
    // Auto falls out of the switch to the default-constructed placement.
    case GridPlacement::Kind::Auto: break;
  }
  return {};
}

}  // namespace

layout::Style to_layout_style(const Style& style, Pixels rem, float s) {
  layout::Style out;
  // The enum casts here and below carry the bare number over, so both enums of a pair must number
  // their cases alike.
  out.display = static_cast<layout::Display>(style.display);
  out.position = static_cast<layout::Position>(style.position);
  out.overflow = {static_cast<layout::Overflow>(style.overflow.x), static_cast<layout::Overflow>(style.overflow.y)};
  out.scrollbar_width = style.scrollbar_width.to_pixels(rem) * s;
  out.inset = rect(style.inset, rem, s);
  out.size = {dim(style.size.width, rem, s), dim(style.size.height, rem, s)};
  out.min_size = {dim(style.min_size.width, rem, s), dim(style.min_size.height, rem, s)};
  out.max_size = {dim(style.max_size.width, rem, s), dim(style.max_size.height, rem, s)};
  // Ratios, here and in flex_grow and flex_shrink, have no unit and are copied unscaled.
  out.aspect_ratio = style.aspect_ratio;
  out.margin = rect(style.margin, rem, s);
  out.padding = rect(style.padding, rem, s);
  out.border = rect(style.border_widths, rem, s);
  // An unset alignment leaves the engine's own default in place.
  if (style.align_items) out.align_items = static_cast<layout::AlignItems>(*style.align_items);
  if (style.align_self) out.align_self = static_cast<layout::AlignItems>(*style.align_self);
  if (style.align_content) out.align_content = static_cast<layout::AlignContent>(*style.align_content);
  if (style.justify_content) out.justify_content = static_cast<layout::AlignContent>(*style.justify_content);
  out.gap = {dim(style.gap.width, rem, s), dim(style.gap.height, rem, s)};
  out.flex_direction = static_cast<layout::FlexDirection>(style.flex_direction);
  out.flex_wrap = static_cast<layout::FlexWrap>(style.flex_wrap);
  out.flex_basis = dim(style.flex_basis, rem, s);
  out.flex_grow = style.flex_grow;
  out.flex_shrink = style.flex_shrink;
  out.grid_template_columns = style.grid_cols.value_or(0);
  out.grid_template_rows = style.grid_rows.value_or(0);
  if (style.grid_location) {
    out.grid_row = {placement(style.grid_location->row.start), placement(style.grid_location->row.end)};
    out.grid_column = {placement(style.grid_location->column.start), placement(style.grid_location->column.end)};
  }
  return out;
}

LayoutId Window::request_layout(const Style& style, const std::vector<LayoutId>& children, App&) {
  if (!layout_) fatal(kLayoutEngineTaken);
  layout::Style converted = to_layout_style(style, rem_size(), scale_factor_);
  if (children.empty()) return layout_->tree.new_leaf(converted);
  auto id = layout_->tree.new_with_children(converted, children);
  if (!id) fatal(kLayoutErrorsByConstruction);
  return *id;
}

LayoutId Window::request_measured_layout(const Style& style, MeasureCallback measure) {
  if (!layout_) fatal(kLayoutEngineTaken);
  // The callback is stored in a tree that this WindowLayout owns, so the raw pointer lasts as long
  // as the callback. It must not go through layout_, which is empty while callbacks run.
  WindowLayout* bridge = layout_.get();
  return layout_->tree.new_leaf_with_measure(
      to_layout_style(style, rem_size(), scale_factor_),
      [bridge, measure = std::move(measure)](layout::Pair<std::optional<float>> known,
                                            layout::Pair<AvailableSpace> available) {
        float s = bridge->scale_factor;
        auto down = [s](std::optional<float> v) { return v ? std::optional<float>(*v / s) : std::nullopt; };
        auto down_space = [s](AvailableSpace a) {
          return a.is_definite() ? AvailableSpace::definite(a.value / s) : a;
        };
        // Both pointers are set only during compute_layout. At scale 2 a known width of 200
        // reaches the callback as 100, and an answer of 50 goes back as 100.
        Size<float> size = measure({down(known.width), down(known.height)},
                                   {down_space(available.width), down_space(available.height)},
                                   *bridge->measuring_window, *bridge->measuring_app);
        return layout::Pair<float>{size.width * s, size.height * s};
      });
}

void Window::compute_layout(LayoutId id, Size<AvailableSpace> available, App& app) {
  if (!layout_) fatal(kLayoutEngineTaken);
  // Only ownership moves: the WindowLayout stays at its address, so the bridge pointers held by
  // measure callbacks remain valid.
  std::unique_ptr<WindowLayout> engine = std::move(layout_);
  grow_stack_if_needed([&] {
    // The set is emptied by clear_layout, so a failed insert means this id was computed since
    // then.
    if (!engine->computed.insert(id).second) {
      // A second layout of this subtree in the frame: its cached bounds are stale.
      std::vector<LayoutId> stack{id};
      stack.reserve(64);
      while (!stack.empty()) {
        LayoutId n = stack.back();
        stack.pop_back();
        engine->absolute_bounds.erase(n);
        if (auto children = engine->tree.children(n))
          for (LayoutId c : *children) stack.push_back(c);
      }
    }
    auto scale = [this](AvailableSpace a) {
      // Only a definite space holds a length; the content-based kinds pass through unchanged.
      return a.is_definite() ? AvailableSpace::definite(a.value * scale_factor_) : a;
    };
    engine->measuring_window = this;
    engine->measuring_app = &app;
    engine->scale_factor = scale_factor_;
    auto status = engine->tree.compute_layout(id, {scale(available.width), scale(available.height)});
    engine->measuring_window = nullptr;
    engine->measuring_app = nullptr;
    if (!status) fatal(kLayoutErrorsByConstruction);
  });
  // Without this the next request or bounds query would be fatal.
  layout_ = std::move(engine);
}

Bounds<float> Window::layout_bounds(LayoutId id) {
  if (!layout_) fatal(kLayoutEngineTaken);
  WindowLayout& engine = *layout_;
  if (!engine.tree.contains(id)) fatal(kLayoutErrorsByConstruction);
  // Walk up to the first cached ancestor, then fill the cache downwards.
  std::vector<LayoutId>& chain = engine.bounds_chain;
  chain.clear();
  std::optional<LayoutId> at = id;
  const Bounds<float>* cached = nullptr;
  // The walk ends at a cached node or past the root, where the parent is empty.
  while (at && (cached = engine.absolute_bounds.find(*at)) == nullptr) {
    chain.push_back(*at);
    auto parent = engine.tree.parent(*at);
    if (!parent) fatal(kLayoutErrorsByConstruction);
    at = *parent;
  }
  // Copied before the loop, because store may grow the vector that cached points into. If the node
  // itself was cached, the chain is empty and this copy is the result.
  Point<float> origin = cached != nullptr ? cached->origin : Point<float>{};
  Bounds<float> result = cached != nullptr ? *cached : Bounds<float>{};
  // Outermost first, since each node's position is relative to its parent: under an origin of 10,
  // an x of 30 at scale 2 gives 25.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto l = engine.tree.layout(*it);
    if (!l) fatal(kLayoutErrorsByConstruction);
    Bounds<float> b{{origin.x + l->x / scale_factor_, origin.y + l->y / scale_factor_},
                    {l->width / scale_factor_, l->height / scale_factor_}};
    engine.absolute_bounds.store(*it, b);
    origin = b.origin;
    result = b;
  }
  // Added after caching, so the cache holds bounds without the offset and serves calls made under
  // different offsets.
  result.origin = result.origin + element_offset();
  return result;
}

void Window::clear_layout() {
  // While a computation holds the engine this does nothing.
  if (layout_) layout_->clear();
}

}  // namespace glaze
