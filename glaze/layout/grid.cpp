// The grid subset the framework's styles use: explicit templates of n tracks of
// minmax(0, 1fr), implicit auto tracks, line and span placement, sparse row-first
// auto-placement, fr sizing in definite and indefinite space, auto tracks sized by their items
// and stretched by normal content alignment, and item alignment within its area.

#include <map>
#include <vector>

#include "glaze/layout/compute.h"

namespace glaze::layout {
namespace {

// Lays out a grid container: compute_grid turns its children's line and span styles into track
// ranges, places the undecided ones, sizes the columns, measures each item at its column width,
// sizes the rows and positions the items. That order matters, because row sizes depend on item
// heights, which depend on column widths. A Span holds an item's range along one axis and is
// definite in both axes once placement ends, so later steps can index tracks with it. Occupancy
// serves placement only. size_tracks serves both axes and can run several times per axis,
// rewriting the track sizes on each run.
struct Span {
  int start = 0, end = 0;  // track indices, end exclusive
  // While this is false, start and end hold no position and only span counts; placement fills them
  // in and sets it.
  bool definite = false;
  int span = 1;
};

// Resolves one axis's placement against `explicit_count` tracks (line indices 0..count).
Span resolve_span(const GridLine& line, int explicit_count) {
  auto to_index = [&](std::int16_t l) { return l > 0 ? l - 1 : explicit_count + 1 + l; };
  const GridPlacement& s = line.start;
  const GridPlacement& e = line.end;
  using K = GridPlacement::Kind;
  Span out;
  // A line number of 0 counts as no line at all, so the other edge or auto-placement decides.
  if (s.kind == K::Line && s.value != 0) {
    out.definite = true;
    out.start = to_index(s.value);
    if (e.kind == K::Line && e.value != 0) {
      out.end = to_index(e.value);
      // Reversed lines swap, so 4 / 2 gives indices 1 and 3. Equal lines such as 2 / 2 widen to
      // the single track from 1 to 2, so a range is never empty.
      if (out.end < out.start) std::swap(out.start, out.end);
      if (out.end == out.start) out.end = out.start + 1;
    } else if (e.kind == K::Span) {
      out.end = out.start + std::max<int>(1, e.value);
    } else {
      out.end = out.start + 1;
    }
  } else if (e.kind == K::Line && e.value != 0) {
    out.definite = true;
    out.end = to_index(e.value);
    out.start = out.end - (s.kind == K::Span ? std::max<int>(1, s.value) : 1);
  } else {
    // When both edges carry a span, the start's wins. Counts below 1 become 1.
    out.span = s.kind == K::Span ? std::max<int>(1, s.value) : (e.kind == K::Span ? std::max<int>(1, e.value) : 1);
  }
  // Keeps span equal to the range's length, whichever branch set the edges.
  if (out.definite) out.span = out.end - out.start;
  return out;
}

// An in-flow child during layout. Hidden and absolutely positioned children never become one.
struct GridItem {
  std::uint32_t node;
  const Style* style;
  Span row, col;
  Rect<float> margin;
  // Both are filled in while measuring for the rows; width is used again at final placement when a
  // horizontal margin is auto.
  float width = 0, height = 0;  // border box
};

struct Track {
  bool flex = false;
  float size = 0;
};

// Occupied cells, row by row; rows are added as placement reaches them.
class Occupancy {
 public:
  explicit Occupancy(int columns) : columns_(std::max(columns, 1)) {}
  // Cells beyond the stored grid count as free. The placement searches rely on this to end: past
  // the last marked row or column there is always room.
  bool free(int r0, int r1, int c0, int c1) const {
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c)
        if (at(r, c)) return false;
    return true;
  }
  void mark(int r0, int r1, int c0, int c1) {
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) {
        grow(r, c);
        cells_[static_cast<std::size_t>(r) * columns_ + c] = true;
      }
  }

