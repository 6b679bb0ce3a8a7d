/*
 * Flattens a line's glyphs into parallel arrays of byte index and x, then derives grapheme edges
 * from them. While the indices never decrease, one binary search per boundary is enough. Once a
 * glyph steps back, the arrays can't be searched, so offsets are answered by the layout itself and
 * graphemes by a slower pass over the glyphs' painted spans. Both ways report x relative to the
 * stretch and give up on the whole line at the first unusable number.
 */
#include "ui/input/glyph_positions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo::input {

// Keeps a pointer to `layout`, which must outlive this object and stay unchanged, since the copied
// arrays aren't refreshed.
LinePositions::LinePositions(const glaze::LineLayout& layout) : layout_(&layout) {
  std::size_t count = 0;
  for (const auto& run : layout.runs) count += run.glyphs.size();
  indices_.reserve(count);
  xs_.reserve(count);
  for (const auto& run : layout.runs)
    for (const auto& glyph : run.glyphs) {
      if (!indices_.empty() && glyph.index < indices_.back()) in_text_order_ = false;
      indices_.push_back(glyph.index);
      xs_.push_back(glyph.position.x);
    }
}

float LinePositions::x_for_index(std::size_t index) const {
  if (!in_text_order_) return layout_->x_for_index(index);
  const auto at = std::lower_bound(indices_.begin(), indices_.end(), index);
  // With glyphs at indices 0, 1, 3 and x 0, 8, 20, index 2 gives 20 and index 4 gives the line's
  // width.
  return at == indices_.end() ? layout_->width : xs_[static_cast<std::size_t>(at - indices_.begin())];
}

namespace {

bool finite_and_ordered(float x0, float x1) { return std::isfinite(x0) && std::isfinite(x1) && x0 <= x1; }

// Glyphs reordered by bidi: each glyph spans from its x to the next glyph's in visual order.
std::optional<GraphemeGeometry> reordered_geometry(const glaze::LineLayout& layout,
                                                   const std::vector<std::size_t>& boundaries) {
  struct Glyph {
    std::size_t index;
    float left, right;
  };
  std::vector<Glyph> visual;
  for (const auto& run : layout.runs)
    for (const auto& glyph : run.glyphs) visual.push_back({glyph.index, glyph.position.x, layout.width});
  for (std::size_t i = 0; i + 1 < visual.size(); ++i) visual[i].right = visual[i + 1].left;
  // Needs a non-empty list, which `grapheme_geometry` checks before calling.
  const std::size_t from = boundaries.front(), to = boundaries.back();
  std::vector<Glyph> stretch;
  for (const Glyph& g : visual)
    if (g.index >= from && g.index < to) stretch.push_back(g);
  GraphemeGeometry out;
  // Judged by the two outermost glyphs only; a stretch with a single glyph stays left to right.
  if (stretch.size() > 1 && stretch.front().index > stretch.back().index)
    out.direction = semantic::TextDirection::RightToLeft;
  float origin = std::numeric_limits<float>::max();
  for (const Glyph& g : stretch) origin = std::min(origin, std::min(g.left, g.right));
  if (stretch.empty()) origin = 0;
  std::vector<Glyph> by_index = stretch;
  std::stable_sort(by_index.begin(), by_index.end(), [](const Glyph& a, const Glyph& b) { return a.index < b.index; });
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::size_t s = boundaries[i], e = boundaries[i + 1];
    auto it = std::lower_bound(by_index.begin(), by_index.end(), s,
                               [](const Glyph& g, std::size_t offset) { return g.index < offset; });
    // These extremes leave `left > right` when no glyph starts inside the grapheme, which is the
    // test below.
    float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
    for (; it != by_index.end() && it->index < e; ++it) {
      left = std::min({left, it->left, it->right});
      right = std::max({right, it->left, it->right});
    }
    if (left > right) {
      // A grapheme drawn by an earlier glyph (a ligature): no width of its own, at that glyph.
      auto before = std::lower_bound(by_index.begin(), by_index.end(), s,
                                     [](const Glyph& g, std::size_t offset) { return g.index < offset; });
      left = right = before == by_index.begin() ? origin : (before - 1)->left;
    }
    if (!finite_and_ordered(left, right)) return std::nullopt;
    out.positions.push_back(left - origin);
    out.widths.push_back(right - left);
  }
  return out;
}

}  // namespace

// `positions` must be built from this same `layout`. N boundaries describe N - 1 graphemes, so a
// single boundary gives empty lists.
std::optional<GraphemeGeometry> grapheme_geometry(const glaze::LineLayout& layout, const LinePositions& positions,
                                                  const std::vector<std::size_t>& boundaries) {
  if (boundaries.empty()) return GraphemeGeometry{};
  if (!positions.in_text_order()) return reordered_geometry(layout, boundaries);
  GraphemeGeometry out;
  out.positions.reserve(boundaries.size());
  out.widths.reserve(boundaries.size());
  const float origin = positions.x_for_index(boundaries.front());
  float x0 = origin;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const float x1 = positions.x_for_index(boundaries[i + 1]);
    // Two finite values can differ by more than a float holds, so the difference is tested too.
    if (!finite_and_ordered(x0, x1) || !std::isfinite(x0 - origin)) return std::nullopt;
    out.positions.push_back(x0 - origin);
    out.widths.push_back(x1 - x0);
    x0 = x1;
  }
  return out;
}

}  // namespace halvo::input
