/*
 * Builds an append-only tree of styled nodes and turns it into boxes, first in fractional units
 * and then in whole ones. `compute_layout` fixes the root's size and enters through
 * `layout_child`, which sees to stack space before `compute_node` answers from a cache or picks
 * the leaf, block, flex or grid algorithm. Absolute children come back in through `layout_child`,
 * so they get the same stack check and caches. Nodes refer to each other by index, and `Impl`
 * holds the shared state: nodes, child lists, measurement caches and the stack bound. Rounding
 * runs last because it reads the finished unrounded boxes.
 */
#include "glaze/layout/layout_tree.h"

#include <cmath>
#include <utility>

#include "glaze/layout/compute.h"
#include "glaze/layout/stack_bounds.h"
#include "glaze/layout/stack_guard.h"

namespace glaze::layout {

// The tree is the sole owner of `impl_`: copying is deleted in the header, so the destructor
// deletes it exactly once.
LayoutTree::LayoutTree() : impl_(new Impl) {}
LayoutTree::~LayoutTree() { delete impl_; }

// The generation is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined. Generation 2 and index 5 give (2 << 32) | 5, which `NodeId` splits apart again.
static NodeId make_id(const LayoutTree::Impl& tree, std::uint32_t index) {
  return NodeId{(static_cast<std::uint64_t>(tree.generation) << 32) | index};
}

// `clear` raises the generation, so an id issued before it fails here even when its index is in
// use again. The other methods that take an id call this before they index `nodes`.
bool LayoutTree::contains(NodeId node) const {
  return node.generation() == impl_->generation && node.index() < impl_->nodes.size();
}

std::size_t LayoutTree::size() const { return impl_->nodes.size(); }

namespace {

bool has_percent(const Dimension& d) { return d.kind == Dimension::Kind::Percent; }
bool has_percent(const Pair<Dimension>& p) { return has_percent(p.width) || has_percent(p.height); }
bool has_percent(const Rect<Dimension>& r) {
  return has_percent(r.top) || has_percent(r.right) || has_percent(r.bottom) || has_percent(r.left);
}

// Computed once when a node is created and stored on it. The cache checks use it to ignore the
// parent size for a node without percentages, so a node with a fixed width of 50 can reuse a
// result after its parent's size changes. A new style field that accepts percentages has to be
// added here, or stale results would be reused.
bool uses_parent_size(const Style& s) {
  return has_percent(s.size) || has_percent(s.min_size) || has_percent(s.max_size) || has_percent(s.margin) ||
         has_percent(s.padding) || has_percent(s.border) || has_percent(s.inset) || has_percent(s.gap) ||
         has_percent(s.flex_basis);
}

}  // namespace

NodeId LayoutTree::new_leaf(const Style& style) {
  impl_->nodes.emplace_back();
  impl_->nodes.back().style = style;
  impl_->nodes.back().uses_parent_size = uses_parent_size(style);
  return make_id(*impl_, static_cast<std::uint32_t>(impl_->nodes.size() - 1));
}

// `new_leaf` has just appended the node, so `back()` is the one that `id` names.
NodeId LayoutTree::new_leaf_with_measure(const Style& style, MeasureFunction measure) {
  NodeId id = new_leaf(style);
  impl_->nodes.back().measure = std::move(measure);
  return id;
}

// The ids are checked before anything is appended, so a failure leaves the tree unchanged.
// Children must already exist, which gives them lower indices than the new node and rules out
// cycles.
halvo::Result<NodeId> LayoutTree::new_with_children(const Style& style, const std::vector<NodeId>& children) {
  for (NodeId child : children)
    if (!contains(child)) return halvo::fail(kUnknownNode);
  auto index = static_cast<std::uint32_t>(impl_->nodes.size());
  impl_->nodes.emplace_back();
  Node& node = impl_->nodes.back();
  node.style = style;
  node.uses_parent_size = uses_parent_size(style);
  // A node's children are one contiguous run in `child_ids`. If that list holds 4 entries and two
  // children are passed, `first_child` is 4 and `child_count` is 2. `node` stays a valid reference
  // through the loop because only `child_ids` grows there, not `nodes`.
  node.first_child = static_cast<std::uint32_t>(impl_->child_ids.size());
  node.child_count = static_cast<std::uint32_t>(children.size());
  for (NodeId child : children) {
    impl_->child_ids.push_back(child.index());
    impl_->nodes[child.index()].parent = index;
  }
  return make_id(*impl_, index);
}

void LayoutTree::clear() {
  impl_->nodes.clear();
  impl_->child_ids.clear();
  // The cache objects stay allocated and only the count of those in use returns to zero.
  // `compute_node` hands them out again and empties each one as it does.
  impl_->measure_caches_used = 0;
  ++impl_->generation;
}

halvo::Result<Layout> LayoutTree::layout(NodeId node) const {
  if (!contains(node)) return halvo::fail(kUnknownNode);
  const Node& n = impl_->nodes[node.index()];
  // Both boxes are kept on the node, so switching rounding on or off changes what is read here
  // without a new layout.
  return rounding_ ? n.rounded : n.unrounded;
}

halvo::Result<Layout> LayoutTree::unrounded_layout(NodeId node) const {
  if (!contains(node)) return halvo::fail(kUnknownNode);
  return impl_->nodes[node.index()].unrounded;
}

halvo::Result<std::optional<NodeId>> LayoutTree::parent(NodeId node) const {
  if (!contains(node)) return halvo::fail(kUnknownNode);
  const Node& n = impl_->nodes[node.index()];
  // Having no parent is a success with an empty optional. Failure is kept for an id that names no
  // node.
  if (!n.parent) return std::optional<NodeId>();
  return std::optional<NodeId>(make_id(*impl_, *n.parent));
}

halvo::Result<std::vector<NodeId>> LayoutTree::children(NodeId node) const {
  if (!contains(node)) return halvo::fail(kUnknownNode);
  std::vector<NodeId> out;
  for (auto c : impl_->children(node.index())) out.push_back(make_id(*impl_, c));
  return out;
}

namespace {

// Edges are rounded in absolute coordinates so that touching boxes keep touching.
void round_subtree(LayoutTree::Impl& tree, std::uint32_t root) {
  // Each entry carries its parent's unrounded origin, so the order in which nodes leave the stack
  // does not matter. The explicit stack also keeps a deep tree from using up the call stack.
  struct Item {
    std::uint32_t node;
    float abs_x, abs_y;  // unrounded absolute origin of the parent
  };
  std::vector<Item> stack{{root, 0, 0}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    Node& n = tree.node(item.node);
    float x = item.abs_x + n.unrounded.x;
    float y = item.abs_y + n.unrounded.y;
    // Both ends are rounded in absolute terms and then subtracted. With the parent at 0.4 and the
    // child 0.4 further in, the child gets round(0.8) - round(0.4) = 1, where rounding its own
    // offset would give 0.
    n.rounded.x = std::round(x) - std::round(item.abs_x);
    n.rounded.y = std::round(y) - std::round(item.abs_y);
    // The width is the distance between rounded edges, not the rounded width. A box at 10.4 that
    // is 20.3 wide ends at 30.7, so it becomes 31 - 10 = 21 wide and meets a neighbour that starts
    // at 30.7.
    n.rounded.width = std::round(x + n.unrounded.width) - std::round(x);
    n.rounded.height = std::round(y + n.unrounded.height) - std::round(y);
    for (auto child : tree.children(item.node)) stack.push_back({child, x, y});
  }
}

}  // namespace

halvo::Status LayoutTree::compute_layout(NodeId root, Pair<AvailableSpace> available) {
  if (!contains(root)) return halvo::fail(kUnknownNode);
  Impl& tree = *impl_;
  std::uint32_t index = root.index();
  const Style& style = tree.node(index).style;
  // The available space stands in for the root's parent. A min-content or max-content axis leaves
  // that side empty.
  OptSize parent_size{available.width.as_definite(), available.height.as_definite()};
  OptSize known = apply_aspect_ratio(resolve_size(style.size, parent_size), style.aspect_ratio);
  OptSize min = resolve_size(style.min_size, parent_size);
  OptSize max = resolve_size(style.max_size, parent_size);
  // The limits come after the aspect ratio and act on each side alone, so they can override the
  // ratio: 200 by 100 with a maximum height of 80 becomes 200 by 80.
  known.width = clamp_opt(known.width, min.width, max.width);
  known.height = clamp_opt(known.height, min.height, max.height);
  // The bound belongs to the stack this call runs on, which may differ from one call to the next,
  // so it is read afresh and the former value is put back afterwards.
  const std::uintptr_t outer_stack_low = std::exchange(tree.stack_low, current_stack_low());
  LayoutOutput out = layout_child(tree, index, RunMode::PerformLayout, known, parent_size, available);
  tree.stack_low = outer_stack_low;
  // The width is the basis for the vertical margins too. The root's own margin becomes its offset,
  // as there is no parent algorithm here to place it.
  Rect<float> margin = resolve_rect(style.margin, parent_size.width);
  set_layout(tree, index, margin.left, margin.top, out.size);
  round_subtree(tree, index);
  return {};
}

LayoutOutput layout_child(LayoutTree::Impl& tree, std::uint32_t child, RunMode mode, OptSize known,
                          OptSize parent_size, Pair<AvailableSpace> available, Pair<bool> content_sized,
                          bool wants_baseline, Pair<bool> indefinite) {
  LayoutInput input{mode, known, parent_size, available, content_sized, wants_baseline, indefinite};
  if (stack_room_above(tree.stack_low, kStackRedZoneBytes)) return compute_node(tree, child, input);
  // Short of room (or the bound unknown): the guard decides, and the nodes below compare against
  // the stack they then run on.
  return grow_stack_if_needed([&] {
    // The closure may be running on a new segment, so the bound is read inside it. It has to be
    // restored before returning: the callers' frames are on the old stack, and comparing their
    // addresses with the segment's low end would tell nothing about the room they have left.
    const std::uintptr_t outer_stack_low = std::exchange(tree.stack_low, current_stack_low());
    LayoutOutput out = compute_node(tree, child, input);
    tree.stack_low = outer_stack_low;
    return out;
  });
}

namespace {

// Whether a performed layout for `have` stands for `want`: the same request, the parent size
// aside when the node does not use it.
bool same_layout_request(const LayoutInput& have, const LayoutInput& want, bool uses_parent_size) {
  if (uses_parent_size) return have == want;
  LayoutInput as_wanted = have;
  as_wanted.parent_size = want.parent_size;
  return as_wanted == want;
}

// Whether a measurement made for `have` answers `want` too. Along an axis whose size is given,
// the available space there does not matter (a box laid out at a given size ignores it), and a
// box measured without a given size answers for being given exactly the size it measured.
// Measure callbacks see the available space whatever is given, so theirs must match exactly.
bool measurement_fits(const LayoutInput& have, const LayoutOutput& out, const LayoutInput& want, bool measured_leaf,
                      bool uses_parent_size) {
  if (measured_leaf) return have == want;
  if ((uses_parent_size && have.parent_size != want.parent_size) || have.content_sized != want.content_sized ||
      have.wants_baseline != want.wants_baseline || have.indefinite != want.indefinite)
    return false;
  const auto axis_fits = [](std::optional<float> have_known, AvailableSpace have_available, float measured,
                            std::optional<float> want_known, AvailableSpace want_available) {
    if (!want_known) return !have_known && have_available == want_available;
    (void)measured;
    return have_known && *have_known == *want_known;
  };
  return axis_fits(have.known.width, have.available.width, out.size.width, want.known.width, want.available.width) &&
         axis_fits(have.known.height, have.available.height, out.size.height, want.known.height, want.available.height);
}

}  // namespace

LayoutOutput compute_node(LayoutTree::Impl& tree, std::uint32_t index, const LayoutInput& input) {
  // A plain leaf is cheaper to compute than to look up.
  if (tree.node(index).child_count == 0 && !tree.node(index).measure &&
      tree.node(index).style.display != Display::None)
    return compute_leaf(tree, index, input);
  {
    // A hit on a performed layout returns the output without visiting the descendants. It relies
    // on the boxes that the earlier run stored in them, which is why `hide_subtree` drops
    // `performed` wherever it clears a box.
    Node& node = tree.node(index);
    if (input.run_mode == RunMode::PerformLayout) {
      if (node.performed && same_layout_request(node.performed->first, input, node.uses_parent_size))
        return node.performed->second;
    } else {
      if (node.performed && node.performed->first.known == input.known &&
          (!node.uses_parent_size || node.performed->first.parent_size == input.parent_size) &&
          node.performed->first.available == input.available &&
          node.performed->first.content_sized == input.content_sized)
        return node.performed->second;
      if (node.measure_cache != kNoMeasureCache) {
        const MeasureCache& cache = tree.measure_caches[node.measure_cache];
        const bool measured_leaf = static_cast<bool>(node.measure);
        for (std::size_t i = 0; i < cache.used; ++i)
          if (measurement_fits(cache.entries[i].first, cache.entries[i].second, input, measured_leaf, node.uses_parent_size))
            return cache.entries[i].second;
      }
    }
  }
  const Style& style = tree.node(index).style;
  LayoutOutput out;
  if (style.display == Display::None) {
    // A hidden node has zero size in both modes, but a mere measurement must not touch the stored
    // boxes, so the descendants are cleared only when layout is performed.
    if (input.run_mode == RunMode::PerformLayout) hide_subtree(tree, index);
    out = LayoutOutput{};
  } else if (tree.node(index).child_count == 0) {
    out = compute_leaf(tree, index, input);
  } else if (style.display == Display::Flex) {
    out = compute_flexbox(tree, index, input);
  } else if (style.display == Display::Grid) {
    out = compute_grid(tree, index, input);
  } else {
    out = compute_block(tree, index, input);
  }
  Node& node = tree.node(index);
  if (input.run_mode == RunMode::PerformLayout) {
    node.performed = std::pair{input, out};
  } else {
    // A cache is taken the first time a node stores a measurement, so nodes that are never
    // measured, and plain leaves, which return early, cost none. A reused cache may still hold
    // entries from before `clear`; setting `used` to zero keeps them from being matched.
    if (node.measure_cache == kNoMeasureCache) {
      if (tree.measure_caches_used == tree.measure_caches.size()) tree.measure_caches.emplace_back();
      node.measure_cache = static_cast<std::uint32_t>(tree.measure_caches_used++);
      MeasureCache& taken = tree.measure_caches[node.measure_cache];
      taken.used = 0;
      taken.next = 0;
    }
    MeasureCache& cache = tree.measure_caches[node.measure_cache];
    if (cache.used < MeasureCache::kEntries) {
      cache.entries[cache.used++] = std::pair{input, out};
    } else {
      // Once full, the cache works as a ring and overwrites its oldest entry. `next` starts at 0,
      // the first one filled, and wraps back after the last.
      cache.entries[cache.next] = std::pair{input, out};
      cache.next = (cache.next + 1) % MeasureCache::kEntries;
    }
  }
  return out;
}

// The root's own box and cached result are left alone; only what lies below it is reset. The
// rounded boxes are not written here, as `round_subtree` derives them from the cleared ones later.
void hide_subtree(LayoutTree::Impl& tree, std::uint32_t root) {
  const auto first = tree.children(root);
  std::vector<std::uint32_t> stack(first.begin(), first.end());
  while (!stack.empty()) {
    std::uint32_t n = stack.back();
    stack.pop_back();
    tree.node(n).unrounded = Layout{};
    tree.node(n).performed.reset();
    for (auto c : tree.children(n)) stack.push_back(c);
  }
}

// Settles what can be known about a node's box before its content is looked at. A side left empty
// in `box.size` is for the calling algorithm to work out from the content.
ContainerBox resolve_container(const Style& style, const LayoutInput& input) {
  ContainerBox box;
  // All four sides resolve against the parent's width, so 10% top padding in a parent 200 wide is
  // 20 whatever the height.
  box.padding = resolve_rect(style.padding, input.parent_size.width);
  box.border = resolve_rect(style.border, input.parent_size.width);
  box.margin = resolve_rect(style.margin, input.parent_size.width);
  box.gutter = scrollbar_gutter(style);
  // The scrollbar gutter takes its room on the right and at the bottom, so the content's top left
  // corner does not move.
  box.content_inset = {box.padding.top + box.border.top, box.padding.right + box.border.right + box.gutter.width,
                       box.padding.bottom + box.border.bottom + box.gutter.height,
                       box.padding.left + box.border.left};
  box.min = resolve_size(style.min_size, input.parent_size);
  box.max = resolve_size(style.max_size, input.parent_size);
  OptSize styled = resolve_size(style.size, input.parent_size);
  // An axis marked as content-sized ignores the styled size, but a size the caller passes as known
  // still wins below. A known size is also not clamped here, so the caller has to apply the
  // limits, as `compute_layout` does.
  if (input.content_sized.width) styled.width.reset();
  if (input.content_sized.height) styled.height.reset();
  box.size = {input.known.width ? input.known.width : clamp_opt(styled.width, box.min.width, box.max.width),
              input.known.height ? input.known.height : clamp_opt(styled.height, box.min.height, box.max.height)};
  // A border box is never smaller than its padding and border; the aspect ratio then derives
  // the missing side from the final one, within its own limits.
  if (box.size.width) box.size.width = std::max(*box.size.width, box.pb_width());
  if (box.size.height) box.size.height = std::max(*box.size.height, box.pb_height());
  // Exactly one side must be present, so that there is one to derive and one to derive it from. At
  // ratio 2 a width of 200 gives a height of 100; a maximum height of 80 then cuts that to 80 and
  // the width stays 200.
  if (style.aspect_ratio && *style.aspect_ratio > 0 && !input.content_sized.width && !input.content_sized.height &&
      (box.size.width.has_value() != box.size.height.has_value())) {
    box.size = apply_aspect_ratio(box.size, style.aspect_ratio);
    box.size.width = std::max(clamp_opt(*box.size.width, box.min.width, box.max.width), box.pb_width());
    box.size.height = std::max(clamp_opt(*box.size.height, box.min.height, box.max.height), box.pb_height());
  }
  return box;
}

LayoutOutput compute_leaf(LayoutTree::Impl& tree, std::uint32_t index, const LayoutInput& input) {
  Node& node = tree.node(index);
  const Style& style = node.style;
  ContainerBox box = resolve_container(style, input);
  float pbw = box.pb_width() + box.gutter.width;
  float pbh = box.pb_height() + box.gutter.height;
  Pair<float> size;
  if (box.size.width && box.size.height) {
    size = {*box.size.width, *box.size.height};
  } else if (node.measure) {
    // The callback works in content-box lengths, so padding, border and gutter are taken off first
    // and added back to its answer. A box 120 wide with 10 of padding on each side offers 100; if
    // the width is open, a measured 70 becomes 90 before the limits apply.
    Pair<AvailableSpace> available{
        box.size.width ? AvailableSpace::definite(*box.size.width - pbw)
                       : sub_space(sub_space(input.available.width, horizontal(box.margin)), pbw),
        box.size.height ? AvailableSpace::definite(*box.size.height - pbh)
                        : sub_space(sub_space(input.available.height, vertical(box.margin)), pbh)};
    OptSize known{opt_sub(box.size.width, pbw), opt_sub(box.size.height, pbh)};
    Pair<float> measured = node.measure(known, available);
    size.width = box.size.width.value_or(clamp_opt(measured.width + pbw, box.min.width, box.max.width));
    size.height = box.size.height.value_or(clamp_opt(measured.height + pbh, box.min.height, box.max.height));
    if (!box.size.height && style.aspect_ratio && box.size.width) size.height = *box.size.width / *style.aspect_ratio;
  } else {
    // With nothing to measure, an open side is just padding, border and gutter, held within the
    // limits.
    size.width = box.size.width.value_or(clamp_opt(pbw, box.min.width, box.max.width));
    size.height = box.size.height.value_or(clamp_opt(pbh, box.min.height, box.max.height));
  }
  // `resolve_container` raised the sides to padding plus border only. The gutter counts here as
  // well, so a box of 8 with 8 of padding and a gutter of 15 ends up at 23.
  size.width = std::max(size.width, pbw);
  size.height = std::max(size.height, pbh);
  return LayoutOutput{size, std::nullopt};
}

void layout_absolute_children(LayoutTree::Impl& tree, std::uint32_t index, Pair<float> container_size,
                              const Rect<float>& border, Pair<float> gutter) {
  const std::span<const std::uint32_t> children = tree.children(index);
  // Insets and percentages refer to the box inside the border and gutter. A container 200 wide
  // with borders of 5 and a gutter of 10 gives an area of 180.
  Pair<float> area{container_size.width - horizontal(border) - gutter.width,
                   container_size.height - vertical(border) - gutter.height};
  OptSize area_opt{area.width, area.height};
  for (std::uint32_t child : children) {
    const Style& cs = tree.node(child).style;
    if (cs.position != Position::Absolute || cs.display == Display::None) continue;
    Rect<float> margin = resolve_rect(cs.margin, area.width);
    auto left = cs.inset.left.resolve(area.width);
    auto right = cs.inset.right.resolve(area.width);
    auto top = cs.inset.top.resolve(area.height);
    auto bottom = cs.inset.bottom.resolve(area.height);
    OptSize min = resolve_size(cs.min_size, area_opt);
    OptSize max = resolve_size(cs.max_size, area_opt);
    OptSize known = apply_aspect_ratio(resolve_size(cs.size, area_opt), cs.aspect_ratio);
    // Opposite insets stretch a side that is still open: an area of 180 with left 10 and right 20
    // gives 150 without margins. The ratio was applied before this, so a side it derived is not
    // stretched; it is applied again after, to derive a side from one that the insets have just
    // fixed.
    if (!known.width && left && right) known.width = area.width - *left - *right - horizontal(margin);
    if (!known.height && top && bottom) known.height = area.height - *top - *bottom - vertical(margin);
    known = apply_aspect_ratio(known, cs.aspect_ratio);
    known.width = clamp_opt(known.width, min.width, max.width);
    known.height = clamp_opt(known.height, min.height, max.height);
    Pair<AvailableSpace> available{
        AvailableSpace::definite(area.width - left.value_or(0) - right.value_or(0) - horizontal(margin)),
        AvailableSpace::definite(area.height - top.value_or(0) - bottom.value_or(0) - vertical(margin))};
    // The first pass finds the size of any open side, and the second performs the layout with both
    // sides fixed. The size that comes back is the one used for placing, since the node may have
    // raised it to fit its padding and border.
    LayoutOutput measured = layout_child(tree, child, RunMode::ComputeSize, known, area_opt, available);
    Pair<float> size{clamp_opt(known.width.value_or(measured.size.width), min.width, max.width),
                     clamp_opt(known.height.value_or(measured.size.height), min.height, max.height)};
    LayoutOutput out = layout_child(tree, child, RunMode::PerformLayout, {size.width, size.height}, area_opt, available);
    size = out.size;
    // Auto margins share the room left between both insets.
    float ml = margin.left, mr = margin.right, mt = margin.top, mb = margin.bottom;
    if (left && right) {
      float free = area.width - *left - *right - size.width - ml - mr;
      bool al = cs.margin.left.is_auto(), ar = cs.margin.right.is_auto();
      // Only the left margin is set because x is counted from the left whenever that inset is
      // given. If 60 is free, two auto margins put 30 on the left. Two auto margins never go below
      // zero, while a single left one takes the whole remainder, even a negative one.
      if (al && ar) ml = std::max(0.0f, free / 2);
      else if (al) ml = free;
    }
    if (top && bottom) {
      float free = area.height - *top - *bottom - size.height - mt - mb;
      bool at = cs.margin.top.is_auto(), ab = cs.margin.bottom.is_auto();
      if (at && ab) mt = std::max(0.0f, free / 2);
      else if (at) mt = free;
    }
    // The left inset wins over the right one. With a border of 5, an area of 180, right 10 and a
    // width of 50, x is 5 + 180 - 10 - 50 = 125. With neither inset the child sits at the inner
    // border edge plus its margin.
    float x = left ? border.left + *left + ml
                   : right ? border.left + area.width - *right - mr - size.width : border.left + ml;
    float y = top ? border.top + *top + mt
                  : bottom ? border.top + area.height - *bottom - mb - size.height : border.top + mt;
    set_layout(tree, child, x, y, size);
  }
}

}  // namespace glaze::layout