 private:
  // The column has to be checked on its own, since an index past the end of one row would land in
  // the next row's cells.
  bool at(int r, int c) const {
    if (r < 0 || c < 0 || c >= columns_ || r >= rows_) return false;
    return cells_[static_cast<std::size_t>(r) * columns_ + c];
  }
  void grow(int r, int c) {
    if (c >= columns_) {
      int wider = c + 1;
      // A wider row changes the stride, so every cell has to be copied to a new index. The old
      // cells are read through at(), which needs the old columns_, so that field changes only
      // after the copy.
      std::vector<bool> next(static_cast<std::size_t>(rows_) * wider, false);
      for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < columns_; ++x) next[static_cast<std::size_t>(y) * wider + x] = at(y, x);
      cells_ = std::move(next);
      columns_ = wider;
    }
    // New rows go at the end and move nothing. This comes after widening so that the resize uses
    // the new stride.
    if (r >= rows_) {
      rows_ = r + 1;
      cells_.resize(static_cast<std::size_t>(rows_) * columns_, false);
    }
  }
  int columns_;
  int rows_ = 0;
  std::vector<bool> cells_;
};

// Sizes tracks along one axis from the items' outer contributions in that axis.
// `minimums`, when given, holds each item's minimum contribution (same order): auto tracks
// that do not fit a definite size start from those and grow towards their items' sizes.
float size_tracks(std::vector<Track>& tracks, const std::vector<std::pair<Span, float>>& contributions,
                  std::optional<float> inner, float gap, std::optional<AlignContent> alignment,
                  const std::vector<float>* minimums = nullptr) {
  // Sizes from an earlier run must not leak in, as callers pass the same tracks again with other
  // constraints.
  for (Track& t : tracks) t.size = 0;
  std::vector<float> base(tracks.size(), 0.0f);
  auto spanned_flex = [&](const Span& s) {
    int n = 0;
    for (int i = s.start; i < s.end; ++i) n += tracks[i].flex;
    return n;
  };
  // Auto tracks: items spanning one track first; then wider items, narrowest spans first, spread
  // their extra over the spanned tracks that are still below their own items' sizes.
  std::vector<float> limit(tracks.size(), std::numeric_limits<float>::infinity());
  // Infinity marks a track with no single-track item of its own; such a track can take all the
  // extra a wider item needs.
  std::vector<float> base_limit(tracks.size(), std::numeric_limits<float>::infinity());
  std::vector<float> sizes(tracks.size(), 0.0f);
  for (std::size_t k = 0; k < contributions.size(); ++k) {
    auto& [span, amount] = contributions[k];
    // An item in a single flexible track has no say here; it counts only towards the fr size, and
    // only when the space is indefinite.
    if (span.end - span.start == 1 && !tracks[span.start].flex) {
      sizes[span.start] = std::max(sizes[span.start], amount);
      limit[span.start] = sizes[span.start];
      // The minimum is capped by the full contribution, so a track's base cannot exceed its wanted
      // size.
      base[span.start] = std::max(base[span.start], minimums ? std::min((*minimums)[k], amount) : amount);
      base_limit[span.start] = base[span.start];
    }
  }
  // Items that span even one flexible track are left out, so they never widen the auto tracks
  // beside it.
  std::vector<std::size_t> wide;
  for (std::size_t k = 0; k < contributions.size(); ++k)
    if (contributions[k].first.end - contributions[k].first.start > 1 && spanned_flex(contributions[k].first) == 0)
      wide.push_back(k);
  // The stable sort keeps item order among equal spans, so the result does not vary between sort
  // implementations.
  std::stable_sort(wide.begin(), wide.end(), [&](std::size_t a, std::size_t b) {
    return contributions[a].first.end - contributions[a].first.start <
           contributions[b].first.end - contributions[b].first.start;
  });
  // Raises the spanned tracks until they and the gaps between them hold the amount. Take tracks at
  // 50 (its own item) and 0 (no item), a gap of 10 and an amount of 100: 40 is missing, the first
  // track is at its cap, and the second takes all 40.
  auto spread = [&](std::vector<float>& size, const std::vector<float>& cap, std::size_t k, float amount) {
    const Span& span = contributions[k].first;
    float have = gap * static_cast<float>(span.end - span.start - 1);
    for (int i = span.start; i < span.end; ++i) have += size[i];
    float extra = amount - have;
    // The small tolerance keeps float rounding residue from causing further rounds.
    while (extra > 1e-4f) {
      int open = 0;
      for (int i = span.start; i < span.end; ++i) open += size[i] < cap[i];
      // With every spanned track at its cap, the extra is split evenly over all of them regardless
      // of caps. Two tracks at 30 with a gap of 10 and an amount of 100 become 45 each. This also
      // keeps the divisor above zero.
      bool beyond = open == 0;
      if (beyond) open = span.end - span.start;
      float each = extra / static_cast<float>(open);
      for (int i = span.start; i < span.end; ++i) {
        if (!beyond && size[i] >= cap[i]) continue;
        float add = beyond ? each : std::min(each, cap[i] - size[i]);
        size[i] += add;
        extra -= add;
      }
      if (beyond) break;
    }
  };
  for (std::size_t k : wide) {
    spread(sizes, limit, k, contributions[k].second);
    // The minimum sizes go through the same spreading with their own caps, in step with the wanted
    // sizes.
    spread(base, base_limit, k, minimums ? std::min((*minimums)[k], contributions[k].second) : contributions[k].second);
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].size = sizes[i];
    // Spreading treats the two sets separately, so this restores the rule that a base is at most
    // the wanted size, which the growth below starts from and ends at.
    base[i] = std::min(base[i], sizes[i]);
  }
  if (inner && minimums) {
    float wanted = tracks.empty() ? 0 : gap * static_cast<float>(tracks.size() - 1);
    float least = wanted;
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (!tracks[i].flex) wanted += tracks[i].size, least += base[i];
    // Flexible tracks count as 0 in this test, because they can shrink to nothing before an auto
    // track has to give way.
    if (wanted > *inner) {
      // Not all fit: every auto track gets its minimum, then an equal share of what is left,
      // each up to its items' size.
      std::vector<float> grown(tracks.size());
      for (std::size_t i = 0; i < tracks.size(); ++i) grown[i] = tracks[i].flex ? 0.0f : base[i];
      // This is negative when even the minimums do not fit. The loop is then skipped and the
      // tracks overflow at their minimum sizes.
      float free = *inner - least;
      // Each round uses up the space or fills a track, which frees its unused share for the
      // others. With 100 available, no gap, wanted sizes 80 and 60 and bases 20 and 50, 30 is
      // free: the first round gives 35 and 60, the second adds the last 5 for 40 and 60.
      while (free > 1e-4f) {
        int open = 0;
        for (std::size_t i = 0; i < tracks.size(); ++i) open += !tracks[i].flex && grown[i] < tracks[i].size;
        if (open == 0) break;
        float each = free / static_cast<float>(open);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
          if (tracks[i].flex || grown[i] >= tracks[i].size) continue;
          float add = std::min(each, tracks[i].size - grown[i]);
          grown[i] += add;
          free -= add;
        }
      }
      for (std::size_t i = 0; i < tracks.size(); ++i)
        if (!tracks[i].flex) tracks[i].size = grown[i];
    }
  }
  float gaps = tracks.empty() ? 0 : gap * static_cast<float>(tracks.size() - 1);
  float fixed = 0;
  int flex_count = 0;
  for (const Track& t : tracks) {
    if (t.flex) ++flex_count;
    else fixed += t.size;
  }
  if (flex_count > 0) {
    float fr = 0;
    if (inner) {
      // Flexible tracks share what the auto tracks and gaps leave, and get 0 rather than a
      // negative size when nothing is left. Three of them in 320 with gaps of 10 get 100 each.
      fr = std::max(0.0f, (*inner - fixed - gaps) / static_cast<float>(flex_count));
    } else {
      for (auto& [span, amount] : contributions) {
        int n = spanned_flex(span);
        if (n == 0) continue;
        // With no definite space, the neediest item sets the fr size. An item of 120 across two
        // flexible tracks with a gap of 10 leaves 110, so it asks for 55 per track.
        float rest = amount - gap * static_cast<float>(span.end - span.start - 1);
        for (int i = span.start; i < span.end; ++i)
          if (!tracks[i].flex) rest -= tracks[i].size;
        fr = std::max(fr, rest / static_cast<float>(n));
      }
    }
    for (Track& t : tracks)
      if (t.flex) t.size = fr;
  } else if (inner && (!alignment || *alignment == AlignContent::Stretch) && !tracks.empty()) {
    // Stretching happens only when there is no flexible track, since those would already have
    // taken the free space.
    float free = *inner - fixed - gaps;
    if (free > 0) {
      float each = free / static_cast<float>(tracks.size());
      for (Track& t : tracks) t.size += each;
    }
  }
  float total = gaps;
  for (const Track& t : tracks) total += t.size;
  return total;
}

