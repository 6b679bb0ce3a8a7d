/*
 * Collects outlines as straight edges and fills them into a byte mask, 16 rows at a time.
 * `CoveragePath` flattens curves and closes outlines; `fill_coverage` sorts the edges by their top
 * and lets each strip add the areas of those that reach into it. A running sum over a row's cells
 * then gives the coverage that `to_byte` folds into a byte. The strip buffer is reused, so each
 * row must leave its cells at zero and its spans empty for the next strip.
 */
#include "glaze/contour/coverage_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "glaze/contour/path_builder.h"

namespace glaze::contour {
namespace {

constexpr std::uint32_t kStripRows = 16;

// Rows have two cells more than pixels because an edge clamped to x = width still writes cells
// width and width + 1.
struct Strip {
  std::uint32_t width;
  std::uint32_t first_row;
  std::uint32_t rows;
  std::vector<float> cells;  // (width + 2) per row
  // Per row, the cell ranges that edges wrote to; between them the running sum is constant.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> spans;

  float* row(std::uint32_t r) { return cells.data() + std::size_t(r) * (width + 2); }
  void touch(std::uint32_t r, std::uint32_t lo, std::uint32_t hi) { spans[r].emplace_back(lo, hi); }
};

// Adds the area one edge sweeps in one row: from (xa, row top part) to (xb, ...), with the
// signed height d.
void add_row_span(Strip& strip, std::uint32_t r, float xa, float xb, float d) {
  const float limit = float(strip.width);
  // An edge left of the mask is moved to x = 0, where its height still counts for the whole row.
  // One to the right lands in cells past the last pixel.
  xa = std::clamp(xa, 0.0f, limit);
  xb = std::clamp(xb, 0.0f, limit);
  float* a = strip.row(r);
  float x0 = std::min(xa, xb), x1 = std::max(xa, xb);
  float x0_floor = std::floor(x0);
  auto x0i = static_cast<std::uint32_t>(x0_floor);
  float x1_ceil = std::ceil(x1);
  auto x1i = static_cast<std::uint32_t>(x1_ceil);
  // The edge stays within one pixel column. From x 2.25 to 2.75 with d = 1, mid is 0.5: cells 2
  // and 3 get 0.5 each, so the sum is 0.5 at pixel 2 and 1 from pixel 3 on.
  if (x1i <= x0i + 1) {
    float mid = 0.5f * (xa + xb) - x0_floor;
    a[x0i] += d - d * mid;
    a[x0i + 1] += d * mid;
    strip.touch(r, x0i, x0i + 1);
    return;
  }
  // The edge crosses several columns, and s is its height per pixel of x. From 0.5 to 3.5 with d =
  // 1, s is 1/3 and cells 0 to 4 get 1/24, 7/24, 8/24, 7/24 and 1/24. The shares add up to d, so
  // pixels further right see the full height.
  float s = 1.0f / (x1 - x0);
  float x0f = x0 - x0_floor;
  float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
  float x1f = x1 - x1_ceil + 1.0f;
  float am = 0.5f * s * x1f * x1f;
  a[x0i] += d * a0;
  if (x1i == x0i + 2) {
    a[x0i + 1] += d * (1.0f - a0 - am);
  } else {
    float a1 = s * (1.5f - x0f);
    a[x0i + 1] += d * (a1 - a0);
    for (std::uint32_t xi = x0i + 2; xi < x1i - 1; ++xi) a[xi] += d * s;
    float a2 = a1 + float(x1i - x0i - 3) * s;
    a[x1i - 1] += d * (1.0f - a2 - am);
  }
  a[x1i] += d * am;
  strip.touch(r, x0i, x1i);
}

// Edges are turned to run downwards and `dir` keeps the original direction, so opposite sides of
// an outline cancel in the running sum. Horizontal edges sweep no area.
void add_edge(Strip& strip, const CoverageEdge& edge) {
  Point p0 = edge.from, p1 = edge.to;
  if (p0.y == p1.y) return;
  float dir = 1.0f;
  if (p0.y > p1.y) {
    std::swap(p0, p1);
    dir = -1.0f;
  }
  const float strip_top = float(strip.first_row), strip_bottom = float(strip.first_row + strip.rows);
  float top = std::max(p0.y, strip_top), bottom = std::min(p1.y, strip_bottom);
  // Written as a negation so that a NaN height is dropped too.
  if (!(top < bottom)) return;
  const double dxdy = (double(p1.x) - p0.x) / (double(p1.y) - p0.y);
  // Each x is worked out from the edge's own start, in double, so rounding does not build up from
  // row to row or strip to strip.
  auto x_at = [&](float y) { return static_cast<float>(p0.x + (double(y) - p0.y) * dxdy); };
  auto first = static_cast<std::uint32_t>(std::floor(top));
  auto last = static_cast<std::uint32_t>(std::ceil(bottom));
  float x = x_at(top);
  for (std::uint32_t y = first; y < last; ++y) {
    float ya = std::max(float(y), top), yb = std::min(float(y + 1), bottom);
    if (!(ya < yb)) continue;
    float x_next = yb == bottom ? x_at(bottom) : x_at(yb);
    add_row_span(strip, y - strip.first_row, x, x_next, (yb - ya) * dir);
    x = x_next;
  }
}

// Folds the winding with period 2, whatever its sign: 0.5 gives 128, 1 gives 255, 1.25 folds to
// 0.75 and gives 191, and 2 gives 0.
std::uint8_t to_byte(float accumulated) {
  float v = std::abs(accumulated);
  if (v > 1.0f) {
    v = std::fmod(v, 2.0f);
    if (v > 1.0f) v = 2.0f - v;
  }
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

void CoveragePath::move_to(Point p) {
  close();
  start_ = current_ = p;
  open_ = true;
}

void CoveragePath::line_to(Point p) {
  if (!open_) {
    move_to(p);
    return;
  }
  if (!(p == current_)) edges_.push_back({current_, p});
  current_ = p;
}

void CoveragePath::cubic_to(Point c1, Point c2, Point to, float tolerance) {
  if (!open_) move_to(current_);
  std::vector<Point> points;
  flatten_cubic(current_, c1, c2, to, tolerance, points);
  for (Point p : points) line_to(p);
}

// Does nothing when no outline is open. The pen returns to the start point, from which a following
// `cubic_to` would begin.
void CoveragePath::close() {
  if (!open_) return;
  if (!(current_ == start_)) edges_.push_back({current_, start_});
  current_ = start_;
  open_ = false;
}

void CoveragePath::translate(float dx, float dy) {
  // Only stored edges are moved, so an outline left open would go on from a point that was not
  // shifted.
  close();
  for (CoverageEdge& e : edges_) {
    e.from = {e.from.x + dx, e.from.y + dy};
    e.to = {e.to.x + dx, e.to.y + dy};
  }
}

// Check this before filling: the filler casts coordinates to unsigned integers, which is undefined
// for NaN.
bool CoveragePath::finite() const {
  for (const CoverageEdge& e : edges_)
    if (!std::isfinite(e.from.x) || !std::isfinite(e.from.y) || !std::isfinite(e.to.x) || !std::isfinite(e.to.y))
      return false;
  return true;
}

// Reads only the stored edges, so the last outline must be closed first or its closing edge is
// missing.
void fill_coverage(const CoveragePath& path, std::uint32_t width, std::uint32_t height, std::uint8_t* mask) {
  if (width == 0 || height == 0 || path.edges().empty()) return;
  float min_y = std::numeric_limits<float>::max(), max_y = std::numeric_limits<float>::lowest();
  for (const CoverageEdge& e : path.edges()) {
    min_y = std::min({min_y, e.from.y, e.to.y});
    max_y = std::max({max_y, e.from.y, e.to.y});
  }
  // Clamped before the cast, so an outline wholly above or below the mask gives an empty row
  // range.
  auto first_row = static_cast<std::uint32_t>(std::clamp(std::floor(min_y), 0.0f, float(height)));
  auto end_row = static_cast<std::uint32_t>(std::clamp(std::ceil(max_y), 0.0f, float(height)));

  Strip strip;
  strip.width = width;
  strip.cells.assign(std::size_t(width + 2) * kStripRows, 0.0f);
  strip.spans.resize(kStripRows);

  // Edges by their top, so that each strip visits only the edges that reach into it.
  std::vector<const CoverageEdge*> by_top;
  by_top.reserve(path.edges().size());
  for (const CoverageEdge& e : path.edges())
    if (e.from.y != e.to.y) by_top.push_back(&e);
  auto top = [](const CoverageEdge* e) { return std::min(e->from.y, e->to.y); };
  auto bottom = [](const CoverageEdge* e) { return std::max(e->from.y, e->to.y); };
  std::sort(by_top.begin(), by_top.end(), [&](auto* a, auto* b) { return top(a) < top(b); });
  std::vector<const CoverageEdge*> active;
  std::size_t next = 0;

  for (std::uint32_t y = first_row; y < end_row; y += kStripRows) {
    strip.first_row = y;
    strip.rows = std::min(kStripRows, height - y);
    const float strip_top = float(y), strip_bottom = float(y + strip.rows);
    while (next < by_top.size() && top(by_top[next]) < strip_bottom) active.push_back(by_top[next++]);
    // Edges join `active` once, in order of their top, and leave when they end at or above the
    // strip.
    std::erase_if(active, [&](auto* e) { return bottom(e) <= strip_top; });
    for (const CoverageEdge* e : active) add_edge(strip, *e);
    for (std::uint32_t r = 0; r < strip.rows; ++r) {
      auto& spans = strip.spans[r];
      if (spans.empty()) continue;
      std::sort(spans.begin(), spans.end());
      float* cells = strip.row(r);
      std::uint8_t* out = mask + std::size_t(y + r) * width;
      float accumulated = 0;
      std::uint32_t x = spans.front().first;
      for (std::size_t i = 0; i < spans.size();) {
        // Merge the spans that overlap or touch this one.
        std::uint32_t lo = std::max(x, spans[i].first), hi = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= hi + 1; ++i) hi = std::max(hi, spans[i].second);
        if (lo > x && x < width) {
          std::uint8_t between = to_byte(accumulated);
          // Zero coverage is not written, which is why the mask has to arrive zeroed.
          if (between != 0) std::memset(out + x, between, std::min(lo, width) - x);
        }
        std::uint32_t stop = std::min(hi, width - 1);
        for (x = lo; x <= stop; ++x) {
          accumulated += cells[x];
          out[x] = to_byte(accumulated);
        }
        // Clears the cells past the right border as well; what stayed here would be added to a row
        // of the next strip.
        std::memset(cells + lo, 0, sizeof(float) * (hi - lo + 1));
        x = hi + 1;
      }
      // Right of the last span the sum no longer changes. A rounding residue below about 0.0019
      // becomes byte 0 and is not written.
      if (x < width) {
        std::uint8_t rest = to_byte(accumulated);
        if (rest != 0) std::memset(out + x, rest, width - x);
      }
      spans.clear();
    }
  }
}

}  // namespace glaze::contour
