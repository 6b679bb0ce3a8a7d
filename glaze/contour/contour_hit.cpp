/*
 * Decides whether a point is inside a contour by counting the outline edges that cross the
 * horizontal ray from the point towards larger x; an odd count means inside. Straight and cubic
 * edges add to one shared Walk, and an edge found to pass through the point sets a flag that ends
 * the walk and overrides the count. Holes go through the same test recursively.
 */
#include "glaze/contour/contour_hit.h"

#include <algorithm>
#include <cmath>

namespace glaze::contour {
namespace {

constexpr int kCrossingBisectionSteps = 48;
constexpr double kOnCurveRelativeTolerance = 3.552713678800501e-15;  // 2^-48

struct Walk {
  double x, y;
  int crossings = 0;
  bool on_outline = false;
};

void line_edge(Walk& w, double x0, double y0, double x1, double y1) {
  if ((w.y - y0) * (x1 - x0) - (w.x - x0) * (y1 - y0) == 0 && std::min(x0, x1) <= w.x && w.x <= std::max(x0, x1) &&
      std::min(y0, y1) <= w.y && w.y <= std::max(y0, y1)) {
    w.on_outline = true;
    return;
  }
  // The half-open test counts a vertex between two edges once: at y = 5, an edge from y 0 to 5 is
  // skipped and the next, from 5 to 10, can count. It also rejects horizontal edges before the
  // division by y1 - y0.
  if ((y0 > w.y) != (y1 > w.y) && x0 + (w.y - y0) * (x1 - x0) / (y1 - y0) > w.x) ++w.crossings;
}

struct Cubic {
  double x[4], y[4];
  double at_x(double t) const { return bernstein(x, t); }
  double at_y(double t) const { return bernstein(y, t); }
  static double bernstein(const double (&v)[4], double t) {
    double u = 1 - t;
    return u * u * u * v[0] + 3 * u * u * t * v[1] + 3 * u * t * t * v[2] + t * t * t * v[3];
  }
};

// Splits the curve where dy/dt = a t^2 + b t + k is zero. Between neighbouring splits y runs one
// way, so a piece crosses the ray's line at most once and its two ends tell whether it does.
void cubic_edge(Walk& w, const Cubic& c) {
  const double a = 3 * (-c.y[0] + 3 * c.y[1] - 3 * c.y[2] + c.y[3]);
  const double b = 6 * (c.y[0] - 2 * c.y[1] + c.y[2]);
  const double k = 3 * (c.y[1] - c.y[0]);
  double splits[4] = {0, 1, 0, 0};
  int count = 2;
  auto add_root = [&](double t) {
    if (t > 0 && t < 1) splits[count++] = t;
  };
  if (a == 0) {
    if (b != 0) add_root(-k / b);
  } else {
    double discriminant = b * b - 4 * a * k;
    if (discriminant >= 0) {
      double root = std::sqrt(discriminant);
      add_root((-b + root) / (2 * a));
      add_root((-b - root) / (2 * a));
    }
  }
  // Insertion sort of at most four values, then equal neighbours removed.
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && splits[j - 1] > splits[j]; --j) std::swap(splits[j - 1], splits[j]);
  count = int(std::unique(splits, splits + count) - splits);

  for (int i = 0; i + 1 < count; ++i) {
    double t0 = splits[i], t1 = splits[i + 1];
    bool above0 = c.at_y(t0) > w.y;
    if (above0 == (c.at_y(t1) > w.y)) continue;
    // t0 stays on the side of `above0` and t1 on the other; 48 halvings shrink the bracket to at
    // most 2^-48 in t.
    for (int step = 0; step < kCrossingBisectionSteps; ++step) {
      double mid = 0.5 * (t0 + t1);
      if ((c.at_y(mid) > w.y) == above0)
        t0 = mid;
      else
        t1 = mid;
    }
    double x = c.at_x(0.5 * (t0 + t1));
    if (std::abs(x - w.x) <= std::max({std::abs(x), std::abs(w.x), 1.0}) * kOnCurveRelativeTolerance) {
      w.on_outline = true;
      return;
    }
    if (x > w.x) ++w.crossings;
  }
}

void walk_outline(Walk& w, const ScaledContour& contour) {
  const auto& points = *contour.points;
  if (!contour.segments) {
    for (std::size_t i = 0; i < points.size() && !w.on_outline; ++i) {
      Point p = points[i], q = points[(i + 1) % points.size()];
      line_edge(w, p.x, p.y, q.x, q.y);
    }
    return;
  }
  Point current = points.front();
  for (const ContourSegment& segment : *contour.segments) {
    if (w.on_outline) return;
    if (const auto* line = std::get_if<ContourLine>(&segment)) {
      line_edge(w, current.x, current.y, line->to.x, line->to.y);
    } else {
      const auto& s = std::get<ContourCubic>(segment);
      cubic_edge(w, Cubic{{current.x, s.control1.x, s.control2.x, s.to.x}, {current.y, s.control1.y, s.control2.y, s.to.y}});
    }
    current = segment_end(segment);
  }
  // Closes the path to its start. If it already ends there, the edge has no length and adds no
  // crossing.
  if (!w.on_outline) line_edge(w, current.x, current.y, points.front().x, points.front().y);
}

}  // namespace

bool contour_hit_test(const ScaledContour& contour, float x, float y) {
  if (!contour.points || contour.points->empty() || !Bounds::contains(contour.bounds, Point{x, y})) return false;
  Walk w{x, y};
  walk_outline(w, contour);
  if (w.on_outline) {
    // The recursive test also accepts a hole's own outline, so a point on a border shared with a
    // hole is outside.
    for (const ScaledContour& hole : contour.hole_list())
      if (contour_hit_test(hole, x, y)) return false;
    return true;
  }
  // Three crossings give inside, two outside; a hole containing the point then flips the answer.
  bool inside = (w.crossings & 1) != 0;
  for (const ScaledContour& hole : contour.hole_list())
    if (contour_hit_test(hole, x, y)) inside = !inside;
  return inside;
}

}  // namespace glaze::contour
