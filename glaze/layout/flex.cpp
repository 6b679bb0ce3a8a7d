// The flexbox algorithm: items, flex base sizes, lines, the freeze loop of flexible lengths,
// cross sizes with stretch and baselines, main and cross alignment, align-content, and
// reversed directions and wrap-reverse (laid out in flow order, then mirrored).

#include <memory>

#include "glaze/layout/compute.h"

namespace glaze::layout {
namespace {

struct Item {
  std::uint32_t node;
  const Style* style;
  AlignItems align;
  Rect<float> margin;  // physical; auto margins are 0 here
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  OptSize size, min, max;  // styled, border box
  bool cross_auto = false;  // no styled cross size (one derived through an aspect ratio aside)
  float pb_main = 0, pb_cross = 0;
  float flex_basis = 0, inner_flex_basis = 0;
  float min_main = 0;
  bool min_main_known = false;
  OptSize measure_known;
  std::optional<float> max_main;
  float hypothetical_main = 0;
  float content_contribution = 0;  // intrinsic sizing of a row container
  float target_main = 0;
  bool frozen = false;
  bool stretched = false;
  float violation = 0;
  float hypothetical_cross = 0;
  float cross = 0;
  float baseline = 0;
  float offset_main = 0, offset_cross = 0;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
};

struct Line {
  std::size_t begin = 0, end = 0;
  float cross = 0;
  float offset = 0;
  float max_baseline = 0;
};

struct Axes {
  bool row;
  float main(Pair<float> p) const { return row ? p.width : p.height; }
  float cross(Pair<float> p) const { return row ? p.height : p.width; }
  std::optional<float> main(OptSize p) const { return row ? p.width : p.height; }
  std::optional<float> cross(OptSize p) const { return row ? p.height : p.width; }
  AvailableSpace main(Pair<AvailableSpace> p) const { return row ? p.width : p.height; }
  AvailableSpace cross(Pair<AvailableSpace> p) const { return row ? p.height : p.width; }
  template <typename T>
  Pair<T> make(T main, T cross) const {
    return row ? Pair<T>{main, cross} : Pair<T>{cross, main};
  }
};

// Free space distribution of justify-content and align-content: leading offset and spacing.
// `reversed`: the flow runs against the writing direction.
std::pair<float, float> distribute(AlignContent mode, float free, std::size_t count, bool reversed) {
  if (count == 0) return {0, 0};
  float n = static_cast<float>(count);
  // Overflowing distributions fall back: space-between and stretch to the flow's start,
  // space-around and space-evenly to a safe centre, which is the writing direction's start
  // once the content overflows.
  if (free < 0 && (mode == AlignContent::SpaceBetween || mode == AlignContent::Stretch))
    mode = AlignContent::FlexStart;
  if (free < 0 && (mode == AlignContent::SpaceAround || mode == AlignContent::SpaceEvenly))
    mode = reversed ? AlignContent::FlexEnd : AlignContent::FlexStart;
  switch (mode) {
    case AlignContent::End:
    case AlignContent::FlexEnd:
      return {free, 0};
    case AlignContent::Center:
      return {free / 2, 0};
    case AlignContent::SpaceBetween:
      return count > 1 ? std::pair{0.0f, free / (n - 1)} : std::pair{0.0f, 0.0f};
    case AlignContent::SpaceAround:
      return {free / n / 2, free / n};
    case AlignContent::SpaceEvenly:
      return {free / (n + 1), free / (n + 1)};
    default:
      return {0, 0};
  }
}

// The items and lines of the containers being laid out, one set per nesting depth: a frame lays
// out its containers again and again (measured, then placed), and each call reuses the lists of
// the last call at its depth instead of growing new ones.
struct FlexScratch {
  std::vector<Item> items;
  std::vector<Line> lines;
};

class FlexScratchLease {
 public:
  FlexScratchLease() {
    if (depth_ == pool_.size()) pool_.push_back(std::make_unique<FlexScratch>());
    scratch_ = pool_[depth_++].get();
    scratch_->items.clear();
    scratch_->lines.clear();
  }
  ~FlexScratchLease() {
    // A rare huge container does not keep its room for good.
    constexpr std::size_t kKeptItems = 4096;
    if (scratch_->items.capacity() > kKeptItems) std::vector<Item>().swap(scratch_->items);
    if (scratch_->lines.capacity() > kKeptItems) std::vector<Line>().swap(scratch_->lines);
    --depth_;
  }
  FlexScratchLease(const FlexScratchLease&) = delete;
  FlexScratchLease& operator=(const FlexScratchLease&) = delete;
  FlexScratch& operator*() const { return *scratch_; }

