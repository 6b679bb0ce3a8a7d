/*
 * Turns points or curve controls into checked closed outlines and keeps the clip chain made from
 * them. from_points does the validating; from_controls samples its curves, passes the samples
 * through it, then swaps in the exact curve path and the control bounds. with_holes and
 * with_analytic_outline return altered copies that share the unchanged arrays. push_contour_clip
 * scales a contour and adds it to a copy of the current chain; the guard it returns holds the
 * earlier chain and puts it back, so guards must end in the reverse order of their pushes.
 */
#include "glaze/contour/contour.h"

#include "glaze/contour/contour_refusal.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace glaze::contour {
namespace {


bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Twice the signed area of triangle a, b, p, worked in double to limit rounding. Zero puts p on
// the line through a and b; (0,0), (2,0), (0,3) give 6.
double orient(Point a, Point b, Point p) {
  return (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
}

// Tests the box alone, so it places p on the segment only once orient has given zero.
bool in_box(Point a, Point b, Point p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Zero counts as neither sign, so touching ends fall through to the box tests in edges_meet.
bool opposite(double u, double v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

bool edges_meet(Point a, Point b, Point c0, Point c1) {
  double d1 = orient(a, b, c0), d2 = orient(a, b, c1);
  double d3 = orient(c0, c1, a), d4 = orient(c0, c1, b);
  if (opposite(d1, d2) && opposite(d3, d4)) return true;
  // Touching and collinear overlap count as meeting: (0,0)-(4,0) against (2,0)-(2,3) has d1 = 0
  // with (2,0) in the box.
  return (d1 == 0 && in_box(a, b, c0)) || (d2 == 0 && in_box(a, b, c1)) || (d3 == 0 && in_box(c0, c1, a)) ||
         (d4 == 0 && in_box(c0, c1, b));
}

// Drops each point equal to the one kept before it, then a last point equal to the first.
template <typename Same>
void normalise(std::vector<Point>& points, Same same) {
  std::vector<Point> kept;
  kept.reserve(points.size());
  // Comparing with the last point kept, not the last one read, stops a run of tiny steps from
  // drifting away unnoticed.
  for (Point p : points)
    if (kept.empty() || !same(kept.back(), p)) kept.push_back(p);
  // The closing edge is implied, so a repeated first point would add an edge of no length. The
  // size test keeps a lone point from matching itself.
  if (kept.size() >= 2 && same(kept.back(), kept.front())) kept.pop_back();
  points = std::move(kept);
}

bool near(float a, float b) {
  // Relative for large values, with a floor of 1 so that the tolerance does not vanish around
  // zero: at 1000 it is about 0.00048.
  return std::abs(a - b) <= std::max({1.0f, std::abs(a), std::abs(b)}) * kContourSampleNearness;
}

halvo::Result<Path> build_fill(const Contour* outer, const std::vector<Contour>& holes) {
  PathBuilder builder;
  append_outline(builder, outer->points(), outer->segments());
  for (const Contour& hole : holes) append_outline(builder, hole.points(), hole.segments());
  return builder.build();
}

}  // namespace

Point segment_end(const ContourSegment& segment) {
  return std::visit([](const auto& s) { return s.to; }, segment);
}

void append_outline(PathBuilder& builder, const std::vector<Point>& points,
                    const std::vector<ContourSegment>* segments) {
  // points must not be empty. Curves start here too: normalise keeps the first sample, which is
  // the start given to from_controls.
  builder.move_to(points.front());
  if (segments != nullptr) {
    for (const ContourSegment& segment : *segments) {
      if (const auto* line = std::get_if<ContourLine>(&segment))
        builder.line_to(line->to);
      else {
        const auto& cubic = std::get<ContourCubic>(segment);
        builder.cubic_bezier_to(cubic.control1, cubic.control2, cubic.to);
      }
    }
  } else {
    for (std::size_t i = 1; i < points.size(); ++i) builder.line_to(points[i]);
  }
  builder.close();
}

halvo::Result<Contour> Contour::from_points(std::vector<Point> points) {
  // Allows one point more than is kept, so a full outline may repeat its first point: 257 with
  // that repeat normalise to 256.
  if (points.size() > kMaxContourInputPoints) return refuse(kContourPointBudgetExceeded);
  for (Point p : points)
    if (!finite(p)) return refuse(kNonfiniteContourPoint);
  normalise(points, [](Point a, Point b) { return a == b; });
  const std::size_t n = points.size();
  if (n < kMinContourPoints || n > kMaxContourPoints) return refuse(kContourRequiresThreePoints);

  float min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
  double doubled_area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Point p = points[i], q = points[(i + 1) % n];
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    // The shoelace sum; its sign depends on the direction of travel, hence the std::abs below.
    doubled_area += double(p.x) * q.y - double(q.x) * p.y;
    // Neighbouring edges share a point and would count as meeting, so c starts two further on.
    // Four points leave the pairs 0-2 and 1-3; a triangle leaves none.
    for (std::size_t c = i + 2; c < n; ++c) {
      if (i == 0 && c == n - 1) continue;  // they share point 0
      if (edges_meet(p, q, points[c], points[(c + 1) % n])) return refuse(kContourSelfIntersects);
    }
  }
  float width = max_x - min_x, height = max_y - min_y;
  // Negating the whole condition refuses NaN as well. The area test catches what the sizes miss:
  // (0,0), (1,1), (2,2) has width and height 2 but no area.
  if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0 && std::isfinite(doubled_area) &&
        std::abs(doubled_area) > kMinContourDoubledArea))
    return refuse(kDegenerateContour);

