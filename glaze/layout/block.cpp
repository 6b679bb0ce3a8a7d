// Block layout: in-flow children stacked vertically, each stretched to the container's content
// width unless sized; vertical margins of adjacent siblings collapse.

#include "glaze/layout/compute.h"

namespace glaze::layout {
namespace {

// The largest positive margin plus the most negative one: 10 and 4 give 10, 10 and -4 give 6, -3
// and -5 give -5. The zeros keep a missing sign from contributing.
float collapse(float a, float b) {
  float pos = std::max({a, b, 0.0f});
  float neg = std::min({a, b, 0.0f});
  return pos + neg;
}

bool in_flow(const Style& s) { return s.position != Position::Absolute && s.display != Display::None; }

}  // namespace

// Settles the width first, then walks the children from top to bottom to find the height.
// Measuring takes the same walk as performing a layout but stores no positions.
LayoutOutput compute_block(LayoutTree::Impl& tree, std::uint32_t index, const LayoutInput& input) {
  const Style& style = tree.node(index).style;
  ContainerBox box = resolve_container(style, input);
  // With both sides known there is nothing to measure, but a baseline can only come from walking
  // the children.
  if (input.run_mode == RunMode::ComputeSize && box.size.width && box.size.height && !input.wants_baseline)
    return {{*box.size.width, *box.size.height}, std::nullopt};
  const std::span<const std::uint32_t> children = tree.children(index);
  float inset_w = horizontal(box.content_inset);
  float inset_h = vertical(box.content_inset);

  // Width: known, or the widest child when the container sizes to its content.
  float width;
  if (box.size.width) {
    width = *box.size.width;
  } else if (input.available.width.is_definite()) {
    // A block-level box fills the width it is offered.
    width = clamp_opt(input.available.width.value - horizontal(box.margin), box.min.width, box.max.width);
    // Padding and border are a floor even under a smaller maximum: a maximum of 10 with 16 of
    // padding and border gives 16.
    width = std::max(width, box.pb_width());
  } else {
    // The offered width is not definite in this branch, so sub_space returns it unchanged.
    AvailableSpace avail = sub_space(sub_space(input.available.width, horizontal(box.margin)), inset_w);
    float widest = 0;
    for (std::uint32_t child : children) {
      const Style& cs = tree.node(child).style;
      if (!in_flow(cs)) continue;
      Rect<float> m = resolve_rect(cs.margin, avail.as_definite());
      LayoutOutput out = layout_child(tree, child, RunMode::ComputeSize, {}, {avail.as_definite(), std::nullopt},
                                      {sub_space(avail, horizontal(m)), AvailableSpace::max_content()});
      // Margins count towards the width: a child of 80 with 5 on either side asks for 90.
      widest = std::max(widest, out.size.width + horizontal(m));
    }
    width = clamp_opt(widest + inset_w, box.min.width, box.max.width);
    width = std::max(width, box.pb_width());
  }
  // The inset includes the scrollbar gutter but the floor above does not, so the difference can be
  // negative: width 16 less an inset of 26 becomes 0.
  float inner_width = std::max(0.0f, width - inset_w);
  // Stays empty while the height is unknown, so the children's percentage heights have no
  // reference.
  std::optional<float> inner_height = opt_sub(box.size.height, inset_h);
  OptSize inner{inner_width, inner_height};

  float y = box.content_inset.top;
  // The bottom margin of the previous child is held back from y until the next top margin is
  // known, so that the two can collapse.
  float pending_margin = 0;
  bool first = true;
  std::optional<float> first_baseline;
  for (std::uint32_t child : children) {
    const Style& cs = tree.node(child).style;
    if (cs.display == Display::None) {
      if (input.run_mode == RunMode::PerformLayout) {
        // Writing an empty layout replaces any position the hidden child had before.
        set_layout(tree, child, 0, 0, {0, 0});
        hide_subtree(tree, child);
      }
      continue;
    }
    // Takes no room in the stack; these children are placed at the end, against the finished size.
    if (cs.position == Position::Absolute) continue;
    Rect<float> m = resolve_rect(cs.margin, inner_width);
    OptSize styled = resolve_size(cs.size, inner);
    OptSize min = resolve_size(cs.min_size, inner);
    OptSize max = resolve_size(cs.max_size, inner);
    // A width derived from the ratio replaces stretching: height 50 with ratio 2 gives 100.
    if (!styled.width && styled.height && cs.aspect_ratio) styled = apply_aspect_ratio(styled, cs.aspect_ratio);
    // Without a width the child fills the line: 200 inside with margins of 10 and 10 gives 180. If
    // the limits conflict, the minimum wins.
    float child_width = clamp_opt(styled.width.value_or(inner_width - horizontal(m)), min.width, max.width);
    OptSize known{child_width, clamp_opt(styled.height, min.height, max.height)};
    LayoutOutput out = layout_child(tree, child, input.run_mode, known, inner,
                                    {AvailableSpace::definite(inner_width - horizontal(m)), AvailableSpace::max_content()});
    // The first child's top margin stays inside the container and is not merged with the
    // container's own.
    float top_margin = first ? m.top : collapse(pending_margin, m.top);
    y += top_margin;
    if (input.run_mode == RunMode::PerformLayout) {
      float ml = m.left;
      // For example, 200 inside and a child of 100 with both margins auto leaves 100 free, so the
      // child starts at 50.
      float free = inner_width - out.size.width - m.left - m.right;
      // Auto margins take only room that is left; an overflowing box keeps its start edge.
      if (cs.margin.left.is_auto() && cs.margin.right.is_auto())
        ml = std::max(0.0f, free / 2);
      else if (cs.margin.left.is_auto())
        ml = std::max(0.0f, free);
      Pair<float> rel = relative_offset(cs, inner);
      // The relative offset moves only this box; y is left alone, so later siblings stay where
      // they were.
      set_layout(tree, child, box.content_inset.left + ml + rel.width, y + rel.height, out.size);
    }
    // Must come before y moves past the child, as its baseline is measured from its own top edge.
    if (!first_baseline && out.first_baseline) first_baseline = y + *out.first_baseline;
    y += out.size.height;
    pending_margin = m.bottom;
    first = false;
  }
  // The last bottom margin has no sibling to collapse with and adds to the content height.
  if (!first) y += pending_margin;
  float content_height = y + box.content_inset.bottom;
  float height = box.size.height.value_or(clamp_opt(content_height, box.min.height, box.max.height));
  height = std::max(height, box.pb_height());
  Pair<float> size{width, height};
  // Comes last because absolute children need the container's final size.
  if (input.run_mode == RunMode::PerformLayout) layout_absolute_children(tree, index, size, box.border, box.gutter);
  return {size, first_baseline};
}

}  // namespace glaze::layout
