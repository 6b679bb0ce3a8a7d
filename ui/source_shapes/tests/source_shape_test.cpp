// Source shapes in both families and the view cache of built outlines.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/state/shell_geometry.h"
#include "ui/source_shapes/source_contour_cache.h"
#include "ui/source_shapes/source_shape.h"

namespace halvo::shapes {
namespace {

using glaze::contour::AnalyticOutline;

// The box spans x 10 to 210 and y 20 to 120; its shorter side is 100, so the largest usable corner
// radius is 50. The expected numbers below follow from these.
const Rect kBox{{10, 20}, {200, 100}};

// A build that succeeds gives "built", so a refusal case that is wrongly accepted shows up as a
// text mismatch.
std::string error_of(const Result<glaze::contour::Contour>& r) { return r ? std::string("built") : r.error().message; }

TEST(SourceShapes, RefusalsKeepTheirSentences) {
  // NaN compares false with every number, so a plain "less than zero" test would let it through;
  // it needs a row of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    SourceShape shape;
    Rect bounds;
    bool squared;
    const char* message;
  };
  // The two -1 sheet insets differ only in the family and get different sentences. The inset of 60
  // is itself a valid number, but taken from both sides it needs 120 px of a 100 px height, so it
  // is refused for its bounds.
  const Case cases[] = {
      {"negative rounded radius", RoundedTray{-1}, kBox, false, "invalid rounded tray radius"},
      {"NaN rounded radius", RoundedTray{nan}, kBox, false, "invalid rounded tray radius"},
      {"negative continuous radius", ContinuousTray{-3}, kBox, false, "invalid source continuous radius"},
      {"infinite continuous radius", ContinuousTray{inf}, kBox, false, "invalid source continuous radius"},
      {"empty bounds", RoundedTray{4}, Rect{{0, 0}, {0, 10}}, false, "invalid source contour bounds"},
      {"crown without depth", Crown{kBox, 0, 8, {true, true, true, true}}, kBox, false, "invalid source crown"},
      {"negative reveal", Seat{{std::pair{-1.0, 0.0}}, 26, 8}, kBox, false, "invalid source seat reveal"},
      {"sheet inset, squared", StackedSheet{8, 2, -1}, kBox, true, "invalid source stacked sheet inset"},
      {"sheet inset, rounded", StackedSheet{8, 2, -1}, kBox, false, "invalid source stacked sheet"},
      {"sheet inset past the middle", StackedSheet{8, 0, 60}, kBox, false, "invalid source contour bounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(SourceShape::build(c.shape, c.bounds, c.squared)), c.message) << c.what;
}

TEST(SourceShapes, RectanglesAndRoundedTraysCarryTheirDescriptors) {
  // Negative zero equals zero, so it must not be refused as a negative radius; it yields the plain
  // four-point rectangle.
  const auto plain = SourceShape::build(RoundedTray{-0.0}, kBox, false);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->points().size(), 4u);
  EXPECT_EQ(plain->analytic_outline(), (AnalyticOutline{10, 20, 200, 100, 0, 0, 0, 0}));

  // A radius past half the shorter side is limited to it.
  const auto pill = SourceShape::build(RoundedTray{80}, kBox, false);
  // Half of the 100 px side is 50, so the requested 80 is stored as 50. Eight segments are
  // expected although 100 - 2 × 50 leaves the vertical sides no straight length.
  ASSERT_TRUE(pill) << pill.error().message;
  EXPECT_EQ(pill->analytic_outline()->corner_radius, 50);
  EXPECT_EQ(pill->segments()->size(), 8u);

  const auto continuous = SourceShape::build(ContinuousTray{26}, kBox, false);
  ASSERT_TRUE(continuous) << continuous.error().message;
  EXPECT_EQ(continuous->segments()->size(), 16u);
  EXPECT_EQ(continuous->analytic_outline(), (AnalyticOutline{10, 20, 200, 100, 26, 0, 1, 1}));
  // Without a radius the continuous form collapses to the same four points as a plain rectangle,
  // not to sixteen segments of no length.
  EXPECT_EQ(SourceShape::build(ContinuousTray{0}, kBox, false)->points().size(), 4u);

  // The squared family draws every variant as a tray of at most 2 px radius.
  for (SourceShape s : {SourceShape(ContinuousTray{26}), SourceShape(Crown{kBox, 26, 12, {true, true, true, true}}),
                        SourceShape(Seat{{}, 26, 12}), SourceShape(StackedSheet{12, 4, 0})}) {
    // The requested radii are 26 and 12, yet each result has to report 2.
    const auto built = SourceShape::build(s, kBox, true);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->analytic_outline()->corner_radius, 2);
    EXPECT_EQ(built->analytic_outline()->first_flag, 0);
  }
}

TEST(SourceShapes, AShortContinuousTrayCompressesBothSides) {
  // A 26 px radius cannot fit a 20 px side; half the side, 10, is what remains for each corner.
  const Rect square{{0, 0}, {20, 20}};
  const auto built = continuous_tray(square, 26);
  ASSERT_TRUE(built) << built.error().message;
  // rr = 10, s = 1: the corner reaches 10 px along each edge; the edge handles sit at 9.6 and 8.2.
  const auto& first = std::get<glaze::contour::ContourCubic>((*built->segments())[1]);
  EXPECT_FLOAT_EQ(first.control1.y, 9.6f);
  EXPECT_FLOAT_EQ(first.control2.y, 8.2f);
  const auto& third = std::get<glaze::contour::ContourCubic>((*built->segments())[3]);
  // The third segment mirrors the first with x and y exchanged: its handles run away from the
  // corner, so 8.2 comes before 9.6. It ends at 10, the middle of the side, which leaves no
  // straight part.
  EXPECT_FLOAT_EQ(third.control1.x, 8.2f);
  EXPECT_FLOAT_EQ(third.control2.x, 9.6f);
  EXPECT_FLOAT_EQ(third.to.x, 10);
}

TEST(SourceShapes, SeatsCrownsSheetsAndHalos) {
  // A crown touching its frame's top-left corner follows the frame there and nowhere else.
  const Rect frame{{0, 0}, {400, 300}};
  // Panel and frame share the origin, but the panel ends at 200 and 150 inside a 400 by 300 frame,
  // so only one of its corners meets a frame corner.
  const Rect panel{{0, 0}, {200, 150}};
  const auto crown = SourceShape::build(Crown{frame, 26, 10, {true, true, true, true}}, panel, false);
  ASSERT_TRUE(crown) << crown.error().message;
  // Corners of different radii cannot be told by one descriptor with a single radius, so the crown
  // carries points only.
  EXPECT_FALSE(crown->analytic_outline());
  // A seat with a zero reveal at its first corner and none at the other three is the same figure,
  // so both paths must give identical points.
  const auto seat = SourceShape::build(Seat{{std::pair{0.0, 0.0}, std::nullopt, std::nullopt, std::nullopt}, 26, 10},
                                       panel, false);
  ASSERT_TRUE(seat);
  EXPECT_EQ(crown->points(), seat->points());
  // The top-left corner starts 26 × 1.5287 px down the left edge, the others 10 × 1.5287.
  const auto& points = crown->points();
  const auto on_left_edge = std::count_if(points.begin(), points.end(), [](auto p) { return p.x == 0 && p.y > 30; });
  EXPECT_GT(on_left_edge, 0);

  const auto sheet = SourceShape::build(StackedSheet{12, 4, 1}, kBox, false);
  ASSERT_TRUE(sheet) << sheet.error().message;
  // The sheet grows by 4 on each side: 10 - 4 = 6, 20 - 4 = 16, 200 + 8 = 208, 100 + 8 = 108. The
  // radius becomes 12 + 4 = 16 and the offset 4 + 1 = 5.
  EXPECT_EQ(sheet->analytic_outline(), (AnalyticOutline{6, 16, 208, 108, 16, 5, 1, 0}));
  // Every point lies within the grown sheet and at least the offset inside its edges' corners.
  for (const auto& p : sheet->points()) {
    // The grown sheet runs from 6 to 6 + 208 = 214, so with the offset of 5 the points stay
    // between 11 and 209; the 1e-3 allows for rounding.
    EXPECT_GE(p.x, 6 + 5 - 1e-3);
    EXPECT_LE(p.x, 214 - 5 + 1e-3);
  }

  const auto ring = SourceShape::build(Halo{Rect{{30, 40}, {50, 30}}, 12, 8, 2}, kBox, false);
  ASSERT_TRUE(ring) << ring.error().message;
  EXPECT_EQ(ring->holes().size(), 1u);
  // A cutout of zero width is not an error: the halo is built whole, without a hole.
  const auto no_hole = SourceShape::build(Halo{Rect{{30, 40}, {0, 30}}, 12, 8, 2}, kBox, false);
  ASSERT_TRUE(no_hole);
  EXPECT_TRUE(no_hole->holes().empty());
  EXPECT_EQ(no_hole->bounds().origin.x, 6);
}

TEST(SourceContourCacheTest, KeepsTheRecentlyUsedWithinItsBudget) {
  // The family is shared state that the cache reads for itself, since get_or_build takes no
  // family; it is set first so that an earlier test cannot change the keys.
  shape::set_current_family(ShapeFamily::rounded);
  SourceContourCache cache;
  const auto first = cache.get_or_build(kBox, RoundedTray{1});
  ASSERT_TRUE(first);
  // Equal addresses prove that the stored outline was handed out again and not an equal copy built
  // anew.
  EXPECT_EQ(cache.get_or_build(kBox, RoundedTray{1})->get(), first->get());
  // With radius 1 this makes 64 entries. Radii above 50 all draw as 50, yet each still counts, so
  // the key holds the requested shape and not the resulting outline.
  for (int i = 2; i <= 64; ++i) ASSERT_TRUE(cache.get_or_build(kBox, RoundedTray{static_cast<double>(i)}));
  EXPECT_EQ(cache.size(), 64u);
  // Touching the oldest makes it the newest: the 65th outline evicts radius 2 instead.
  EXPECT_EQ(cache.get_or_build(kBox, RoundedTray{1})->get(), first->get());
  ASSERT_TRUE(cache.get_or_build(kBox, RoundedTray{65}));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(cache.get_or_build(kBox, RoundedTray{1})->get(), first->get());

  // A family change is a new key; a failed build leaves the cache as it was.
  shape::set_current_family(ShapeFamily::squared);
  EXPECT_NE(cache.get_or_build(kBox, RoundedTray{1})->get(), first->get());
  shape::set_current_family(ShapeFamily::rounded);
  // Taken after the squared outline went in, so the comparison below measures the refused build
  // alone.
  const std::uint64_t bytes = cache.total_bytes();
  EXPECT_FALSE(cache.get_or_build(kBox, RoundedTray{-1}));
  EXPECT_EQ(cache.total_bytes(), bytes);
  EXPECT_EQ(cache.size(), 64u);
}

}  // namespace
}  // namespace halvo::shapes
