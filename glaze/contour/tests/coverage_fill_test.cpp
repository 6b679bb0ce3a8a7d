/*
 * Checks the polygon filler against areas computed independently. Random stars with holes are
 * filled into a byte mask, and each pixel is compared with the outline's area less the hole's,
 * both found by clipping the polygon to that pixel in doubles. A second test sends edges past the
 * left and right sides of the mask and expects full rows.
 */
#include "glaze/contour/coverage_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace glaze::contour {
namespace {
namespace coverage_fill_test {

// Area of a polygon clipped to the pixel square, by Sutherland-Hodgman in double precision.
double clipped_area(const std::vector<Point>& polygon, int px, int py) {
  std::vector<std::pair<double, double>> poly;
  for (Point p : polygon) poly.emplace_back(p.x, p.y);
  // One pass for one side of the pixel: keeps the points inside and adds a crossing where an edge
  // changes sides. An emptied polygon skips the loop, so the modulo by its size is never reached.
  auto clip = [&](auto inside, auto intersect) {
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      auto a = poly[i], b = poly[(i + 1) % poly.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(intersect(a, b));
    }
    poly = std::move(out);
  };
  auto at_x = [](double x) {
    // The divisor cannot be 0, because this runs only for edges whose ends lie on different sides
    // of x.
    return [x](auto a, auto b) { return std::pair{x, a.second + (x - a.first) * (b.second - a.second) / (b.first - a.first)}; };
  };
  auto at_y = [](double y) {
    return [y](auto a, auto b) { return std::pair{a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second), y}; };
  };
  clip([&](auto p) { return p.first >= px; }, at_x(px));
  clip([&](auto p) { return p.first <= px + 1; }, at_x(px + 1));
  clip([&](auto p) { return p.second >= py; }, at_y(py));
  clip([&](auto p) { return p.second <= py + 1; }, at_y(py + 1));
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    auto a = poly[i], b = poly[(i + 1) % poly.size()];
    area += a.first * b.second - b.first * a.second;
  }
  // The absolute value drops the orientation, so reversed holes measure the same. Where a concave
  // outline is cut into pieces, the joins along the pixel's side add no net area.
  return std::abs(area) / 2;
}

std::vector<Point> random_star(std::mt19937& rng, float cx, float cy, float max_radius, int count) {
  // The lower bound keeps the hole inside: the outline's points stay at least 7.05 from the centre
  // and the hole's at most 6, so subtracting the two areas is exact.
  std::uniform_real_distribution<float> radius(0.3f * max_radius, max_radius);
  std::vector<Point> points;
  for (int i = 0; i < count; ++i) {
    // Angles rise in equal steps around the centre, so the outline cannot cross itself.
    double angle = 2 * M_PI * i / count;
    float r = radius(rng);
    points.push_back({float(cx + r * std::cos(angle)), float(cy + r * std::sin(angle))});
  }
  return points;
}

TEST(ContourFillCoverage, MatchesExactAreaForOutlinesWithHoles) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(0, 1);
  constexpr std::uint32_t kSize = 48;
  for (int round = 0; round < 12; ++round) {
    float cx = 24 + jitter(rng), cy = 24 + jitter(rng);
    // The outline touches and crosses nothing but may reach the mask's right and bottom edges.
    std::vector<Point> outer = random_star(rng, cx, cy, 23.5f, 7 + round * 3);
    std::vector<Point> hole = random_star(rng, cx, cy, 6, 5 + round);
    // Odd rounds turn the hole round; the expected mask is the same for both directions.
    if (round % 2) std::reverse(hole.begin(), hole.end());
    CoveragePath path;
    for (const auto* ring : {&outer, &hole}) {
      path.move_to((*ring)[0]);
      for (std::size_t i = 1; i < ring->size(); ++i) path.line_to((*ring)[i]);
      path.close();
    }
    std::vector<std::uint8_t> mask(kSize * kSize);
    fill_coverage(path, kSize, kSize, mask.data());
    int worst = 0;
    for (int y = 0; y < int(kSize); ++y)
      for (int x = 0; x < int(kSize); ++x) {
        double exact = clipped_area(outer, x, y) - clipped_area(hole, x, y);
        // One level of 255 is allowed for rounding.
        worst = std::max(worst, std::abs(int(std::lround(exact * 255)) - int(mask[y * kSize + x])));
      }
    EXPECT_LE(worst, 1) << "round " << round;
  }
}

TEST(ContourFillCoverage, ClampsEdgesOutsideTheMask) {
  CoveragePath path;
  // The rectangle runs from x = -5 to 12 over a mask 8 wide: the part left of the mask must still
  // count towards column 0, and the part beyond the right side must write nothing.
  path.move_to({-5, 1});
  path.line_to({12, 1});
  path.line_to({12, 3});
  path.line_to({-5, 3});
  path.close();
  std::vector<std::uint8_t> mask(8 * 4);
  fill_coverage(path, 8, 4, mask.data());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(mask[y * 8 + x], (y == 1 || y == 2) ? 255 : 0) << x << "," << y;
}

}  // namespace coverage_fill_test
}  // namespace
}  // namespace glaze::contour
