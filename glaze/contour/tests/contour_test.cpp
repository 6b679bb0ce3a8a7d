/*
 * Tests how contours are built, validated, filled, stroked, scaled and stacked as clips. Factories
 * return a result, and refusals are compared with named sentences, which also pins down the order
 * in which checks run. Geometry is checked independently of the triangulation's layout, through
 * total triangle area and point-in-triangle tests. Bounds are written as an origin and a size, not
 * as two corners.
 */
#include "glaze/contour/contour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace glaze::contour {
namespace {
namespace contour_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<Point> square(float x, float y, float side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

Contour make(std::vector<Point> points) {
  auto contour = Contour::from_points(std::move(points));
  EXPECT_TRUE(contour.has_value()) << (contour ? "" : contour.error().message);
  return *contour;
}

// Area covered by a triangle list, assuming the triangles do not overlap.
double triangle_area(const Path& path) {
  // Works in double so that rounding in the products does not blur the tolerances, and takes the
  // absolute value so that either winding counts as positive area.
  double area = 0;
  for (std::size_t i = 0; i + 2 < path.vertices.size(); i += 3) {
    Point a = path.vertices[i].position, b = path.vertices[i + 1].position, c = path.vertices[i + 2].position;
    area += std::abs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y)) / 2;
  }
  return area;
}

// Leaves out the closing point; a caller who wants a closed list appends the first point again.
std::vector<Point> circle_points(std::size_t count, float radius) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < count; ++i) {
    double angle = 2 * M_PI * double(i) / double(count);
    points.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle))});
  }
  return points;
}