 private:
  static thread_local std::vector<std::unique_ptr<FlexScratch>> pool_;
  static thread_local std::size_t depth_;
  FlexScratch* scratch_;
};

thread_local std::vector<std::unique_ptr<FlexScratch>> FlexScratchLease::pool_;
thread_local std::size_t FlexScratchLease::depth_ = 0;

}  // namespace

LayoutOutput compute_flexbox(LayoutTree::Impl& tree, std::uint32_t index, const LayoutInput& input) {
  const Style& style = tree.node(index).style;
  const Axes ax{style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse};
  const bool main_reverse =
      style.flex_direction == FlexDirection::RowReverse || style.flex_direction == FlexDirection::ColumnReverse;
  const bool wrap = style.flex_wrap != FlexWrap::NoWrap;
  const bool cross_reverse = style.flex_wrap == FlexWrap::WrapReverse;

  ContainerBox box = resolve_container(style, input);
  if (input.run_mode == RunMode::ComputeSize && box.size.width && box.size.height && !input.wants_baseline)
    return {{*box.size.width, *box.size.height}, std::nullopt};
  const Pair<float> inset{horizontal(box.content_inset), vertical(box.content_inset)};
  OptSize inner{opt_sub(box.size.width, inset.width), opt_sub(box.size.height, inset.height)};
  if (inner.width) inner.width = std::max(0.0f, *inner.width);
  if (inner.height) inner.height = std::max(0.0f, *inner.height);
  // The reference for the items' percentages: sizes taken from content are not definite.
  OptSize percent_ref = inner;
  if (input.indefinite.width) percent_ref.width.reset();
  if (input.indefinite.height) percent_ref.height.reset();

  // Available space for the items.
  Pair<AvailableSpace> available{
      inner.width ? AvailableSpace::definite(*inner.width)
                  : sub_space(sub_space(input.available.width, horizontal(box.margin)), inset.width),
      inner.height ? AvailableSpace::definite(*inner.height)
                   : sub_space(sub_space(input.available.height, vertical(box.margin)), inset.height)};
  // A container whose size is only bounded by max still breaks lines there.
  auto cap = [](AvailableSpace& space, float limit) {
    if (!space.is_definite() || space.value > limit) space = AvailableSpace::definite(std::max(0.0f, limit));
  };
  if (!inner.width && box.max.width) cap(available.width, *box.max.width - inset.width);
  if (!inner.height && box.max.height) cap(available.height, *box.max.height - inset.height);

  const OptSize gap_ref = inner;
  const float main_gap = ax.row ? style.gap.width.resolve_or_zero(gap_ref.width) : style.gap.height.resolve_or_zero(gap_ref.height);
  const float cross_gap = ax.row ? style.gap.height.resolve_or_zero(gap_ref.height) : style.gap.width.resolve_or_zero(gap_ref.width);
  const AlignItems align_items = style.align_items.value_or(AlignItems::Stretch);

  // Items.
  const FlexScratchLease scratch;
  std::vector<Item>& items = (*scratch).items;
  const std::span<const std::uint32_t> children = tree.children(index);
  for (std::uint32_t child : children) {
    const Style& cs = tree.node(child).style;
    if (cs.display == Display::None) {
      if (input.run_mode == RunMode::PerformLayout) {
        set_layout(tree, child, 0, 0, {0, 0});
        hide_subtree(tree, child);
      }
      continue;
    }
    if (cs.position == Position::Absolute) continue;
    Item it{};
    it.node = child;
    it.style = &cs;
    it.align = cs.align_self.value_or(align_items);
    it.margin = resolve_rect(cs.margin, inner.width);
    it.size = resolve_size(cs.size, percent_ref);
    it.cross_auto = !ax.cross(it.size);
    it.size = apply_aspect_ratio(it.size, cs.aspect_ratio);
    it.min = resolve_size(cs.min_size, percent_ref);
    it.max = resolve_size(cs.max_size, percent_ref);
    Rect<float> pad = resolve_rect(cs.padding, inner.width);
    Rect<float> bor = resolve_rect(cs.border, inner.width);
    Pair<float> pb{horizontal(pad) + horizontal(bor), vertical(pad) + vertical(bor)};
    Pair<float> gutter = scrollbar_gutter(cs);
    pb.width += gutter.width;
    pb.height += gutter.height;
    it.pb_main = ax.main(pb);
    it.pb_cross = ax.cross(pb);
    const Dimension& ms = ax.row ? cs.margin.left : cs.margin.top;
    const Dimension& me = ax.row ? cs.margin.right : cs.margin.bottom;
    const Dimension& cs_ = ax.row ? cs.margin.top : cs.margin.left;
    const Dimension& ce = ax.row ? cs.margin.bottom : cs.margin.right;
    it.auto_main_start = ms.is_auto();
    it.auto_main_end = me.is_auto();
    it.auto_cross_start = cs_.is_auto();
    it.auto_cross_end = ce.is_auto();
    it.margin_main_start = ax.row ? it.margin.left : it.margin.top;
    it.margin_main_end = ax.row ? it.margin.right : it.margin.bottom;
    it.margin_cross_start = ax.row ? it.margin.top : it.margin.left;
    it.margin_cross_end = ax.row ? it.margin.bottom : it.margin.right;
    // Margins in flow order: a reversed axis starts at the far side.
    if (main_reverse) {
      std::swap(it.margin_main_start, it.margin_main_end);
      std::swap(it.auto_main_start, it.auto_main_end);
    }
    if (cross_reverse) {
      std::swap(it.margin_cross_start, it.margin_cross_end);
      std::swap(it.auto_cross_start, it.auto_cross_end);
    }
    items.push_back(it);
  }

  // Flex base sizes and hypothetical main sizes.
  const AvailableSpace cross_avail = ax.cross(available);
  auto ensure_min_main = [&](Item& it) {
    if (it.min_main_known) return;
    it.min_main_known = true;
    const Style& cs = *it.style;
    const OptSize& known = it.measure_known;
    float cross_margins = it.margin_cross_start + it.margin_cross_end;
    // The automatic minimum size: the min-content size capped by the specified size, or 0 for a
    // scroll container.
    std::optional<float> min_main = ax.main(it.min);
    if (!min_main) {
      Overflow main_overflow = ax.row ? cs.overflow.width : cs.overflow.height;
      if (is_scroll_container(main_overflow)) {
        min_main = 0;
      } else {
        float content;
        if (cs.aspect_ratio && *cs.aspect_ratio > 0 && !it.cross_auto && ax.cross(it.size)) {
          // The cross size transferred through the aspect ratio.
          float cross = *ax.cross(it.size);
          content = std::max(ax.row ? cross * *cs.aspect_ratio : cross / *cs.aspect_ratio, it.pb_main);
        } else if (tree.node(it.node).child_count == 0 && !tree.node(it.node).measure) {
          content = it.pb_main;  // an empty box has no content
        } else {
          OptSize k = known;
          if (ax.row) k.width.reset(); else k.height.reset();
          content = ax.main(layout_child(tree, it.node, RunMode::ComputeSize, k, inner,
                                         // Heights have no min-content of their own.
                                         ax.make<AvailableSpace>(ax.row ? AvailableSpace::min_content()
                                                                        : AvailableSpace::max_content(),
                                                                 sub_space(cross_avail, cross_margins)),
                                         ax.make<bool>(true, false))
                                .size);
        }
        if (ax.main(it.size)) content = std::min(content, *ax.main(it.size));
        if (ax.main(it.max)) content = std::min(content, *ax.main(it.max));
        min_main = content;
      }
    }
    it.min_main = std::max(*min_main, it.pb_main);
  };
  for (Item& it : items) {
    const Style& cs = *it.style;
    OptSize known = it.size;
    float cross_margins = it.margin_cross_start + it.margin_cross_end;
    // A stretched item in a definite single-line cross size takes that size while measuring.
    if (!ax.cross(known) && it.align == AlignItems::Stretch && !it.auto_cross_start && !it.auto_cross_end &&
        !wrap && ax.cross(inner)) {
      float c = clamp_opt(*ax.cross(inner) - cross_margins, ax.cross(it.min), ax.cross(it.max));
      if (ax.row) known.height = c; else known.width = c;
      known = apply_aspect_ratio(known, cs.aspect_ratio);
    }
    Pair<AvailableSpace> measure_space = ax.make<AvailableSpace>(
        ax.row && ax.main(available).kind == AvailableSpace::Kind::MinContent ? AvailableSpace::min_content()
                                                                    : AvailableSpace::max_content(),
        sub_space(cross_avail, cross_margins));
    // A column item's height depends on its width: settle the width the item takes first, so
    // that its content height is measured at that width.
    if (!ax.row && !known.width && !(tree.node(it.node).child_count == 0 && !tree.node(it.node).measure)) {
      OptSize k = known;
      k.height.reset();
      known.width = layout_child(tree, it.node, RunMode::ComputeSize, k, inner, measure_space).size.width;
    }
    std::optional<float> basis = cs.flex_basis.resolve(ax.main(percent_ref));
    // An unresolvable percentage basis sizes by content, ignoring the main size.
    if (!basis && cs.flex_basis.is_auto()) basis = ax.main(known);
    if (!basis && tree.node(it.node).child_count == 0 && !tree.node(it.node).measure) {
      basis = it.pb_main;  // sized by content: an empty box has none
    } else if (!basis) {
      OptSize k = known;
      if (ax.row) k.width.reset(); else k.height.reset();
      LayoutOutput out = layout_child(tree, it.node, RunMode::ComputeSize, k, inner, measure_space,
                                      ax.make<bool>(!cs.flex_basis.is_auto(), false));
      basis = ax.main(out.size);
    }
    it.flex_basis = std::max(*basis, it.pb_main);
    it.inner_flex_basis = it.flex_basis - it.pb_main;

    it.min_main_known = false;
    it.measure_known = known;
    // A basis from the content or the main size is never below the automatic minimum; other
    // bases check it now, the rest only when their line shrinks.
    if (!cs.flex_basis.is_auto() || ax.main(it.min)) ensure_min_main(it);

    // A row container sized by its content adds up its items' specified or content widths,
    // flex bases aside.
    if (ax.row && !ax.main(inner)) {
      bool min_content = ax.main(available).kind == AvailableSpace::Kind::MinContent;
      std::optional<float> c = ax.main(it.size);
      if (!c) {
        if (tree.node(it.node).child_count == 0 && !tree.node(it.node).measure) {
          c = it.pb_main;
        } else {
          OptSize k = known;
          k.width.reset();
          c = layout_child(tree, it.node, RunMode::ComputeSize, k, inner,
                           {min_content ? AvailableSpace::min_content() : AvailableSpace::max_content(),
                            sub_space(cross_avail, cross_margins)})
                  .size.width;
        }
      }
      // The flex base size caps the contribution of an item that cannot grow and floors that of
      // one that cannot shrink.
      float contribution = *c;
      if (cs.flex_grow == 0) contribution = std::min(contribution, it.flex_basis);
      if (cs.flex_shrink == 0) contribution = std::max(contribution, it.flex_basis);
      it.content_contribution = std::max(clamp_opt(contribution, ax.main(it.min), ax.main(it.max)), it.pb_main);
    }
    it.max_main = ax.main(it.max);
    if (!it.min_main_known) it.min_main = it.pb_main;
    it.hypothetical_main = std::max(clamp_opt(it.flex_basis, it.min_main, it.max_main), it.pb_main);
  }

  // Lines.
  std::vector<Line>& lines = (*scratch).lines;
  {
    AvailableSpace main_space = ax.main(available);
    std::size_t begin = 0;
    while (begin < items.size() || (lines.empty() && items.empty())) {
      if (items.empty()) {
        lines.push_back({0, 0});
        break;
      }
      std::size_t end = begin;
      float used = 0;
      for (; end < items.size(); ++end) {
        float outer = items[end].hypothetical_main + items[end].margin_main_start + items[end].margin_main_end;
        if (wrap && end > begin) {
          if (main_space.kind == AvailableSpace::Kind::MinContent) break;
          if (main_space.is_definite() && used + main_gap + outer > main_space.value) break;
        }
        used += (end > begin ? main_gap : 0) + outer;
      }
      lines.push_back({begin, end});
      begin = end;
    }
  }

  // The container's main size.
  std::optional<float> inner_main = ax.main(inner);
  if (!inner_main) {
    float longest = 0;
    const bool min_content = ax.main(available).kind == AvailableSpace::Kind::MinContent;
    for (const Line& line : lines) {
      float sum = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        const Item& it = items[i];
        float outer = (ax.row ? it.content_contribution : it.hypothetical_main) + it.margin_main_start + it.margin_main_end;
        // A multi-line container's min-content width is its widest item; a single line's, the sum.
        if (ax.row && min_content && wrap) longest = std::max(longest, outer);
        else sum += outer;
      }
      if (line.end > line.begin) sum += main_gap * static_cast<float>(line.end - line.begin - 1);
      longest = std::max(longest, sum);
    }
    AvailableSpace main_space = ax.main(available);
    // A wrapping row fits the available width; a wrapping column's height is its longest line.
    if (ax.row && lines.size() > 1 && main_space.is_definite()) longest = std::max(longest, main_space.value);
    float outer = longest + ax.main(inset);
    outer = clamp_opt(outer, ax.main(box.min), ax.main(box.max));
    outer = std::max(outer, ax.row ? box.pb_width() : box.pb_height());
    inner_main = std::max(0.0f, outer - ax.main(inset));
  }

