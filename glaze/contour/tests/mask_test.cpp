/*
 * Checks rasterised contour masks pixel by pixel against coverage worked out in other ways. Plain
 * requests are compared with an integrated rounded rectangle and with small cases whose values can
 * be done by hand, and the budgets are tried at and just past their limits. Shadow requests take
 * their last entry as the shadow outline; they are checked for refusals and work counts, then
 * against a separate blur in doubles that starts from the same request rasterised without its
 * shadow.
 */
#include "glaze/contour/mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "glaze/contour/coverage_fill.h"
#include "glaze/contour/tests/contour_fixtures.h"

namespace glaze::contour {
namespace {
namespace mask_test {

using namespace glaze::contour::testing;

// Coordinates are relative to the mask's origin, not the device, and are not range checked.
std::uint8_t at(const ContourMask& mask, std::uint32_t x, std::uint32_t y) { return (*mask.coverage)[y * mask.width + x]; }

// The exact share of pixel (px, py) covered by a rounded rectangle with true circular corners,
// integrated over 512 sub-columns.
double rounded_rectangle_coverage(double left, double top, double w, double h, double r, int px, int py) {
  constexpr int kColumns = 512;
  double right = left + w, bottom = top + h, area = 0;
  for (int i = 0; i < kColumns; ++i) {
    double x = px + (i + 0.5) / kColumns;
    if (x <= left || x >= right) continue;
    double lo = top, hi = bottom;
    // How far the column lies inside a corner's zone, or 0 between the corners. With r = 16, the
    // column at the left edge has corner = 16 and dy = 0, so its span starts a full radius below
    // the top.
    double corner = x < left + r ? left + r - x : (x > right - r ? x - (right - r) : 0);
    if (corner > 0) {
      double dy = std::sqrt(std::max(0.0, r * r - corner * corner));
      lo = top + r - dy;
      hi = bottom - r + dy;
    }
    // Only the part of the column's span within pixel row py counts; the max drops columns that
    // miss it.
    area += std::max(0.0, std::min(hi, py + 1.0) - std::max(lo, double(py)));
  }
  return area / kColumns;
}

TEST(ContourRasterize, RoundedRectangleAtScaleTwoMatchesExactCoverage) {
  const float scale = 2;
  Contour contour = rounded_rectangle(1.3f, 2.7f, 40, 25, 8);
  auto mask = rasterize_contour(request_of({scaled(contour, scale)}));
  ASSERT_TRUE(mask.has_value()) << mask.error().message;
  // Scaling by 2 puts the left edge at 2.6 and the top at 5.4; the origin rounds both down.
  EXPECT_EQ(mask->origin_x, 2);
  EXPECT_EQ(mask->origin_y, 5);
  EXPECT_EQ(mask->width, 81u);  // ceil(2.6 + 80) - 2
  EXPECT_EQ(mask->height, 51u);
  double error_sum = 0, worst = 0;
  int edge_pixels = 0;
  for (std::uint32_t y = 0; y < mask->height; ++y)
    for (std::uint32_t x = 0; x < mask->width; ++x) {
      // The reference takes device units, so the sizes are doubled and the origin (2, 5) is added
      // back.
      double exact = rounded_rectangle_coverage(2.6, 5.4, 80, 50, 16, int(x) + 2, int(y) + 5);
      double ours = at(*mask, x, y) / 255.0;
      // Where both sides say wholly in or wholly out they must agree exactly; anything else is an
      // edge pixel and goes into the error figures.
      if ((exact <= 0 || exact >= 1) && (ours <= 0 || ours >= 1)) {
        EXPECT_EQ(std::round(exact), ours) << x << "," << y;
        continue;
      }
      ++edge_pixels;
      error_sum += std::abs(exact - ours);
      worst = std::max(worst, std::abs(exact - ours));
    }
  // Makes sure enough edge pixels were met for the mean and worst error to mean something.
  ASSERT_GT(edge_pixels, 200);
  EXPECT_LT(error_sum / edge_pixels, 1.0 / 255.0) << "worst " << worst * 255;
  EXPECT_LT(worst, 3.0 / 255.0);
}

TEST(ContourRasterize, HolesComeOutUncoveredWhateverTheirOrientation) {
  Contour outer = rectangle(0, 0, 10, 10);
  // One hole runs the usual way and one is reversed; both must cut through the outline.
  std::vector<Point> reversed = rectangle_points(6, 1, 2, 2);
  std::reverse(reversed.begin(), reversed.end());
  auto holed = Contour::with_holes(outer, {rectangle(1, 1, 2.5f, 2), polygon(reversed)});
  ASSERT_TRUE(holed.has_value());
  auto mask = rasterize_contour(request_of({scaled(*holed)}));
  ASSERT_TRUE(mask.has_value()) << mask.error().message;
  EXPECT_EQ(at(*mask, 1, 1), 0);
  // The first hole ends at x = 3.5, so pixel 3 keeps 0.5 * 255 = 127.5, rounded up to 128.
  EXPECT_EQ(at(*mask, 3, 2), 128);  // half of the pixel lies in the hole
  EXPECT_EQ(at(*mask, 6, 1), 0);
  EXPECT_EQ(at(*mask, 5, 5), 255);
}

TEST(ContourRasterize, AppliesItsBudgetsAndEdgeRules) {
  auto huge_side = rasterize_contour(request_of({scaled(rectangle(0, 0, 4097, 2))}));
  EXPECT_EQ(huge_side.error().message, kRasterDimensionBudgetExceeded);
  // Both sides are within 4096, but 2049 * 2049 is 4,198,401 pixels, over the limit of 4,194,304.
  // The next case, 4096 by 1024, meets that limit exactly and passes.
  auto huge_area = rasterize_contour(request_of({scaled(rectangle(0, 0, 2049, 2049))}));
  EXPECT_EQ(huge_area.error().message, kRasterPixelBudgetExceeded);
  auto largest = rasterize_contour(request_of({scaled(rectangle(0, 0, 4096, 1024))}));
  EXPECT_TRUE(largest.has_value());

  // A request with no entries still gives a real mask, one uncovered pixel, rather than an error
  // or a size of 0.
  auto empty = rasterize_contour(request_of({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->width, 1u);
  EXPECT_EQ(empty->height, 1u);
  EXPECT_EQ(at(*empty, 0, 0), 0);

  auto half = rasterize_contour(request_of({scaled(rectangle(0.5f, 0.5f, 2, 2))}));
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->origin_x, 0);
  EXPECT_EQ(half->width, 3u);
  // The square runs from 0.5 to 2.5: the corner pixel is a quarter covered, 63.75 rounded to 64,
  // and the side pixel half covered, giving 128.
  EXPECT_EQ(at(*half, 0, 0), 64);
  EXPECT_EQ(at(*half, 1, 1), 255);
  EXPECT_EQ(at(*half, 2, 1), 128);

  // The mask spans both rectangles, hence the width of 14, but a pixel must lie in every entry to
  // be covered, so two that do not meet leave it blank.
  auto apart = rasterize_contour(request_of({scaled(rectangle(0, 0, 4, 4)), scaled(rectangle(10, 0, 4, 4))}));
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(apart->width, 14u);
  EXPECT_TRUE(std::all_of(apart->coverage->begin(), apart->coverage->end(), [](auto b) { return b == 0; }));

  // The rectangles cover 0 to 4 and 2 to 6, so only columns 2 and 3 are in both.
  auto overlap = rasterize_contour(request_of({scaled(rectangle(0, 0, 4, 4)), scaled(rectangle(2, 0, 4, 4))}));
  ASSERT_TRUE(overlap.has_value());
  EXPECT_EQ(at(*overlap, 1, 1), 0);
  EXPECT_EQ(at(*overlap, 2, 1), 255);
  EXPECT_EQ(at(*overlap, 3, 1), 255);
  EXPECT_EQ(at(*overlap, 4, 1), 0);

  // Already set before the call, so the job must notice it and give up.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(rasterize_contour(request_of({scaled(rectangle(0, 0, 4, 4))}), &cancel).error().message,
            kPreparationSuperseded);
}

TEST(ContourRasterize, ShadowChecksRunInOrder) {
  ScaledContour small = scaled(rectangle(0, 0, 20, 20));
  EXPECT_EQ(rasterize_contour(shadow_request_of({}, 0, 0, 2)).error().message, kMissingShadowOutline);
  // Sigma is half the blur: 66 gives 33 and is refused, while the last check in this test accepts
  // 64, which gives 32.
  EXPECT_EQ(rasterize_contour(shadow_request_of({small}, 0, 0, 66)).error().message, kInvalidGaussianSigma);
  EXPECT_EQ(rasterize_contour(shadow_request_of({small}, 0, 0, -1)).error().message, kInvalidGaussianSigma);
  EXPECT_EQ(rasterize_contour(shadow_request_of({small}, 0, 0, std::numeric_limits<float>::quiet_NaN())).error().message,
            kInvalidGaussianSigma);
  EXPECT_EQ(rasterize_contour(shadow_request_of({small}, 1e30f, 0, 2)).error().message, kShadowDimensionsOverflow);
  // 2048 by 2048 fits the pixel limit exactly, so the refusal comes from the separate limit on
  // shadow work.
  ScaledContour big = scaled(rectangle(0, 0, 2048, 2048));
  EXPECT_EQ(rasterize_contour(shadow_request_of({big}, 0, 0, 0)).error().message, kShadowWorkBudgetExceeded);
  EXPECT_TRUE(rasterize_contour(shadow_request_of({small}, 0, 0, 64)).has_value());
}

TEST(ContourRasterize, HardShadowWithoutOffsetClearsWhatTheOutlineCovers) {
  ScaledContour clip = scaled(rectangle(0, 0, 20, 20));
  ScaledContour outline = scaled(rectangle(5, 5, 10, 10));
  auto plain = rasterize_contour(request_of({clip, clip}));
  auto shadowed = rasterize_contour(shadow_request_of({clip, clip, outline}, 0, 0, 0));
  ASSERT_TRUE(plain.has_value() && shadowed.has_value());
  // Each side of the 20 pixel mask gains a one-pixel border, which makes 22.
  EXPECT_EQ(shadowed->work, 2u * 22u * 22u);  // nothing but the pass set-up: every window is uniform
  // The shadow outline's entry clips the mask to the outline; where the outline fully covers,
  // no outside share reaches: an undisplaced hard inner shadow leaves nothing to darken.
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(at(*shadowed, x, y), 0) << x << "," << y;
}

// The inner shadow in double precision, straight from its definition: blur the outside share
// of the shadow outline's coverage with a plain separable Gaussian and scale the mask by it.
std::vector<double> reference_shadow(const ContourMaskRequest& request, const ContourMask& unshadowed) {
  const auto& outline = request.entry_list().back();
  double sigma = request.shadow_blur / 2.0;
  // The kernel is cut off at three sigma: blur 6 gives sigma 3 and r = 9. Sigma divides below, so
  // the blur must be above 0.
  int r = int(std::ceil(3 * sigma));
  int o = int(std::ceil(std::max(std::abs(request.shadow_offset_x), std::abs(request.shadow_offset_y))));
  // Room for the kernel and the displacement: with r = 9 and an offset of -2.25, o is 3 and the
  // halo 12. The extra 2 in the sizes is a one-pixel frame for the bilinear reads at ix + 1 and iy
  // + 1.
  int halo = r + o;
  int sw = int(unshadowed.width) + 2 * halo + 2, sh = int(unshadowed.height) + 2 * halo + 2;
  std::vector<std::uint8_t> coverage(std::size_t(sw) * sh);
  CoveragePath path;
  const auto& points = *outline.points;
  path.move_to(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
  path.close();
  // Moves the outline so that pixel (0, 0) of the mask lands at (halo + 1, halo + 1) of the larger
  // buffer.
  path.translate(-(unshadowed.origin_x - halo - 1), -(unshadowed.origin_y - halo - 1));
  fill_coverage(path, sw, sh, coverage.data());
  std::vector<double> kernel(2 * r + 1);
  double sum = 0;
  for (int k = -r; k <= r; ++k) sum += kernel[k + r] = std::exp(-0.5 * (k / sigma) * (k / sigma));
  for (double& w : kernel) w /= sum;
  // The outside share: 1 where the outline does not reach, and also 1 beyond the buffer, as
  // nothing is covered there.
  auto u = [&](int x, int y) { return (x < 0 || y < 0 || x >= sw || y >= sh) ? 1.0 : 1.0 - coverage[y * sw + x] / 255.0; };
  std::vector<double> horizontal(std::size_t(sw) * sh), blurred(std::size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      double acc = 0;
      for (int k = -r; k <= r; ++k) acc += kernel[k + r] * u(x + k, y);
      horizontal[y * sw + x] = acc;
    }
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      double acc = 0;
      // Rows beyond the buffer count as 1, which is what blurring a wholly uncovered row gives,
      // since the kernel sums to 1.
      for (int k = -r; k <= r; ++k) acc += kernel[k + r] * ((y + k < 0 || y + k >= sh) ? 1.0 : horizontal[(y + k) * sw + x]);
      blurred[y * sw + x] = acc;
    }
  std::vector<double> result(std::size_t(unshadowed.width) * unshadowed.height);
  for (std::uint32_t y = 0; y < unshadowed.height; ++y)
    for (std::uint32_t x = 0; x < unshadowed.width; ++x) {
      // The offset is subtracted because a shadow moved right by dx shows at x what the blurred
      // image holds at x - dx.
      double sx = x + halo + 1 - request.shadow_offset_x, sy = y + halo + 1 - request.shadow_offset_y;
      int ix = int(std::floor(sx)), iy = int(std::floor(sy));
      double fx = sx - ix, fy = sy - iy;
      auto b = [&](int xx, int yy) { return blurred[yy * sw + xx]; };
      double v = (b(ix, iy) * (1 - fx) + b(ix + 1, iy) * fx) * (1 - fy) + (b(ix, iy + 1) * (1 - fx) + b(ix + 1, iy + 1) * fx) * fy;
      // The factor is 0 to 1 and the mask 0 to 255, so the result is in mask levels and compares
      // directly with coverage bytes.
      result[y * unshadowed.width + x] = std::clamp(v, 0.0, 1.0) * at(unshadowed, x, y);
    }
  return result;
}

TEST(ContourRasterize, InnerShadowMatchesDoublePrecisionReference) {
  ScaledContour clip = scaled(rectangle(0, 0, 60, 40), 1.5f);
  ScaledContour outline = scaled(polygon({{4, 4}, {50, 6}, {56, 34}, {10, 30}}), 1.5f);
  // A fractional offset that needs blending between pixels, no offset at all, and a wide blur with
  // whole-pixel offsets.
  for (auto [dx, dy, blur] : {std::tuple{1.5f, -2.25f, 6.0f}, std::tuple{0.0f, 0.0f, 3.0f}, std::tuple{-4.0f, 3.0f, 20.0f}}) {
    ContourMaskRequest request = shadow_request_of({clip, outline}, dx, dy, blur);
    auto shadowed = rasterize_contour(request);
    // The same two entries without the shadow, so the reference starts from the mask before it is
    // darkened.
    auto plain = rasterize_contour(request_of({clip, outline}));
    ASSERT_TRUE(shadowed.has_value()) << shadowed.error().message;
    ASSERT_TRUE(plain.has_value());
    // More than the set-up cost alone, which shows that pixels were really blurred and not all
    // skipped as uniform.
    EXPECT_GT(shadowed->work, 2ull * shadowed->width * shadowed->height);
    std::vector<double> expected = reference_shadow(request, *plain);
    double worst = 0;
    int darkened = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      worst = std::max(worst, std::abs(expected[i] - (*shadowed->coverage)[i]));
      // Counts pixels that keep a visible value, so two blank masks cannot pass as a match.
      darkened += expected[i] > 8;
    }
    EXPECT_LE(worst, 2.0) << "blur " << blur;
    EXPECT_GT(darkened, 100);
  }
}

}  // namespace mask_test
}  // namespace
}  // namespace glaze::contour