TEST(ContourFromPoints, RefusesInvalidOutlinesWithTheirSentence) {
  // All 258 points are equal and would collapse to one, so the error shows that the raw count is
  // checked before repeats are removed.
  std::vector<Point> too_many(258, Point{1, 1});
  std::vector<Point> budget_and_nan = too_many;
  budget_and_nan[3].x = kNaN;
  // The cases fix the order of checks: point count, finite values, distinct points,
  // self-intersection, then area. Three points have no non-adjacent edges, so a flat triangle gets
  // as far as the area check, while four points on one line are already refused as
  // self-intersecting.
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::string_view error;
  } cases[] = {
      {"258 points even when duplicates", too_many, kContourPointBudgetExceeded},
      {"budget reported before NaN", budget_and_nan, kContourPointBudgetExceeded},
      {"NaN", {{0, 0}, {kNaN, 0}, {1, 1}}, kNonfiniteContourPoint},
      {"NaN in a list that would collapse", {{0, 0}, {0, 0}, {0, kNaN}}, kNonfiniteContourPoint},
      {"infinity", {{0, 0}, {kInf, 0}, {1, 1}}, kNonfiniteContourPoint},
      {"one point thrice", {{0, 0}, {0, 0}, {0, 0}}, kContourRequiresThreePoints},
      {"two distinct points and the first repeated", {{0, 0}, {1, 0}, {0, 0}}, kContourRequiresThreePoints},
      {"bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, kContourSelfIntersects},
      {"vertex on a non-adjacent edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, kContourSelfIntersects},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, kDegenerateContour},
      {"zero height", {{0, 3}, {1, 3}, {5, 3}, {2, 3}}, kContourSelfIntersects},
      {"zero height triangle", {{0, 3}, {1, 3}, {5, 3}}, kDegenerateContour},
  };
  for (auto& c : cases) {
    auto result = Contour::from_points(c.points);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
}

TEST(ContourFromPoints, NormalisesRepeatsAndKeepsBounds) {
  // 257 points whose last repeats the first: 256 distinct.
  std::vector<Point> ring = circle_points(256, 100);
  // A list of 257 is still accepted, because the closing repeat is dropped and 256 points remain.
  ring.push_back(ring.front());
  auto contour = Contour::from_points(ring);
  ASSERT_TRUE(contour.has_value()) << contour.error().message;
  EXPECT_EQ(contour->points().size(), 256u);

  // Six points become four: the doubled (2, 0) and the closing (0, 0) are dropped.
  auto closed_square = make({{0, 0}, {2, 0}, {2, 0}, {2, 3}, {0, 3}, {0, 0}});
  EXPECT_EQ(closed_square.points().size(), 4u);
  EXPECT_EQ(closed_square.bounds(), (Bounds{{0, 0}, {2, 3}}));
  EXPECT_NEAR(triangle_area(closed_square.fill()), 6.0, 1e-4);
  EXPECT_EQ(closed_square.fill().bounds, (Bounds{{0, 0}, {2, 3}}));
  // Fill vertices all carry the same `st`, so it holds no position along an outline.
  for (const PathVertex& v : closed_square.fill().vertices) EXPECT_EQ(v.st, (Point{0, 1}));
  EXPECT_EQ(closed_square.fill().vertices.size() % 3, 0u);
  EXPECT_TRUE(closed_square.holes().empty());
  // A contour made from points has no segment list at all, which callers must tell apart from an
  // empty one.
  EXPECT_EQ(closed_square.segments(), nullptr);

  // Sharing: a copy points at the same arrays.
  Contour copy = closed_square;
  // Compares addresses, not contents: copying a contour does not duplicate its points.
  EXPECT_EQ(&copy.points(), &closed_square.points());
}

TEST(ContourFromControls, EnforcesSegmentAndSampleBudgets) {
  // Each bump runs from (x, 0) to (x + 1, 0), so calls with x = 0, 1, 2 and so on join end to end.
  auto cubic = [](float x) { return ContourSegment{ContourCubic{{x + 0.3f, -1}, {x + 0.6f, -1}, {x + 1, 0}}}; };
  std::vector<ContourSegment> none;
  // An empty list gets the same sentence as one that is too long, so the segment budget has a
  // lower end too.
  EXPECT_EQ(Contour::from_controls({0, 0}, none).error().message, kContourSegmentBudgetExceeded);
  std::vector<ContourSegment> lines(65, ContourLine{{1, 1}});
  EXPECT_EQ(Contour::from_controls({0, 0}, lines).error().message, kContourSegmentBudgetExceeded);

  std::vector<ContourSegment> seventeen;
  for (int i = 0; i < 16; ++i) seventeen.push_back(cubic(float(i)));
  std::vector<ContourSegment> sixteen = seventeen;
  // Replaces the last bump, so the list still has 16 cubics but now ends at the start point.
  sixteen.back() = ContourCubic{{15.3f, 5}, {3, 9}, {0, 0}};  // closes back to the start
  auto accepted = Contour::from_controls({0, 0}, sixteen);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_LE(accepted->points().size(), 256u);
  ASSERT_NE(accepted->segments(), nullptr);
  EXPECT_EQ(accepted->segments()->size(), 16u);

  seventeen.push_back(ContourLine{{0, 5}});
  seventeen.back() = ContourCubic{{16, 5}, {3, 9}, {0, 0}};
  seventeen[15] = cubic(15);
  // 17 cubics are far fewer than the 65 segments refused above, so here it is the number of
  // sampled points that runs out.
  EXPECT_EQ(Contour::from_controls({0, 0}, seventeen).error().message, kContourSampleBudgetExceeded);

  std::vector<ContourSegment> bad{ContourLine{{1, 0}}, ContourCubic{{1, kNaN}, {0, 1}, {0, 0}}};
  EXPECT_EQ(Contour::from_controls({0, 0}, bad).error().message, kNonfiniteContourControl);

  // The points (0, 0), (1, 0) and (2, 0) lie on one line and enclose no area.
  std::vector<ContourSegment> flat{ContourLine{{1, 0}}, ContourLine{{2, 0}}};
  EXPECT_EQ(Contour::from_controls({0, 0}, flat).error().message, kDegenerateContour);
}

TEST(ContourFromControls, BoundsAreThoseOfTheControls) {
  // A bump whose controls rise to y = -40 while the curve itself peaks at -30.
  std::vector<ContourSegment> segments{ContourCubic{{0, -40}, {10, -40}, {10, 0}}, ContourLine{{0, 0}}};
  auto contour = Contour::from_controls({0, 0}, segments);
  ASSERT_TRUE(contour.has_value()) << contour.error().message;
  // Bounds come from the control points, so they start at y = -40 although no point of the curve
  // goes above -30. They may be larger than the shape but not smaller.
  EXPECT_EQ(contour->bounds(), (Bounds{{0, -40}, {10, 40}}));
  float min_sample_y = 0;
  for (Point p : contour->points()) min_sample_y = std::min(min_sample_y, p.y);
  // At the middle of the cubic the two inner controls weigh 3/8 each, giving 0.75 * -40 = -30; the
  // tight tolerance needs a sample practically at that spot.
  EXPECT_NEAR(min_sample_y, -30, 1e-3);
  // The exact area under the cubic is 240; chords within 0.1 of the curve lose a little of it.
  double exact = 0;
  const auto& pts = contour->points();
  // Sums the signed area of the sampled polygon, with the modulo closing it from last point to
  // first. This tests the sampling apart from the triangulation, and the sign depends on winding,
  // hence `abs` below.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    Point p = pts[i], q = pts[(i + 1) % pts.size()];
    exact += (double(p.x) * q.y - double(q.x) * p.y) / 2;
  }
  EXPECT_NEAR(triangle_area(contour->fill()), 240.0, 2.5);
  EXPECT_NEAR(std::abs(exact), 240.0, 2.5);
}

TEST(ContourHoles, ChecksBudgetsAndBounds) {
  Contour outer = make(square(0, 0, 10));
  // Shares the outer contour's left edge at x = 0, which is allowed; `beyond` passes the right
  // edge by 0.001 and is not.
  Contour touching = make(square(0, 2, 3));
  Contour beyond = make({{8, 2}, {10.001f, 2}, {10.001f, 4}, {8, 4}});
  Contour small = make(square(5, 5, 1));

  auto with = Contour::with_holes(outer, {touching, small});
  ASSERT_TRUE(with.has_value()) << with.error().message;
  EXPECT_EQ(with->holes().size(), 2u);
  // The fill leaves the holes out: 100 - 9 - 1 = 90. The outer bounds are not changed by them.
  EXPECT_NEAR(triangle_area(with->fill()), 100.0 - 9.0 - 1.0, 1e-3);
  EXPECT_EQ(with->bounds(), outer.bounds());

  EXPECT_EQ(Contour::with_holes(outer, {beyond}).error().message, kContourHoleOutsideBounds);
  EXPECT_EQ(Contour::with_holes(outer, {small, small, small, small, small}).error().message,
            kContourHoleBudgetExceeded);
  // Holes cannot be added in a second step or nested: an outer contour that already has some is
  // refused, and so is a hole with holes of its own, each under the budget sentence.
  EXPECT_EQ(Contour::with_holes(*with, {small}).error().message, kContourHoleBudgetExceeded);
  EXPECT_EQ(Contour::with_holes(outer, {*with}).error().message, kContourHoleBudgetExceeded);
  // Four is accepted even though the holes are identical, so duplicates count towards the budget
  // and are not refused for overlapping.
  EXPECT_TRUE(Contour::with_holes(outer, {small, small, small, small}).has_value());
}

TEST(ContourAnalyticAndStroke, ValidatesTheirValues) {
  Contour square_contour = make(square(0, 0, 10));
  // Width must be positive, the fifth value must not be negative and the values must be finite.
  // The sixth may be negative, as -2 in the second case shows.
  struct Case {
    AnalyticOutline outline;
    bool ok;
  } cases[] = {
      {{0, 0, 10, 10, 0, 0, 1, 1}, true},
      {{0, 0, 10, 10, 3, -2, 1, 0}, true},
      {{0, 0, 0, 10, 0, 0}, false},
      {{0, 0, 10, 10, -1, 0}, false},
      {{0, 0, 10, 10, 1, kNaN}, false},
      {{kInf, 0, 10, 10, 1, 0}, false},
  };
  for (const auto& c : cases) {
    auto result = Contour::with_analytic_outline(square_contour, c.outline);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().message, kInvalidAnalyticOutline);
    }
  }

  for (float width : {0.0f, -0.0f, -1.0f, kNaN, kInf}) {
    auto stroke = Contour::with_stroke(square_contour, width);
    ASSERT_FALSE(stroke.has_value()) << width;
    EXPECT_EQ(stroke.error().message, kInvalidContourStrokeWidth);
  }
  // There is no minimum width beyond being above zero, so the smallest positive float passes.
  EXPECT_TRUE(Contour::with_stroke(square_contour, std::numeric_limits<float>::denorm_min()).has_value());
  auto stroke = Contour::with_stroke(square_contour, 2);
  ASSERT_TRUE(stroke.has_value());
  // A 10 by 10 square stroked 2 wide with miter corners spans 12 by 12 and covers 12² - 8²; the
  // segment quads share the four inner corner squares, so the triangles add up to 4 more.
  EXPECT_EQ(stroke->bounds, (Bounds{{-1, -1}, {12, 12}}));
  EXPECT_NEAR(triangle_area(*stroke), 144 - 64 + 4, 1e-3);
}

