#pragma once
// Internal to the layout engine: the node store and the inputs and outputs that the block, flex,
// grid and leaf algorithms exchange.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "glaze/layout/layout_tree.h"

namespace glaze::layout {

using OptSize = Pair<std::optional<float>>;

enum class RunMode : std::uint8_t { PerformLayout, ComputeSize };

struct LayoutInput {
  RunMode run_mode = RunMode::PerformLayout;
  OptSize known;        // border-box sizes already decided by the parent
  OptSize parent_size;  // the reference for percentages
  Pair<AvailableSpace> available;
  // Size by content along that axis: the styled size is not used.
  Pair<bool> content_sized{false, false};
  // The caller needs the first baseline too: a box whose size is known is still laid out.
  bool wants_baseline = false;
  // Known sizes that came from content, not from a definite size: percentages of the box's
  // children do not resolve against them.
  Pair<bool> indefinite{false, false};
  friend bool operator==(const LayoutInput& a, const LayoutInput& b) {
    return a.run_mode == b.run_mode && a.known == b.known && a.parent_size == b.parent_size &&
           a.available == b.available && a.content_sized == b.content_sized && a.wants_baseline == b.wants_baseline &&
           a.indefinite == b.indefinite;
  }
};

struct LayoutOutput {
  Pair<float> size;
  std::optional<float> first_baseline;  // from the top of the border box
};

// The measurements of one node (the last few distinct requests), kept beside the nodes: only
// containers that are measured need one, and most nodes never are.
struct MeasureCache {
  static constexpr std::size_t kEntries = 24;
  std::array<std::pair<LayoutInput, LayoutOutput>, kEntries> entries;
  std::size_t used = 0;  // filled slots
  std::size_t next = 0;  // the slot the next measurement replaces once all are filled
};

inline constexpr std::uint32_t kNoMeasureCache = 0xFFFFFFFFu;

struct Node {
  Style style;
  // The children's indices: `child_count` entries of the tree's child list from `first_child`.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  std::uint32_t measure_cache = kNoMeasureCache;
  // Whether the node's own style has percentages, the only use of the parent size a request
  // carries: without them, requests that differ only there get the same answer.
  bool uses_parent_size = true;
  std::optional<std::uint32_t> parent;
  MeasureFunction measure;
  Layout unrounded;
  Layout rounded;
  // The last performed layout.
  std::optional<std::pair<LayoutInput, LayoutOutput>> performed;
};

struct LayoutTree::Impl {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> child_ids;  // every node's children, one node's after another
  // The first `measure_caches_used` are this layout's; the rest stay from earlier layouts so that
  // a measured node takes one without building its entries anew (a cache reads only its filled
  // slots).
  std::vector<MeasureCache> measure_caches;
  std::size_t measure_caches_used = 0;
  std::uint32_t generation = 1;
  // The bound of the stack the running computation is on, asked for once per computation (and
  // per stack segment) rather than at every node.
  std::uintptr_t stack_low = 0;
  Node& node(std::uint32_t i) { return nodes[i]; }
  std::span<const std::uint32_t> children(std::uint32_t i) const {
    const Node& n = nodes[i];
    return {child_ids.data() + n.first_child, n.child_count};
  }
};

// --- algorithm entry points

LayoutOutput compute_node(LayoutTree::Impl& tree, std::uint32_t node, const LayoutInput& input);
LayoutOutput compute_leaf(LayoutTree::Impl& tree, std::uint32_t node, const LayoutInput& input);
LayoutOutput compute_block(LayoutTree::Impl& tree, std::uint32_t node, const LayoutInput& input);
LayoutOutput compute_flexbox(LayoutTree::Impl& tree, std::uint32_t node, const LayoutInput& input);
LayoutOutput compute_grid(LayoutTree::Impl& tree, std::uint32_t node, const LayoutInput& input);
// Lays out the container's absolutely positioned children against its padding box.
void layout_absolute_children(LayoutTree::Impl& tree, std::uint32_t node, Pair<float> container_size,
                              const Rect<float>& border, Pair<float> scrollbar_gutter);
// Gives every descendant of a hidden node an empty layout.
void hide_subtree(LayoutTree::Impl& tree, std::uint32_t node);

inline void set_layout(LayoutTree::Impl& tree, std::uint32_t node, float x, float y, Pair<float> size) {
  tree.node(node).unrounded = Layout{x, y, size.width, size.height};
}

// --- helpers shared by the algorithms

inline std::optional<float> opt_sub(std::optional<float> a, float b) {
  return a ? std::optional<float>(*a - b) : std::nullopt;
}
inline float clamp_opt(float v, std::optional<float> min, std::optional<float> max) {
  if (max && v > *max) v = *max;
  if (min && v < *min) v = *min;
  return v;
}
inline std::optional<float> clamp_opt(std::optional<float> v, std::optional<float> min, std::optional<float> max) {
  if (!v) return v;
  return clamp_opt(*v, min, max);
}

inline Rect<float> resolve_rect(const Rect<Dimension>& r, std::optional<float> width_reference) {
  return {r.top.resolve_or_zero(width_reference), r.right.resolve_or_zero(width_reference),
          r.bottom.resolve_or_zero(width_reference), r.left.resolve_or_zero(width_reference)};
}
inline float horizontal(const Rect<float>& r) { return r.left + r.right; }
inline float vertical(const Rect<float>& r) { return r.top + r.bottom; }

inline OptSize resolve_size(const Pair<Dimension>& size, OptSize reference) {
  return {size.width.resolve(reference.width), size.height.resolve(reference.height)};
}

// Fills a missing side from the other through the aspect ratio.
inline OptSize apply_aspect_ratio(OptSize size, std::optional<float> ratio) {
  if (!ratio || *ratio <= 0) return size;
  if (size.width && !size.height) size.height = *size.width / *ratio;
  if (size.height && !size.width) size.width = *size.height * *ratio;
  return size;
}

inline bool is_scroll_container(Overflow o) { return o == Overflow::Hidden || o == Overflow::Scroll; }

// Room kept for scrollbars: a vertical scrollbar takes width, a horizontal one height.
inline Pair<float> scrollbar_gutter(const Style& style) {
  return {style.overflow.height == Overflow::Scroll ? style.scrollbar_width : 0.0f,
          style.overflow.width == Overflow::Scroll ? style.scrollbar_width : 0.0f};
}

// The box a container resolves for itself: padding, border, min, max and the size it knows.
struct ContainerBox {
  Rect<float> padding, border, margin;
  Rect<float> content_inset;  // padding + border + gutter
  Pair<float> gutter;
  OptSize min, max, size;     // border box
  float pb_width() const { return horizontal(padding) + horizontal(border); }
  float pb_height() const { return vertical(padding) + vertical(border); }
};
ContainerBox resolve_container(const Style& style, const LayoutInput& input);

// Lays out or measures a child (with the stack guard and the cache).
LayoutOutput layout_child(LayoutTree::Impl& tree, std::uint32_t child, RunMode mode, OptSize known,
                          OptSize parent_size, Pair<AvailableSpace> available, Pair<bool> content_sized = {},
                          bool wants_baseline = false, Pair<bool> indefinite = {});

inline AvailableSpace sub_space(AvailableSpace space, float amount) {
  if (space.is_definite()) return AvailableSpace::definite(std::max(0.0f, space.value - amount));
  return space;
}

// The offset of a relatively positioned box.
inline Pair<float> relative_offset(const Style& style, OptSize reference) {
  float x = 0, y = 0;
  if (auto l = style.inset.left.resolve(reference.width))
    x = *l;
  else if (auto r = style.inset.right.resolve(reference.width))
    x = -*r;
  if (auto t = style.inset.top.resolve(reference.height))
    y = *t;
  else if (auto b = style.inset.bottom.resolve(reference.height))
    y = -*b;
  return {x, y};
}

}  // namespace glaze::layout