// Leading offset and extra spacing between tracks for content alignment.
std::pair<float, float> track_alignment(std::optional<AlignContent> alignment, float free, std::size_t count) {
  // Tracks that overflow stay at the start edge under every alignment, so content is not pushed
  // out before it.
  if (!alignment || free <= 0 || count == 0) return {0, 0};
  float n = static_cast<float>(count);
  // With 60 free and 3 tracks, the offset and added spacing are 60 and 0 for the end values, 30
  // and 0 for center, 0 and 30 for space-between, 10 and 20 for space-around, and 15 and 15 for
  // space-evenly. Stretch adds nothing here because size_tracks deals with it.
  switch (*alignment) {
    case AlignContent::End:
    case AlignContent::FlexEnd: return {free, 0};
    case AlignContent::Center: return {free / 2, 0};
    case AlignContent::SpaceBetween: return count > 1 ? std::pair{0.0f, free / (n - 1)} : std::pair{0.0f, 0.0f};
    case AlignContent::SpaceAround: return {free / n / 2, free / n};
    case AlignContent::SpaceEvenly: return {free / (n + 1), free / (n + 1)};
    default: return {0, 0};
  }
}

}  // namespace

LayoutOutput compute_grid(LayoutTree::Impl& tree, std::uint32_t index, const LayoutInput& input) {
  const Style& style = tree.node(index).style;
  ContainerBox box = resolve_container(style, input);
  if (input.run_mode == RunMode::ComputeSize && box.size.width && box.size.height && !input.wants_baseline)
    return {{*box.size.width, *box.size.height}, std::nullopt};
  const Pair<float> inset{horizontal(box.content_inset), vertical(box.content_inset)};
  // An axis without a known size stays empty here, and that is what makes size_tracks work from
  // content.
  OptSize inner{opt_sub(box.size.width, inset.width), opt_sub(box.size.height, inset.height)};
  const int explicit_cols = style.grid_template_columns;
  const int explicit_rows = style.grid_template_rows;

  std::vector<GridItem> items;
  for (std::uint32_t child : tree.children(index)) {
    const Style& cs = tree.node(child).style;
    if (cs.display == Display::None) {
      // Hidden children get a zero layout only when results are being stored; a size query leaves
      // them untouched.
      if (input.run_mode == RunMode::PerformLayout) {
        set_layout(tree, child, 0, 0, {0, 0});
        hide_subtree(tree, child);
      }
      continue;
    }
    // These take no cell and do not affect track sizes; they are laid out at the end against the
    // finished container size.
    if (cs.position == Position::Absolute) continue;
    items.push_back({child, &cs, resolve_span(cs.grid_row, explicit_rows), resolve_span(cs.grid_column, explicit_cols), {}});
  }

  // Lines before the explicit grid become implicit tracks at the start.
  int row_shift = 0, col_shift = 0;
  for (const GridItem& it : items) {
    // The shift is the furthest distance before track 0 and never negative. An item starting at -1
    // makes it 1, and the explicit tracks then begin at index 1.
    if (it.row.definite) row_shift = std::max(row_shift, -it.row.start);
    if (it.col.definite) col_shift = std::max(col_shift, -it.col.start);
  }
  for (GridItem& it : items) {
    if (it.row.definite) it.row.start += row_shift, it.row.end += row_shift;
    if (it.col.definite) it.col.start += col_shift, it.col.end += col_shift;
  }

  // Placement.
  int col_count = explicit_cols + col_shift;
  for (const GridItem& it : items) {
    // Every span must fit in an empty row, or the auto-placement loop below would never find a
    // place.
    if (it.col.definite) col_count = std::max(col_count, it.col.end);
    else col_count = std::max(col_count, it.col.span);
  }
  Occupancy occupied(col_count);
  // Items fixed in both axes are marked first, whatever their order, and may overlap one another.
  // The later passes work around them.
  for (GridItem& it : items)
    if (it.row.definite && it.col.definite) occupied.mark(it.row.start, it.row.end, it.col.start, it.col.end);
  // One cursor per starting row keeps items locked to that row in order, without going back to
  // fill earlier holes.
  std::map<int, int> row_cursor;
  for (GridItem& it : items) {
    if (!it.row.definite || it.col.definite) continue;
    int c = row_cursor[it.row.start];
    while (!occupied.free(it.row.start, it.row.end, c, c + it.col.span)) ++c;
    it.col = {c, c + it.col.span, true, it.col.span};
    // A full row pushes its items into new implicit columns, so the column count is final only
    // after this pass.
    col_count = std::max(col_count, it.col.end);
    row_cursor[it.row.start] = it.col.end;
    occupied.mark(it.row.start, it.row.end, it.col.start, it.col.end);
  }
  // This cursor only moves forward through the rows. With 3 columns and spans of 2, 2 and 1, the
  // items land at row 0 column 0, row 1 column 0 and row 1 column 2; the hole at row 0 column 2
  // stays empty.
  int cursor_row = 0, cursor_col = 0;
  for (GridItem& it : items) {
    if (it.row.definite) continue;
    int rspan = it.row.span;
    if (it.col.definite) {
      // A fixed column to the left of the cursor can only come after it in the next row.
      if (it.col.start < cursor_col) ++cursor_row;
      cursor_col = it.col.start;
      while (!occupied.free(cursor_row, cursor_row + rspan, it.col.start, it.col.end)) ++cursor_row;
    } else {
      int cspan = it.col.span;
      for (;;) {
        while (cursor_col + cspan <= col_count && !occupied.free(cursor_row, cursor_row + rspan, cursor_col, cursor_col + cspan))
          ++cursor_col;
        if (cursor_col + cspan <= col_count) break;
        ++cursor_row;
        cursor_col = 0;
      }
      it.col = {cursor_col, cursor_col + cspan, true, cspan};
    }
    it.row = {cursor_row, cursor_row + rspan, true, rspan};
    // The cursor stays on the item just placed; marking its cells is what makes the next search
    // step past it.
    occupied.mark(it.row.start, it.row.end, it.col.start, it.col.end);
  }
  int row_count = explicit_rows + row_shift;
  for (const GridItem& it : items) row_count = std::max(row_count, it.row.end);

  // Created only now, because placement can add tracks in both axes. All begin as auto tracks, and
  // the explicit ones, moved by the shift, become flexible.
  std::vector<Track> cols(col_count), rows(row_count);
  for (int i = col_shift; i < col_shift + explicit_cols; ++i) cols[i].flex = true;
  for (int i = row_shift; i < row_shift + explicit_rows; ++i) rows[i].flex = true;
  const float col_gap = style.gap.width.resolve_or_zero(inner.width);
  const float row_gap = style.gap.height.resolve_or_zero(inner.height);
  const AlignItems align_items = style.align_items.value_or(AlignItems::Stretch);

  // Columns from the items' max-content widths.
  std::vector<std::pair<Span, float>> contributions;
  std::vector<float> max_widths;  // border box
  for (GridItem& it : items) {
    const Style& cs = *it.style;
    it.margin = resolve_rect(cs.margin, inner.width);
    // A percentage width counts as auto at this stage, since the area it refers to depends on the
    // columns being sized.
    std::optional<float> w = cs.size.width.resolve(std::nullopt);
    if (!w) {
      LayoutOutput out = layout_child(tree, it.node, RunMode::ComputeSize, {std::nullopt, cs.size.height.resolve(std::nullopt)},
                                      {std::nullopt, std::nullopt}, {AvailableSpace::max_content(), AvailableSpace::max_content()});
      w = out.size.width;
    }
    w = clamp_opt(*w, cs.min_size.width.resolve(std::nullopt), cs.max_size.width.resolve(std::nullopt));
    float pb = horizontal(resolve_rect(cs.padding, inner.width)) + horizontal(resolve_rect(cs.border, inner.width));
    contributions.push_back({it.col, std::max(*w, pb) + horizontal(it.margin)});
    // Kept in item order, because column_minimums reads it by the same index.
    max_widths.push_back(std::max(*w, pb));
  }
  // The minimum contributions, needed only when the auto columns do not all fit: an auto width
  // gives way down to the min width, to nothing for a scroll container, else to the min-content
  // width.
  auto column_minimums = [&] {
    std::vector<float> out;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const GridItem& it = items[k];
      const Style& cs = *it.style;
      float minimum = max_widths[k];
      // Only an auto or percentage width can give way; a fixed length keeps its full contribution.
      if (!cs.size.width.resolve(std::nullopt)) {
        float pb = horizontal(resolve_rect(cs.padding, inner.width)) + horizontal(resolve_rect(cs.border, inner.width));
        if (auto m = cs.min_size.width.resolve(std::nullopt)) {
          minimum = std::max(*m, pb);
        } else if (is_scroll_container(cs.overflow.width) || tree.node(it.node).child_count == 0) {
          // A node without children also comes down to its padding and border, without being
          // measured.
          minimum = pb;
        } else {
          float content = layout_child(tree, it.node, RunMode::ComputeSize, {std::nullopt, cs.size.height.resolve(std::nullopt)},
                                       {std::nullopt, std::nullopt}, {AvailableSpace::min_content(), AvailableSpace::max_content()})
                              .size.width;
          minimum = std::max(clamp_opt(content, std::nullopt, cs.max_size.width.resolve(std::nullopt)), pb);
        }
        // A min width or min-content width above the measured width must not raise the minimum
        // over the wanted size.
        minimum = std::min(minimum, max_widths[k]);
      }
      out.push_back(minimum + horizontal(it.margin));
    }
    return out;
  };
  // Under a min-content constraint flexible columns get no room at all.
  const bool min_content = !inner.width && input.available.width.kind == AvailableSpace::Kind::MinContent;
  float cols_total =
      size_tracks(cols, contributions, min_content ? std::optional<float>(0.0f) : inner.width, col_gap, style.justify_content);
  if (inner.width) {
    float wanted = col_gap * static_cast<float>(cols.empty() ? 0 : cols.size() - 1);
    for (const Track& t : cols)
      if (!t.flex) wanted += t.size;
    if (wanted > *inner.width) {
      // Measuring min-content lays out children again, so it is done only once the first run shows
      // that the auto columns overflow.
      std::vector<float> minimums = column_minimums();
      cols_total = size_tracks(cols, contributions, inner.width, col_gap, style.justify_content, &minimums);
    }
  }
  if (min_content) {
    cols_total = col_gap * static_cast<float>(cols.empty() ? 0 : cols.size() - 1);
    for (const Track& t : cols) cols_total += t.size;
  }
  float width = box.size.width.value_or(
      std::max(clamp_opt(cols_total + inset.width, box.min.width, box.max.width), box.pb_width()));
  // Later alignment uses this final width, which min and max limits can make differ from the sum
  // of the columns.
  float inner_width = width - inset.width;
  if (!inner.width && !min_content) size_tracks(cols, contributions, std::nullopt, col_gap, std::nullopt);

  auto area_extent = [](const std::vector<Track>& tracks, const Span& s, float gap) {
    float v = gap * static_cast<float>(s.end - s.start - 1);
    for (int i = s.start; i < s.end; ++i) v += tracks[i].size;
    return v;
  };

  // Rows from the items' heights at their area widths.
  contributions.clear();
  std::vector<float> row_minimums;
  for (GridItem& it : items) {
    const Style& cs = *it.style;
    float area_w = area_extent(cols, it.col, col_gap);
    OptSize area{area_w, std::nullopt};
    // The columns are final by now, so percentage widths resolve against the item's own area.
    std::optional<float> w = cs.size.width.resolve(area_w);
    OptSize min = resolve_size(cs.min_size, area), max = resolve_size(cs.max_size, area);
    // An auto margin on either side turns stretching off; the item then keeps its content width,
    // limited to the area.
    bool stretch_w = !w && !cs.margin.left.is_auto() && !cs.margin.right.is_auto();
    if (!w && stretch_w) w = area_w - horizontal(it.margin);
    if (w) w = clamp_opt(*w, min.width, max.width);
    std::optional<float> h = cs.size.height.resolve(std::nullopt);  // an aspect ratio derives in the item
    LayoutOutput out = layout_child(tree, it.node, RunMode::ComputeSize, {w, h}, area,
                                    {AvailableSpace::definite(area_w - horizontal(it.margin)), AvailableSpace::max_content()});
    it.width = w.value_or(std::min(out.size.width, area_w - horizontal(it.margin)));
    // A border box is never shorter than its padding and border.
    float pb = vertical(resolve_rect(cs.padding, inner.width)) + vertical(resolve_rect(cs.border, inner.width));
    it.height = std::max(clamp_opt(h.value_or(out.size.height), min.height, max.height), pb);
    contributions.push_back({it.row, it.height + vertical(it.margin)});
    // The minimum contribution: an auto height gives way down to the min height, or to nothing
    // for a scroll container.
    float minimum = it.height;
    // A definite height keeps its full contribution, so only items without one can let a row
    // shrink.
    if (!h) {
      if (min.height) minimum = std::max(*min.height, pb);
      else if (is_scroll_container(cs.overflow.height)) minimum = pb;
    }
    row_minimums.push_back(minimum + vertical(it.margin));
  }
  // The row minimums come from measurements already made, so they are passed at once instead of
  // after a first run as for the columns.
  float rows_total = size_tracks(rows, contributions, inner.height, row_gap, style.align_content, &row_minimums);
  float height = box.size.height.value_or(
      std::max(clamp_opt(rows_total + inset.height, box.min.height, box.max.height), box.pb_height()));
  float inner_height = height - inset.height;
  if (!inner.height) {
    rows_total = size_tracks(rows, contributions, std::nullopt, row_gap, std::nullopt);
    // A container held to a min or max height re-sizes its flexible rows into that height.
    if (std::abs(inner_height - rows_total) > 0.0f) {
      bool any_flex = false;
      for (const Track& t : rows) any_flex |= t.flex;
      // Two flexible rows with content of 50 each in a container held to 300 of inner height grow
      // to 150 each. With auto rows alone the sizes stay, and the spare height goes to
      // track_alignment.
      if (any_flex) rows_total = size_tracks(rows, contributions, inner_height, row_gap, style.align_content);
    }
  }

  Pair<float> size{width, height};
  float cols_sum = col_gap * static_cast<float>(cols.empty() ? 0 : cols.size() - 1);
  for (const Track& t : cols) cols_sum += t.size;
  float rows_sum = row_gap * static_cast<float>(rows.empty() ? 0 : rows.size() - 1);
  for (const Track& t : rows) rows_sum += t.size;
  // The sums are taken again after all resizing, so the free space matches the final tracks.
  auto [col_lead, col_between] = track_alignment(style.justify_content, inner_width - cols_sum, cols.size());
  auto [row_lead, row_between] = track_alignment(style.align_content, inner_height - rows_sum, rows.size());
  std::vector<float> col_pos(cols.size() + 1), row_pos(rows.size() + 1);
  float p = col_lead;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    col_pos[i] = p;
    p += cols[i].size + col_gap + col_between;
  }
  p = row_lead;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    row_pos[i] = p;
    p += rows[i].size + row_gap + row_between;
  }
  // The container's baseline is that of its first item in row-major order: the topmost row
  // holding items, its leftmost item.
  const GridItem* first = nullptr;
  for (const GridItem& it : items)
    if (!first || it.row.start < first->row.start || (it.row.start == first->row.start && it.col.start < first->col.start))
      first = &it;
  std::optional<float> first_baseline;
  // Places an item in its area; returns its position in the container's border box and its layout.
  auto place = [&](const GridItem& it, RunMode mode) {
    const Style& cs = *it.style;
    // Measured from track positions, so an item spanning several tracks also covers any spacing
    // that content alignment put between them.
    float area_w = col_pos[it.col.end - 1] + cols[it.col.end - 1].size - col_pos[it.col.start];
    float area_h = row_pos[it.row.end - 1] + rows[it.row.end - 1].size - row_pos[it.row.start];
    OptSize area{area_w, area_h};
    OptSize styled = resolve_size(cs.size, area);
    OptSize min = resolve_size(cs.min_size, area), max = resolve_size(cs.max_size, area);
    AlignItems align = cs.align_self.value_or(align_items);
    bool auto_v = cs.margin.top.is_auto() || cs.margin.bottom.is_auto();
    bool auto_h = cs.margin.left.is_auto() || cs.margin.right.is_auto();
    // With an auto margin the item keeps its measured width, so that there is free space left for
    // the margin to take.
    float w = styled.width.value_or(auto_h ? it.width : area_w - horizontal(it.margin));
    w = clamp_opt(w, min.width, max.width);
    std::optional<float> h = styled.height;
    // A box with an aspect ratio takes its height from its width instead of stretching, unless
    // stretch is asked for outright.
    const bool stretch_asked = cs.align_self ? *cs.align_self == AlignItems::Stretch : style.align_items == AlignItems::Stretch;
    if (!h && align == AlignItems::Stretch && !auto_v && (!cs.aspect_ratio || stretch_asked))
      h = area_h - vertical(it.margin);
    if (h) h = clamp_opt(*h, min.height, max.height);
    LayoutOutput out = layout_child(tree, it.node, mode, {w, h}, area,
                                    {AvailableSpace::definite(area_w), AvailableSpace::definite(area_h)}, {},
                                    mode == RunMode::ComputeSize);
    // Taken from the size the child reports, which can differ from the one asked for.
    float free_w = area_w - out.size.width - horizontal(it.margin);
    float free_h = area_h - out.size.height - vertical(it.margin);
    float x = it.margin.left, y = it.margin.top;
    if (cs.margin.left.is_auto() && cs.margin.right.is_auto()) x += free_w / 2;
    else if (cs.margin.left.is_auto()) x += free_w;
    // Vertical auto margins are handled before the alignment. Start, baseline and stretch leave
    // the item at its top margin.
    if (cs.margin.top.is_auto() && cs.margin.bottom.is_auto()) y += free_h / 2;
    else if (cs.margin.top.is_auto()) y += free_h;
    else if (align == AlignItems::End || align == AlignItems::FlexEnd) y += free_h;
    else if (align == AlignItems::Center) y += free_h / 2;
    Pair<float> pos{box.content_inset.left + col_pos[it.col.start] + x, box.content_inset.top + row_pos[it.row.start] + y};
    // Without a baseline of its own, the item's bottom edge serves. The relative offset is added
    // later and so does not move the container's baseline.
    if (&it == first) first_baseline = pos.height + out.first_baseline.value_or(out.size.height);
    if (mode == RunMode::PerformLayout) {
      Pair<float> rel = relative_offset(cs, area);
      set_layout(tree, it.node, pos.width + rel.width, pos.height + rel.height, out.size);
    }
  };
  if (input.run_mode == RunMode::PerformLayout) {
    for (const GridItem& it : items) place(it, RunMode::PerformLayout);
    layout_absolute_children(tree, index, size, box.border, box.gutter);
  } else if (first && input.wants_baseline) {
    // A size query needs only the one item that decides the baseline, so the others are not laid
    // out again.
    place(*first, RunMode::ComputeSize);
  }
  return {size, first_baseline};
}

}  // namespace glaze::layout