bool in_any_triangle(const Path& path, Point p) {
  // The sign tells on which side of the line from a to b the point c lies. A point is inside when
  // the three signs agree; accepting both signs handles either winding, and zero makes edges count
  // as inside.
  auto side = [](Point a, Point b, Point c) { return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x); };
  for (std::size_t i = 0; i + 2 < path.vertices.size(); i += 3) {
    Point a = path.vertices[i].position, b = path.vertices[i + 1].position, c = path.vertices[i + 2].position;
    double d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    if ((d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0)) return true;
  }
  return false;
}

TEST(ContourStroke, CoversTheRingWithMiterCornersAndBevelsSharpOnes) {
  // Runs with both windings, because a stroke must cover one unit on each side of the outline
  // whichever way the points go.
  for (bool reversed : {false, true}) {
    std::vector<Point> points = square(0, 0, 10);
    if (reversed) std::reverse(points.begin(), points.end());
    auto stroke = Contour::with_stroke(make(points), 2);
    ASSERT_TRUE(stroke.has_value());
    EXPECT_TRUE(in_any_triangle(*stroke, {-0.5f, 5}));
    EXPECT_TRUE(in_any_triangle(*stroke, {10.9f, 5}));
    EXPECT_TRUE(in_any_triangle(*stroke, {-0.9f, -0.9f}));  // the miter tip
    EXPECT_FALSE(in_any_triangle(*stroke, {5, 5}));
    EXPECT_FALSE(in_any_triangle(*stroke, {-1.2f, 5}));
  }
  // A spike of about 11 degrees passes the miter limit of 4 and is bevelled.
  auto spike = Contour::with_stroke(make({{0, 0}, {100, 10}, {0, 20}}), 2);
  ASSERT_TRUE(spike.has_value());
  // With half width 1, a miter would stick out about 10 units past the tip, to roughly x = 110.
  // The bevel ends near 100.1, so 100.05 is covered and 100.5 is not.
  EXPECT_LT(spike->bounds.far_x(), 102);
  EXPECT_TRUE(in_any_triangle(*spike, {100.05f, 10}));
  EXPECT_FALSE(in_any_triangle(*spike, {100.5f, 10}));
}

