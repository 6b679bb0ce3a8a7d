/*
 * Checks which points count as inside a scaled contour, for straight outlines, outlines with holes
 * and curved ones. Points on the outer outline are hits, while points on a hole's edge are misses.
 * Holes work by parity, so overlapping ones cancel out. Points are given in scaled coordinates,
 * which matters where the scale is not 1.
 */
#include "glaze/contour/contour_hit.h"

#include <gtest/gtest.h>

#include "glaze/contour/tests/contour_fixtures.h"

namespace glaze::contour {
namespace {
namespace contour_hit_cases {

using namespace glaze::contour::testing;

TEST(ContourHitTest, AnswersForPolygonsAndHoles) {
  ScaledContour triangle = scaled(polygon({{0, 0}, {10, 0}, {0, 10}}));
  Contour square = rectangle(0, 0, 10, 10);
  ScaledContour holed = scaled(*Contour::with_holes(square, {rectangle(2, 2, 2, 2)}));
  // The holes span 5 to 8 and 6 to 9, so (7, 7) is in both and (5.5, 5.5) in the first alone.
  ScaledContour overlapping = scaled(*Contour::with_holes(square, {rectangle(5, 5, 3, 3), rectangle(6, 6, 3, 3)}));
  struct Case {
    const char* name;
    const ScaledContour& contour;
    Point point;
    bool hit;
  } cases[] = {
      {"inside", triangle, {2, 2}, true},
      {"vertex", triangle, {10, 0}, true},
      {"on the slanted edge", triangle, {5, 5}, true},
      {"on the horizontal edge", triangle, {4, 0}, true},
      {"in bounds, outside the outline", triangle, {8, 8}, false},
      {"right edge of the bounds tested further", triangle, {10, 0.5f}, false},
      {"just outside the bounds", triangle, {-0.001f, 1}, false},
      {"inside a hole", holed, {3, 3}, false},
      {"on a hole's edge", holed, {2, 3}, false},
      {"beside the hole", holed, {5, 3}, true},
      {"inside two holes flips twice", overlapping, {7, 7}, true},
      {"inside one of two holes", overlapping, {5.5f, 5.5f}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(contour_hit_test(c.contour, c.point.x, c.point.y), c.hit) << c.name;

  ScaledContour on_outline_in_hole = scaled(*Contour::with_holes(square, {rectangle(0, 4, 2, 2)}));
  // (0, 5) is on the square's outline and on the hole's edge at once; the hole wins.
  EXPECT_FALSE(contour_hit_test(on_outline_in_hole, 0, 5));
}

TEST(ContourHitTest, FollowsCurveSegments) {
  // Scale 2 gives a side of 40 and corner radius 16, centred on (16, 16). (1, 1) is about 21 away
  // and outside, (6, 6) about 14 and inside.
  ScaledContour round = scaled(rounded_rectangle(0, 0, 20, 20, 8), 2);
  EXPECT_TRUE(contour_hit_test(round, 20, 20));
  EXPECT_TRUE(contour_hit_test(round, 1, 20));
  EXPECT_FALSE(contour_hit_test(round, 1, 1));  // cut away by the corner curve
  EXPECT_TRUE(contour_hit_test(round, 6, 6));   // inside the corner curve
  EXPECT_TRUE(contour_hit_test(round, 16, 0));  // on the top line
  // A bulge whose y-derivative has no root in (0, 1) is tested in one go.
  std::vector<ContourSegment> segments{ContourCubic{{10, 2}, {10, 8}, {0, 10}}, ContourLine{{-1, 5}}};
  // The list ends at (-1, 5), so the edge back to (0, 0) is implied.
  ScaledContour bulge = scaled(*Contour::from_controls({0, 0}, segments));
  EXPECT_TRUE(contour_hit_test(bulge, 5, 5));
  EXPECT_FALSE(contour_hit_test(bulge, 8, 1));
}

}  // namespace contour_hit_cases
}  // namespace
}  // namespace glaze::contour