  // Flexible lengths, line by line.
  for (const Line& line : lines) {
    float used = 0;
    for (std::size_t i = line.begin; i < line.end; ++i)
      used += items[i].hypothetical_main + items[i].margin_main_start + items[i].margin_main_end;
    float gaps = line.end > line.begin ? main_gap * static_cast<float>(line.end - line.begin - 1) : 0;
    bool growing = used + gaps < *inner_main;
    if (!growing)
      for (std::size_t i = line.begin; i < line.end; ++i) ensure_min_main(items[i]);
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      it.target_main = it.hypothetical_main;
      float factor = growing ? it.style->flex_grow : it.style->flex_shrink;
      it.frozen = factor == 0 || (growing && it.flex_basis > it.hypothetical_main) ||
                  (!growing && it.flex_basis < it.hypothetical_main);
    }
    auto free_space = [&] {
      float s = *inner_main - gaps;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        const Item& it = items[i];
        s -= (it.frozen ? it.target_main : it.flex_basis) + it.margin_main_start + it.margin_main_end;
      }
      return s;
    };
    const float initial_free = free_space();
    for (;;) {
      bool any_unfrozen = false;
      for (std::size_t i = line.begin; i < line.end; ++i) any_unfrozen |= !items[i].frozen;
      if (!any_unfrozen) break;
      float remaining = free_space();
      float sum_factors = 0;
      for (std::size_t i = line.begin; i < line.end; ++i)
        if (!items[i].frozen) sum_factors += growing ? items[i].style->flex_grow : items[i].style->flex_shrink;
      if (sum_factors < 1) {
        float scaled = initial_free * sum_factors;
        if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
      }
      if (remaining != 0 && std::isfinite(remaining)) {
        if (growing) {
          for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (!it.frozen) it.target_main = it.flex_basis + remaining * (it.style->flex_grow / sum_factors);
          }
        } else {
          float sum_scaled = 0;
          for (std::size_t i = line.begin; i < line.end; ++i)
            if (!items[i].frozen) sum_scaled += items[i].inner_flex_basis * items[i].style->flex_shrink;
          for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            if (it.frozen) continue;
            float scaled = it.inner_flex_basis * it.style->flex_shrink;
            it.target_main = sum_scaled > 0 ? it.flex_basis + remaining * (scaled / sum_scaled) : it.flex_basis;
          }
        }
      } else {
        for (std::size_t i = line.begin; i < line.end; ++i)
          if (!items[i].frozen) items[i].target_main = items[i].flex_basis;
      }
      float total_violation = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float clamped = std::max(clamp_opt(it.target_main, it.min_main, it.max_main), 0.0f);
        it.violation = clamped - it.target_main;
        it.target_main = clamped;
        total_violation += it.violation;
      }
      for (std::size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        if (total_violation == 0 || (total_violation > 0 && it.violation > 0) || (total_violation < 0 && it.violation < 0))
          it.frozen = true;
      }
    }
  }

  // Hypothetical cross sizes and baselines.
  for (Item& it : items) {
    OptSize known = it.size;
    if (ax.row) known.width = it.target_main; else known.height = it.target_main;
    // An aspect ratio derives the cross size from the flexed main size.
    std::optional<float> styled_cross = it.cross_auto ? std::nullopt : ax.cross(it.size);
    if (!styled_cross && it.style->aspect_ratio && *it.style->aspect_ratio > 0) {
      styled_cross = ax.row ? it.target_main / *it.style->aspect_ratio : it.target_main * *it.style->aspect_ratio;
    }
    if (styled_cross) {
      if (ax.row) known.height = styled_cross; else known.width = styled_cross;
    }
    float cross_margins = it.margin_cross_start + it.margin_cross_end;
    // A stretched item of a single line with a definite cross size needs no measuring.
    if (!styled_cross && !wrap && ax.cross(inner) && it.align == AlignItems::Stretch && !it.auto_cross_start &&
        !it.auto_cross_end) {
      float c = *ax.cross(inner) - cross_margins;
      it.hypothetical_cross = std::max(clamp_opt(c, ax.cross(it.min), ax.cross(it.max)), it.pb_cross);
      it.baseline = ax.row ? it.hypothetical_cross : 0.0f;
      continue;
    }
    // An auto cross size fits the available space: its max-content size, no wider than the
    // space unless its min-content size forces. A column measured for its min-content width
    // takes its items' min-content widths.
    const bool min_content_cross = !ax.row && cross_avail.kind == AvailableSpace::Kind::MinContent;
    LayoutOutput out = layout_child(tree, it.node, RunMode::ComputeSize, known, inner,
                                    ax.make<AvailableSpace>(AvailableSpace::definite(it.target_main),
                                                            styled_cross ? sub_space(cross_avail, cross_margins)
                                                            : min_content_cross ? AvailableSpace::min_content()
                                                                                : AvailableSpace::max_content()),
                                    {}, ax.row && it.align == AlignItems::Baseline);
    float cross = ax.cross(out.size);
    if (!ax.row && !styled_cross && cross_avail.is_definite() && cross > cross_avail.value - cross_margins) {
      float limit = cross_avail.value - cross_margins;
      float min_content = ax.cross(layout_child(tree, it.node, RunMode::ComputeSize, known, inner,
                                                ax.make<AvailableSpace>(AvailableSpace::definite(it.target_main),
                                                                        AvailableSpace::min_content()))
                                       .size);
      cross = std::max(min_content, limit);
    }
    it.hypothetical_cross = std::max(clamp_opt(cross, ax.cross(it.min), ax.cross(it.max)), it.pb_cross);
    // Without a baseline in the cross axis one is synthesized: the bottom edge of a row item's
    // border box, the start edge of a column item's.
    it.baseline = ax.row ? (out.first_baseline ? *out.first_baseline : it.hypothetical_cross) : 0.0f;
  }

  // Baselines are measured from an item's top edge (a column item's from its left edge);
  // under wrap-reverse the lines fill from the far side, so in flow order the baseline lies
  // that far from the item's far edge.
  auto flow_baseline = [&](const Item& it) {
    return cross_reverse ? it.hypothetical_cross - it.baseline : it.baseline;
  };

  // Line cross sizes.
  std::optional<float> inner_cross = ax.cross(inner);
  if (!wrap && inner_cross) {
    lines[0].cross = *inner_cross;
  } else {
    for (Line& line : lines) {
      float max_ascent = 0, max_descent = 0, max_outer = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        const Item& it = items[i];
        float outer = it.hypothetical_cross + it.margin_cross_start + it.margin_cross_end;
        if (it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end) {
          float ascent = flow_baseline(it) + it.margin_cross_start;
          max_ascent = std::max(max_ascent, ascent);
          max_descent = std::max(max_descent, outer - ascent);
        } else {
          max_outer = std::max(max_outer, outer);
        }
      }
      line.cross = std::max(max_outer, max_ascent + max_descent);
    }
    if (!wrap) {
      float outer = lines[0].cross + ax.cross(inset);
      float clamped = clamp_opt(outer, ax.cross(box.min), ax.cross(box.max));
      lines[0].cross = std::max(0.0f, clamped - ax.cross(inset));
    }
  }

  // The container's cross size.
  float lines_cross = 0;
  for (const Line& line : lines) lines_cross += line.cross;
  lines_cross += cross_gap * static_cast<float>(lines.size() - 1);
  if (!inner_cross) {
    // A wrapping column's min-content width is its widest item, however many lines it wraps
    // into (the lines then overflow), as browsers do; its max-content width holds its lines.
    // A single-line column is as wide as its widest item, its items' baselines aside.
    float content_cross = lines_cross;
    if (!ax.row && (!wrap || cross_avail.kind == AvailableSpace::Kind::MinContent)) {
      content_cross = 0;
      for (const Item& it : items)
        content_cross = std::max(content_cross, it.hypothetical_cross + it.margin_cross_start + it.margin_cross_end);
    }
    float outer = clamp_opt(content_cross + ax.cross(inset), ax.cross(box.min), ax.cross(box.max));
    outer = std::max(outer, ax.row ? box.pb_height() : box.pb_width());
    inner_cross = std::max(0.0f, outer - ax.cross(inset));
  }

  // align-content: stretch shares the extra room among the lines.
  AlignContent align_content = style.align_content.value_or(AlignContent::Stretch);
  if (wrap && align_content == AlignContent::Stretch && *inner_cross > lines_cross) {
    float extra = (*inner_cross - lines_cross) / static_cast<float>(lines.size());
    for (Line& line : lines) line.cross += extra;
    lines_cross = *inner_cross;
  }

  // Used cross sizes (stretch) and baselines per line.
  for (Line& line : lines) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      it.cross = it.hypothetical_cross;
      // Stretch sizes an auto cross size even where an aspect ratio would derive one.
      if (it.align == AlignItems::Stretch && it.cross_auto && !it.auto_cross_start && !it.auto_cross_end) {
        float c = line.cross - it.margin_cross_start - it.margin_cross_end;
        it.cross = std::max(clamp_opt(c, ax.cross(it.min), ax.cross(it.max)), it.pb_cross);
        it.stretched = true;
      }
      // Items with auto cross margins take no part in baseline alignment.
      if (it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end)
        line.max_baseline = std::max(line.max_baseline, flow_baseline(it) + it.margin_cross_start);
    }
  }

  // Main-axis alignment.
  AlignContent justify = style.justify_content.value_or(AlignContent::FlexStart);
  // Start and End follow the writing direction, not the flex direction.
  if (main_reverse) {
    if (justify == AlignContent::Start) justify = AlignContent::FlexEnd;
    else if (justify == AlignContent::End) justify = AlignContent::FlexStart;
  }
  for (const Line& line : lines) {
    float used = 0;
    std::size_t auto_margins = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const Item& it = items[i];
      used += it.target_main + it.margin_main_start + it.margin_main_end;
      auto_margins += it.auto_main_start + it.auto_main_end;
    }
    std::size_t count = line.end - line.begin;
    if (count > 1) used += main_gap * static_cast<float>(count - 1);
    float free = *inner_main - used;
    float leading = 0, between = 0;
    if (auto_margins > 0 && free > 0) {
      float each = free / static_cast<float>(auto_margins);
      for (std::size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        if (it.auto_main_start) it.margin_main_start = each;
        if (it.auto_main_end) it.margin_main_end = each;
      }
    } else {
      std::tie(leading, between) = distribute(justify, free, count, main_reverse);
    }
    float pos = leading;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      pos += it.margin_main_start;
      it.offset_main = pos;
      pos += it.target_main + it.margin_main_end + main_gap + between;
    }
  }

  // Lines along the cross axis.
  {
    float free = *inner_cross - lines_cross;
    AlignContent mode = wrap ? align_content : AlignContent::FlexStart;
    if (cross_reverse) {
      if (mode == AlignContent::Start) mode = AlignContent::FlexEnd;
      else if (mode == AlignContent::End) mode = AlignContent::FlexStart;
    }
    auto [leading, between] = distribute(mode, free, lines.size(), cross_reverse);
    float pos = leading;
    for (Line& line : lines) {
      line.offset = pos;
      pos += line.cross + cross_gap + between;
    }
  }

  // Cross-axis alignment within each line.
  for (const Line& line : lines) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      float outer = it.cross + it.margin_cross_start + it.margin_cross_end;
      float free = line.cross - outer;
      float offset = 0;
      if (it.auto_cross_start || it.auto_cross_end) {
        if (it.auto_cross_start && it.auto_cross_end) offset = std::max(0.0f, free / 2);
        else if (it.auto_cross_start) offset = std::max(0.0f, free);
      } else {
        AlignItems a = it.align;
        if (cross_reverse) {
          if (a == AlignItems::Start) a = AlignItems::FlexEnd;
          else if (a == AlignItems::End) a = AlignItems::FlexStart;
        }
        switch (a) {
          case AlignItems::End:
          case AlignItems::FlexEnd: offset = free; break;
          case AlignItems::Center: offset = free / 2; break;
          case AlignItems::Baseline:
            offset = line.max_baseline - (flow_baseline(it) + it.margin_cross_start);
            break;
          default: break;
        }
      }
      it.offset_cross = line.offset + offset + it.margin_cross_start;
    }
  }

  const float outer_main = *inner_main + ax.main(inset);
  const float outer_cross = *inner_cross + ax.cross(inset);
  const Pair<float> size = ax.make<float>(outer_main, outer_cross);

  std::optional<float> first_baseline;
  const bool report_baseline = input.run_mode == RunMode::PerformLayout || input.wants_baseline;
  if (!items.empty() && (ax.row || report_baseline)) {
    // The first item of the first line as it shows: a reversed column shows its last item on top.
    const Line& first_line = lines[0];
    const Item& first = items[main_reverse && !ax.row && first_line.end > first_line.begin ? first_line.end - 1
                              : lines[0].begin < items.size() ? lines[0].begin : 0];
    if (ax.row) {
      float top = cross_reverse ? *inner_cross - first.offset_cross - first.cross : first.offset_cross;
      first_baseline = box.content_inset.top + top + first.baseline;
    } else {
      // A column item's own baseline, or its bottom edge when it has none.
      float top = main_reverse ? *inner_main - first.offset_main - first.target_main : first.offset_main;
      std::optional<float> own = layout_child(tree, first.node, RunMode::ComputeSize, {first.cross, first.target_main},
                                              inner, {AvailableSpace::definite(first.cross),
                                                      AvailableSpace::definite(first.target_main)},
                                              {}, true)
                                     .first_baseline;
      first_baseline = box.content_inset.top + top + own.value_or(first.target_main);
    }
  }

  if (input.run_mode == RunMode::PerformLayout) {
    OptSize inner_final{size.width - inset.width, size.height - inset.height};
    for (Item& it : items) {
      Pair<float> item_size = ax.make<float>(it.target_main, it.cross);
      LayoutOutput out = layout_child(tree, it.node, RunMode::PerformLayout, {item_size.width, item_size.height},
                                      inner_final,
                                      ax.make<AvailableSpace>(AvailableSpace::definite(*inner_main),
                                                              AvailableSpace::definite(*inner_cross)),
                                      // A width is always definite once laid out; a height
                                      // that only fits the content is not.
                                      // A column's flexed heights are definite only where the
                                      // column's own height is.
                                      {}, false,
                                      {false, ax.row ? it.cross_auto && !it.stretched : !percent_ref.height});
      float main_pos = main_reverse ? *inner_main - it.offset_main - it.target_main : it.offset_main;
      float cross_pos = cross_reverse ? *inner_cross - it.offset_cross - it.cross : it.offset_cross;
      Pair<float> pos = ax.make<float>(main_pos, cross_pos);
      Pair<float> rel = relative_offset(*it.style, inner_final);
      set_layout(tree, it.node, box.content_inset.left + pos.width + rel.width,
                 box.content_inset.top + pos.height + rel.height, out.size);
    }
    layout_absolute_children(tree, index, size, box.border, box.gutter);
  }
  return {size, first_baseline};
}

}  // namespace glaze::layout