TEST(ContourScaled, ChecksScaleAndOverflow) {
  Contour c = make(square(1, 2, 3));
  for (float scale : {0.0f, -1.0f, kNaN, kInf}) EXPECT_EQ(Contour::scaled(c, scale).error().message, kInvalidContourScale);
  // 3e38 fits in a float but twice that does not, so the contour is valid and the failure appears
  // on scaling.
  Contour far = make({{0, 0}, {3e38f, 0}, {3e38f, 1}});
  EXPECT_EQ(Contour::scaled(far, 2).error().message, kScaledContourBoundsOverflow);

  auto analytic = Contour::with_analytic_outline(c, {1, 2, 3, 3, 1, 0.5f, 1, 1});
  // Adding holes must keep the outer contour's analytic outline, which the scaled result is
  // checked for below.
  auto holed = Contour::with_holes(*analytic, {make(square(2, 3, 1))});
  auto scaled = Contour::scaled(*holed, 2);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->bounds, (Bounds{{2, 4}, {6, 6}}));
  // The second corner is (1 + 3, 2) = (4, 2), doubled to (8, 4).
  EXPECT_EQ((*scaled->points)[1], (Point{8, 4}));
  EXPECT_EQ(scaled->analytic_present, 1u);
  // The last two analytic values, 1 and 1, are packed into bits and give 3. The fifth and sixth
  // values are lengths and double with the scale.
  EXPECT_EQ(scaled->analytic_flags, 3u);
  EXPECT_EQ(scaled->analytic[4], 2.0f);
  EXPECT_EQ(scaled->analytic[5], 1.0f);
  ASSERT_EQ(scaled->hole_list().size(), 1u);
  // Holes are scaled along with the outline: origin (2, 3) and side 1 become (4, 6) and 2.
  EXPECT_EQ(scaled->hole_list()[0].bounds, (Bounds{{4, 6}, {2, 2}}));
}

