/*
 * Applies refinements to concrete styles and names the fields that a refinement sets. Both
 * `refine` methods go field by field: a set value overwrites the target and an unset one leaves
 * it, so the order in which refinements are applied decides the result. The small templates do
 * this per component for points, sizes, edges and corners, and the `any` overloads give
 * `to_string` one way to ask whether a field is set, whatever its form.
 */
#include "glaze/window/style.h"

#include <fmt/format.h>

namespace glaze {
namespace {

// An unset value can't reset the target: to bring back a default, a refinement has to set that
// default explicitly.
template <typename T, typename U>
void take(T& target, const std::optional<U>& value) {
  if (value) target = *value;
}
template <typename T>
void take_point(Point<T>& target, const PointRefinement<T>& r) {
  take(target.x, r.x);
  take(target.y, r.y);
}
template <typename T>
void take_size(Size<T>& target, const SizeRefinement<T>& r) {
  take(target.width, r.width);
  take(target.height, r.height);
}
template <typename T>
void take_edges(Edges<T>& target, const EdgesRefinement<T>& r) {
  take(target.top, r.top);
  take(target.right, r.right);
  take(target.bottom, r.bottom);
  take(target.left, r.left);
}
template <typename T>
void take_corners(Corners<T>& target, const CornersRefinement<T>& r) {
  take(target.top_left, r.top_left);
  take(target.top_right, r.top_right);
  take(target.bottom_right, r.bottom_right);
  take(target.bottom_left, r.bottom_left);
}

template <typename T>
bool any(const PointRefinement<T>& r) { return r.x || r.y; }
template <typename T>
bool any(const SizeRefinement<T>& r) { return r.width || r.height; }
template <typename T>
bool any(const EdgesRefinement<T>& r) { return r.top || r.right || r.bottom || r.left; }
template <typename T>
bool any(const CornersRefinement<T>& r) { return r.top_left || r.top_right || r.bottom_right || r.bottom_left; }
// Asks for presence, not truth: a `bool` set to false or an opacity of 0 counts as set.
template <typename T>
bool any(const std::optional<T>& r) { return r.has_value(); }
template <typename T>
bool any(const BoxedOptional<T>& r) { return r.has_value(); }

}  // namespace

// Compares with a fresh record, so one field that holds a value makes it non-empty, even a
// `font_weight` of 400, which is what `TextStyle` starts with.
bool TextStyleRefinement::is_empty() const { return *this == TextStyleRefinement{}; }

void TextStyle::refine(const TextStyleRefinement& r) {
  take(color, r.color);
  take(font_family, r.font_family);
  take(font_features, r.font_features);
  // The target is optional too, so the optional is copied whole; the guard keeps an unset one from
  // erasing an earlier value.
  if (r.font_fallbacks) font_fallbacks = r.font_fallbacks;
  take(font_size, r.font_size);
  take(line_height, r.line_height);
  take(font_weight, r.font_weight);
  take(font_style, r.font_style);
  if (r.background_color) background_color = r.background_color;
  if (r.underline) underline = r.underline;
  if (r.strikethrough) strikethrough = r.strikethrough;
  take(white_space, r.white_space);
  if (r.text_overflow) text_overflow = r.text_overflow;
  take(text_align, r.text_align);
  if (r.line_clamp) line_clamp = r.line_clamp;
}

void Style::refine(const StyleRefinement& r) {
  take(display, r.display);
  take(visibility, r.visibility);
  take_point(overflow, r.overflow);
  take(scrollbar_width, r.scrollbar_width);
  take(allow_concurrent_scroll, r.allow_concurrent_scroll);
  take(restrict_scroll_to_axis, r.restrict_scroll_to_axis);
  take(position, r.position);
  // With a left inset of 4 already in place, a refinement that sets only top to 8 leaves both: top
  // 8, left 4.
  take_edges(inset, r.inset);
  take_size(size, r.size);
  take_size(min_size, r.min_size);
  take_size(max_size, r.max_size);
  if (r.aspect_ratio) aspect_ratio = r.aspect_ratio;
  take_edges(margin, r.margin);
  take_edges(padding, r.padding);
  take_edges(border_widths, r.border_widths);
  if (r.align_items) align_items = r.align_items;
  if (r.align_self) align_self = r.align_self;
  if (r.align_content) align_content = r.align_content;
  if (r.justify_content) justify_content = r.justify_content;
  take_size(gap, r.gap);
  take(flex_direction, r.flex_direction);
  take(flex_wrap, r.flex_wrap);
  take(flex_basis, r.flex_basis);
  take(flex_grow, r.flex_grow);
  take(flex_shrink, r.flex_shrink);
  if (r.background) background = r.background;
  if (r.border_color) border_color = r.border_color;
  take(border_style, r.border_style);
  take_corners(corner_radii, r.corner_radii);
  // The list is replaced, not extended; a set but empty list removes the shadows of earlier
  // refinements.
  if (r.box_shadow) box_shadow = *r.box_shadow;
  // The whole text refinement is replaced, not merged.
  if (r.text) text = *r.text;
  if (r.mouse_cursor) mouse_cursor = r.mouse_cursor;
  if (r.opacity) opacity = r.opacity;
  if (r.grid_cols) grid_cols = r.grid_cols;
  if (r.grid_rows) grid_rows = r.grid_rows;
  if (r.grid_location) grid_location = r.grid_location;
}

std::string StyleRefinement::to_string() const {
  std::string out = "StyleRefinement {";
  bool first = true;
  // The first name follows a space and the later ones a comma; `first` also tells the closing line
  // whether a name was written.
  auto field = [&](bool set, const char* name) {
    if (!set) return;
    out += first ? " " : ", ";
    out += name;
    first = false;
  };
  field(any(display), "display");
  field(any(visibility), "visibility");
  // Named once if either axis is set; the output does not tell which.
  field(any(overflow), "overflow");
  field(any(scrollbar_width), "scrollbar_width");
  field(any(allow_concurrent_scroll), "allow_concurrent_scroll");
  field(any(restrict_scroll_to_axis), "restrict_scroll_to_axis");
  field(any(position), "position");
  field(any(inset), "inset");
  field(any(size), "size");
  field(any(min_size), "min_size");
  field(any(max_size), "max_size");
  field(any(aspect_ratio), "aspect_ratio");
  field(any(margin), "margin");
  field(any(padding), "padding");
  field(any(border_widths), "border_widths");
  field(any(align_items), "align_items");
  field(any(align_self), "align_self");
  field(any(align_content), "align_content");
  field(any(justify_content), "justify_content");
  field(any(gap), "gap");
  field(any(flex_direction), "flex_direction");
  field(any(flex_wrap), "flex_wrap");
  field(any(flex_basis), "flex_basis");
  field(any(flex_grow), "flex_grow");
  field(any(flex_shrink), "flex_shrink");
  field(any(background), "background");
  field(any(border_color), "border_color");
  field(any(border_style), "border_style");
  field(any(corner_radii), "corner_radii");
  field(any(box_shadow), "box_shadow");
  field(any(text), "text");
  field(any(mouse_cursor), "mouse_cursor");
  field(any(opacity), "opacity");
  field(any(grid_cols), "grid_cols");
  field(any(grid_rows), "grid_rows");
  field(any(grid_location), "grid_location");
  // With `display` and `opacity` set the result is `StyleRefinement { display, opacity, .. }`;
  // with nothing set it is `StyleRefinement {.. }`.
  out += first ? ".. }" : ", .. }";
  return out;
}

}  // namespace glaze