  PathBuilder builder;
  builder.move_to(points[0]);
  for (std::size_t i = 1; i < n; ++i) builder.line_to(points[i]);
  builder.close();
  Path fill = HALVO_TRY(builder.build());

  Contour contour;
  contour.points_ = std::make_shared<const std::vector<Point>>(std::move(points));
  contour.fill_ = std::make_shared<const Path>(std::move(fill));
  // An empty list, not null, because holes() dereferences the pointer.
  contour.holes_ = std::make_shared<const std::vector<Contour>>();
  contour.bounds_ = Bounds{{min_x, min_y}, {width, height}};
  return contour;
}

halvo::Result<Contour> Contour::from_controls(Point start, std::vector<ContourSegment> segments) {
  if (segments.empty() || segments.size() > kMaxContourSegments) return refuse(kContourSegmentBudgetExceeded);
  // start is not checked here; it stays the first sample, so from_points refuses it when it is not
  // finite.
  std::vector<Point> samples{start};
  float min_x = start.x, max_x = start.x, min_y = start.y, max_y = start.y;
  Point current = start;
  for (const ContourSegment& segment : segments) {
    std::vector<Point> controls;
    if (const auto* line = std::get_if<ContourLine>(&segment))
      controls = {line->to};
    else {
      const auto& cubic = std::get<ContourCubic>(segment);
      controls = {cubic.control1, cubic.control2, cubic.to};
    }
    // A cubic lies within the hull of its controls, so these bounds hold the curve but can exceed
    // it: from (0,0) by (0,4) and (4,4) to (4,0) the curve peaks at y = 3, the box at 4.
    for (Point p : controls) {
      if (!finite(p)) return refuse(kNonfiniteContourControl);
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    if (controls.size() == 1) {
      samples.push_back(controls[0]);
    } else {
      Point p0 = current, c1 = controls[0], c2 = controls[1], p3 = controls[2];
      for (std::size_t k = 1; k <= kCubicSamplesPerSegment; ++k) {
        // 0.0625 is 1/16 and must change together with kCubicSamplesPerSegment. At k = 16, t is 1
        // and u is 0, so the last sample is the end point.
        float t = float(k) * 0.0625f, u = 1.0f - t;
        float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
        samples.push_back(Point{a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y});
      }
    }
    current = controls.back();
    // The start and 16 cubics make 1 + 16 * 16 = 257 samples, which just fits; a 17th cubic is
    // refused.
    if (samples.size() > kMaxContourSamples) return refuse(kContourSampleBudgetExceeded);
  }
  normalise(samples, [](Point a, Point b) { return near(a.x, b.x) && near(a.y, b.y); });
  // The crossing and area checks run on the sampled polygon. Its points stay; its fill and bounds
  // are replaced below.
  Contour contour = HALVO_TRY(from_points(std::move(samples)));

  float width = max_x - min_x, height = max_y - min_y;
  // Finite controls can still be too far apart: the distance from -3e38 to 3e38 overflows a float.
  if (!std::isfinite(width) || !std::isfinite(height)) return refuse(kContourControlBoundsOverflow);

  PathBuilder builder;
  builder.move_to(start);
  for (const ContourSegment& segment : segments) {
    if (const auto* line = std::get_if<ContourLine>(&segment))
      builder.line_to(line->to);
    else {
      const auto& cubic = std::get<ContourCubic>(segment);
      builder.cubic_bezier_to(cubic.control1, cubic.control2, cubic.to);
    }
  }
  builder.close();
  Path fill = HALVO_TRY(builder.build());

  contour.bounds_ = Bounds{{min_x, min_y}, {width, height}};
  contour.fill_ = std::make_shared<const Path>(std::move(fill));
  contour.segments_ = std::make_shared<const std::vector<ContourSegment>>(std::move(segments));
  return contour;
}

halvo::Result<Contour> Contour::with_holes(const Contour& outer, std::vector<Contour> holes) {
  // A contour with holes can neither gain more nor become a hole, so nesting stops at one level,
  // which bounds the recursion in scaled and byte_size.
  if (!outer.holes().empty() || holes.size() > kMaxContourHoles) return refuse(kContourHoleBudgetExceeded);
  for (const Contour& hole : holes)
    if (!hole.holes().empty()) return refuse(kContourHoleBudgetExceeded);
  // A hole passes when cutting its box by the outer box leaves it unchanged. A hole spanning 2 to
  // 12 in an outer box of 0 to 10 is cut to 2 to 10 and refused.
  for (const Contour& hole : holes)
    if (!Bounds::eq(Bounds::intersect(outer.bounds(), hole.bounds()), hole.bounds()))
      return refuse(kContourHoleOutsideBounds);
  Path fill = HALVO_TRY(build_fill(&outer, holes));
  // Points, segments, bounds and any analytic outline carry over from outer.
  Contour result = outer;
  result.fill_ = std::make_shared<const Path>(std::move(fill));
  result.holes_ = std::make_shared<const std::vector<Contour>>(std::move(holes));
  return result;
}

halvo::Result<Contour> Contour::with_analytic_outline(Contour contour, const AnalyticOutline& outline) {
  const float values[] = {outline.x, outline.y, outline.width, outline.height, outline.corner_radius,
                          outline.second_parameter};
  for (float v : values)
    if (!std::isfinite(v)) return refuse(kInvalidAnalyticOutline);
  if (!(outline.width > 0 && outline.height > 0 && outline.corner_radius >= 0)) return refuse(kInvalidAnalyticOutline);
  // Changes the by-value copy alone. The numbers are checked for range, not compared with the
  // contour's points.
  contour.analytic_ = outline;
  return contour;
}

halvo::Result<Path> Contour::with_stroke(const Contour& contour, float width) {
  if (!(std::isfinite(width) && width > 0)) return refuse(kInvalidContourStrokeWidth);
  PathBuilder builder = PathBuilder::stroke(width);
  append_outline(builder, contour.points(), contour.segments());
  for (const Contour& hole : contour.holes()) append_outline(builder, hole.points(), hole.segments());
  return builder.build();
}

halvo::Result<ScaledContour> Contour::scaled(const Contour& contour, float scale) {
  if (!(std::isfinite(scale) && scale > 0)) return refuse(kInvalidContourScale);
  const Bounds& b = contour.bounds();
  Bounds sb{{b.origin.x * scale, b.origin.y * scale}, {b.size.width * scale, b.size.height * scale}};
  // Origin and size can both be finite while the far edge overflows, so that is tested too.
  float far_x = sb.origin.x + sb.size.width, far_y = sb.origin.y + sb.size.height;
  for (float v : {sb.origin.x, sb.origin.y, sb.size.width, sb.size.height, far_x, far_y})
    if (!std::isfinite(v)) return refuse(kScaledContourBoundsOverflow);

  auto times = [scale](Point p) { return Point{p.x * scale, p.y * scale}; };
  std::vector<Point> points;
  points.reserve(contour.points().size());
  for (Point p : contour.points()) {
    Point s = times(p);
    if (!finite(s)) return refuse(kScaledContourOverflow);
    points.push_back(s);
  }
  ScaledContour result;
  result.points = std::make_shared<const std::vector<Point>>(std::move(points));
  result.bounds = sb;
  if (const auto* segments = contour.segments()) {
    std::vector<ContourSegment> scaled;
    scaled.reserve(segments->size());
    for (const ContourSegment& segment : *segments) {
      if (const auto* line = std::get_if<ContourLine>(&segment))
        scaled.push_back(ContourLine{times(line->to)});
      else {
        const auto& cubic = std::get<ContourCubic>(segment);
        scaled.push_back(ContourCubic{times(cubic.control1), times(cubic.control2), times(cubic.to)});
      }
    }
    result.segments = std::make_shared<const std::vector<ContourSegment>>(std::move(scaled));
  }
  std::vector<ScaledContour> holes;
  // A hole that overflows fails the whole call.
  for (const Contour& hole : contour.holes()) holes.push_back(HALVO_TRY(scaled(hole, scale)));
  result.holes = std::make_shared<const std::vector<ScaledContour>>(std::move(holes));
  if (const auto& outline = contour.analytic_outline()) {
    result.analytic_present = 1;
    const float values[] = {outline->x, outline->y, outline->width, outline->height, outline->corner_radius,
                            outline->second_parameter};
    // The second parameter is scaled like the lengths, whatever its meaning.
    for (int i = 0; i < 6; ++i) result.analytic[i] = values[i] * scale;
    result.analytic_flags = std::uint32_t(outline->first_flag) + 2u * std::uint32_t(outline->second_flag);
  }
  return result;
}

std::size_t Contour::byte_size() const {
  // Samples and segments both count: a contour of 17 points and one segment is 17 * 8 + 28 = 164.
  std::size_t bytes = points().size() * 8;
  if (segments_) bytes += segments_->size() * 28;
  for (const Contour& hole : holes()) bytes += hole.byte_size();
  return bytes;
}

const std::vector<ScaledContour>& ScaledContour::hole_list() const {
  // Lets callers loop over a default-built value, whose holes pointer is null.
  static const std::vector<ScaledContour> none;
  return holes ? *holes : none;
}

bool operator==(const ScaledContour& a, const ScaledContour& b) {
  if (&a == &b) return true;
  if (a.analytic_present != b.analytic_present) return false;
  if (a.analytic_present &&
      (a.analytic_flags != b.analytic_flags || !std::equal(std::begin(a.analytic), std::end(a.analytic), b.analytic)))
    return false;
  if (!Bounds::eq(a.bounds, b.bounds)) return false;
  // Shared arrays compare by pointer first, which spares the walk for copies of the same contour.
  if (a.points != b.points && !(a.points && b.points && *a.points == *b.points)) return false;
  if (bool(a.segments) != bool(b.segments)) return false;
  if (a.segments && a.segments != b.segments && *a.segments != *b.segments) return false;
  // A null list and an empty one are equal here, unlike null and present segments above.
  return a.holes == b.holes || a.hole_list() == b.hole_list();
}

ContourClipChainRef ContourClipStack::current() const {
  // The returned reference keeps the chain alive after unlocking, and the chain is const, so
  // readers need no lock to walk it.
  std::lock_guard lock(mutex_);
  return current_;
}

ContourClipChainRef ContourClipStack::exchange(ContourClipChainRef chain) {
  std::lock_guard lock(mutex_);
  std::swap(current_, chain);
  return chain;
}

void ContourClipGuard::end() {
  // An ended or moved-from guard has no stack, so ending it again does nothing.
  if (!stack_) return;
  ContourClipChainRef dropped = stack_->exchange(std::move(previous_));
  stack_.reset();
  // `dropped` is released here, outside the slot's mutex.
}

halvo::Result<ContourClipGuard> push_contour_clip(const std::shared_ptr<ContourClipStack>& stack,
                                                  const Contour& contour, const Bounds& clip_rectangle,
                                                  float scale) {
  for (float v : {clip_rectangle.origin.x, clip_rectangle.origin.y, clip_rectangle.size.width,
                  clip_rectangle.size.height})
    if (!std::isfinite(v)) return refuse(kNonfiniteContourClipBounds);
  // Scaled before locking, so the mutex is not held for that work and a refusal leaves the chain
  // as it was.
  ScaledContour scaled = HALVO_TRY(Contour::scaled(contour, scale));
  // Held from reading current_ to replacing it; calling current() and then exchange() would let
  // another push slip in between and be lost.
  std::unique_lock lock(stack->mutex_);
  auto node = std::make_shared<ContourClipChain>();
  if (stack->current_) {
    // Eight entries are the limit: with 8 present, 8 > 7 refuses the ninth.
    if (stack->current_->entries.size() > kMaxContourClipDepth - 1) return refuse(kContourDepthBudgetExceeded);
    // Others may hold the old chain, so it is copied rather than extended. The copied entries
    // share their point arrays.
    node->entries = stack->current_->entries;
    // scale is applied to the contour alone; the rectangle must already be in the units of the
    // chain's clip.
    node->clip = Bounds::intersect(clip_rectangle, stack->current_->clip);
  } else {
    node->clip = clip_rectangle;
  }
  node->entries.push_back(std::move(scaled));
  ContourClipChainRef previous = std::move(stack->current_);
  stack->current_ = std::move(node);
  // Ending a guard takes this same non-recursive mutex, so the lock is released before one exists.
  lock.unlock();
  return ContourClipGuard(stack, std::move(previous));
}

}  // namespace glaze::contour