TEST(ContourClipStack, NestsEightDeepAndRestoresOnEnd) {
  auto stack = std::make_shared<ContourClipStack>();
  Contour c = make(square(0, 0, 10));
  EXPECT_EQ(push_contour_clip(stack, c, Bounds{{kNaN, 0}, {1, 1}}, 1).error().message, kNonfiniteContourClipBounds);
  EXPECT_EQ(push_contour_clip(stack, c, Bounds{{0, 0}, {1, 1}}, 0).error().message, kInvalidContourScale);
  // The two refused pushes must leave nothing behind, so there is still no current chain.
  EXPECT_EQ(stack->current(), nullptr);
  {
    std::vector<ContourClipGuard> guards;
    for (int i = 0; i < 8; ++i) {
      auto guard = push_contour_clip(stack, c, Bounds{{float(i), 0}, {20, 20}}, 2);
      ASSERT_TRUE(guard.has_value()) << i;
      // The guard is moved into the vector, and its clip has to survive the end of the local
      // variable.
      guards.push_back(std::move(*guard));
    }
    auto ninth = push_contour_clip(stack, c, Bounds{{0, 0}, {20, 20}}, 2);
    EXPECT_EQ(ninth.error().message, kContourDepthBudgetExceeded);
    auto chain = stack->current();
    ASSERT_NE(chain, nullptr);
    // The refused ninth push leaves the eight entries as they were.
    EXPECT_EQ(chain->entries.size(), 8u);
    // The clip is the intersection of all eight bounds. Their left edges run from 0 to 7, and the
    // first ends at x = 20, so 7 to 20 remains, 13 wide. The scale of 2 is not applied to them.
    EXPECT_EQ(chain->clip, (Bounds{{7, 0}, {13, 20}}));
    // Ends one clip before its guard is destroyed. The loop then removes guards from the back, in
    // reverse order of pushing, which the vector's own destruction does not promise.
    guards.back().end();
    EXPECT_EQ(stack->current()->entries.size(), 7u);
    while (!guards.empty()) guards.pop_back();
  }
  EXPECT_EQ(stack->current(), nullptr);
}

TEST(ContourBounds, ContainsIncludesBothEnds) {
  Bounds b{{1, 1}, {2, 2}};
  EXPECT_TRUE(Bounds::contains(b, {3, 3}));
  EXPECT_TRUE(Bounds::contains(b, {1, 2}));
  EXPECT_FALSE(Bounds::contains(b, {3.0001f, 2}));
  // Comparisons with NaN are false, so such a point is never contained.
  EXPECT_FALSE(Bounds::contains(b, {kNaN, 2}));
  // In x, 1 to 3 meets 2 to 7 and leaves 2 to 3; in y, 1 to 3 meets 0 to 2 and leaves 1 to 2.
  EXPECT_EQ(Bounds::intersect(b, Bounds{{2, 0}, {5, 2}}), (Bounds{{2, 1}, {1, 1}}));
}

}  // namespace contour_test
}  // namespace
}  // namespace glaze::contour
