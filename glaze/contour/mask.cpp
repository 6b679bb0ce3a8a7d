/*
 * Turns a chain of contours into one 8-bit coverage mask by filling each entry, with its holes,
 * over a common pixel grid and multiplying the results, so a pixel keeps coverage only where the
 * entries overlap. For a shadow, the last entry is filled again into a larger grid, blurred,
 * sampled at the shifted position and multiplied in as well. Pixel budgets are checked before the
 * buffers they govern are allocated, and a failure returns a refusal instead of a partial mask.
 * The cancel flag is polled between entries and between shadow rows, and is also handed to the
 * blur.
 */
#include "glaze/contour/mask.h"

#include "glaze/contour/contour_refusal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "glaze/contour/contour_gaussian.h"
#include "glaze/contour/coverage_fill.h"

namespace glaze::contour {
namespace {


// Converting an out-of-range double to an integer is undefined, so NaN, zero and negatives become
// 0 and huge values become the maximum, which the halo overflow checks in rasterize_contour then
// catch.
std::uint64_t saturating_count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // As a double this literal rounds to 2^64, so anything below it fits the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

void append_raster_outline(CoveragePath& path, const ScaledContour& contour) {
  const auto& points = *contour.points;
  path.move_to(points.front());
  // With segments present, points supplies just the starting point; without them it is the whole
  // polygon.
  if (contour.segments) {
    for (const ContourSegment& segment : *contour.segments) {
      if (const auto* line = std::get_if<ContourLine>(&segment))
        path.line_to(line->to);
      else {
        const auto& cubic = std::get<ContourCubic>(segment);
        path.cubic_to(cubic.control1, cubic.control2, cubic.to, kMaskFlatteningTolerance);
      }
    }
  } else {
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
  }
  path.close();
}

// Fills one entry, with its holes, translated by (dx, dy) into a zeroed width by height mask.
halvo::Status fill_entry(const ScaledContour& entry, float dx, float dy, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* mask) {
  // append_raster_outline calls front() on the points, so a null or empty list has to be turned
  // away first, here and for each hole.
  if (!entry.points || entry.points->empty()) return refuse(kRasterPathUnavailable);
  CoveragePath path;
  append_raster_outline(path, entry);
  for (const ScaledContour& hole : entry.hole_list()) {
    if (!hole.points || hole.points->empty()) return refuse(kRasterPathUnavailable);
    append_raster_outline(path, hole);
  }
  path.translate(dx, dy);
  if (!path.finite()) return refuse(kRasterPathUnavailable);
  fill_coverage(path, width, height, mask);
  return {};
}

// Returns zeroed elements, which fill_entry relies on, and reports exhausted memory as false so
// that the caller can refuse with its own message.
template <typename T>
bool try_allocate(std::vector<T>& buffer, std::size_t count) {
  try {
    buffer.assign(count, T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

const std::vector<ScaledContour>& ContourMaskRequest::entry_list() const {
  static const std::vector<ScaledContour> none;
  return entries ? *entries : none;
}

// Shadow settings count only when a shadow is requested: two requests with shadow 0 and blurs of 4
// and 9 are equal, because the blur can't affect their masks. A shared entries pointer settles the
// comparison without walking the contours.
bool operator==(const ContourMaskRequest& a, const ContourMaskRequest& b) {
  if (a.shadow != b.shadow) return false;
  if (a.shadow && (a.shadow_offset_x != b.shadow_offset_x || a.shadow_offset_y != b.shadow_offset_y ||
                   a.shadow_blur != b.shadow_blur))
    return false;
  return a.entries == b.entries || a.entry_list() == b.entry_list();
}

halvo::Result<ContourMask> rasterize_contour(const ContourMaskRequest& request, const std::atomic<bool>* cancel) {
  const auto& entries = request.entry_list();
  // Union of the entries' bounds.
  bool any = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (const ScaledContour& entry : entries) {
    const Bounds& b = entry.bounds;
    if (!any) {
      min_x = b.origin.x, min_y = b.origin.y, max_x = b.far_x(), max_y = b.far_y();
      any = true;
    } else {
      min_x = std::min(min_x, b.origin.x), min_y = std::min(min_y, b.origin.y);
      max_x = std::max(max_x, b.far_x()), max_y = std::max(max_y, b.far_y());
    }
  }
  // A shadow needs its outline even where the region is empty.
  if (request.shadow == 1 && entries.empty()) return refuse(kMissingShadowOutline);
  // The comparisons are negated so that NaN extents also end here. The result is a single
  // uncovered pixel, so coverage still holds one byte.
  if (!any || !(max_x - min_x > 0) || !(max_y - min_y > 0)) {
    return ContourMask{std::make_shared<const std::vector<std::uint8_t>>(1, 0), 0, 0, 0, 1, 1};
  }

  // The region grows outwards to whole pixels: x from 10.25 to 20.5 gives x0 = 10 and a width of
  // 21 - 10 = 11.
  const float x0 = std::floor(min_x), y0 = std::floor(min_y);
  const float width_f = std::ceil(min_x + (max_x - min_x)) - x0;
  const float height_f = std::ceil(min_y + (max_y - min_y)) - y0;
  if (!std::isfinite(width_f) || !std::isfinite(height_f) || width_f < 1 || height_f < 1 ||
      width_f > float(kMaxMaskSidePixels) || height_f > float(kMaxMaskSidePixels))
    return refuse(kRasterDimensionBudgetExceeded);
  const auto width = static_cast<std::uint32_t>(width_f), height = static_cast<std::uint32_t>(height_f);
  const std::uint64_t pixels = std::uint64_t(width) * height;
  // The side limit alone is not enough: 4096 by 1024 just fits this budget, while 4096 by 4096
  // passes the side check and is refused here.
  if (pixels > kMaxMaskPixels) return refuse(kRasterPixelBudgetExceeded);

  std::vector<std::uint8_t> mask;
  if (!try_allocate(mask, pixels)) return refuse(kMaskAllocationFailed);
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (cancelled(cancel)) return refuse(kPreparationSuperseded);
    if (i == 0) {
      // The first entry goes straight into the mask, so a single contour needs no scratch buffer.
      // Shifting by -x0 and -y0 puts the region's corner at pixel (0, 0).
      HALVO_TRY_STATUS(fill_entry(entries[i], -x0, -y0, width, height, mask.data()));
      continue;
    }
    if (scratch.empty()) {
      if (!try_allocate(scratch, pixels)) return refuse(kMaskAllocationFailed);
    } else {
      std::fill(scratch.begin(), scratch.end(), 0);
    }
    HALVO_TRY_STATUS(fill_entry(entries[i], -x0, -y0, width, height, scratch.data()));
    for (std::size_t p = 0; p < pixels; ++p) {
      // Rounded division by 255 without dividing: 255 * 255 = 65025 gives (65025 + 254 + 128) >> 8
      // = 255, so full coverage stays full, and 128 * 128 gives 64.
      unsigned n = unsigned(mask[p]) * scratch[p];
      mask[p] = static_cast<std::uint8_t>((n + ((n + 128) >> 8) + 128) >> 8);
    }
  }
  scratch = {};
  if (request.shadow != 1) {
    return ContourMask{std::make_shared<const std::vector<std::uint8_t>>(std::move(mask)), x0, y0, 0, width, height};
  }

  if (entries.empty()) return refuse(kMissingShadowOutline);
  const float sigma = request.shadow_blur / 2.0f;
  // Three sigmas hold nearly all of the Gaussian's weight. A blur of 8 gives sigma 4 and r = 12;
  // an offset of (-1.5, 3) gives o = 3, for a halo of 15.
  const std::uint64_t r = saturating_count(std::ceil(3.0 * double(sigma)));
  const std::uint64_t o = saturating_count(
      std::ceil(std::max(std::abs(double(request.shadow_offset_x)), std::abs(double(request.shadow_offset_y)))));
  std::uint64_t halo = 0, sw = 0, sh = 0, shadow_pixels = 0, shadow_work = 0;
  bool overflow = __builtin_add_overflow(r, o, &halo);
  // Each side grows by twice the halo plus two, the spare pixels leaving room for the second
  // sample of the interpolation below. A width of 100 with a halo of 15 becomes 132.
  std::uint64_t twice_halo_plus_two = 0;
  overflow = overflow || __builtin_mul_overflow(halo, 2, &twice_halo_plus_two) ||
             __builtin_add_overflow(twice_halo_plus_two, 2, &twice_halo_plus_two) ||
             __builtin_add_overflow(std::uint64_t(width), twice_halo_plus_two, &sw) ||
             __builtin_add_overflow(std::uint64_t(height), twice_halo_plus_two, &sh) ||
             __builtin_mul_overflow(sw, sh, &shadow_pixels);
  if (overflow) return refuse(kShadowDimensionsOverflow);
  if (__builtin_mul_overflow(shadow_pixels, 2, &shadow_work)) return refuse(kShadowWorkOverflow);
  if (shadow_pixels > kMaxShadowPixels || sw > kMaxShadowSidePixels || sh > kMaxShadowSidePixels ||
      shadow_work > kMaxBlurWorkUnits)
    return refuse(kShadowWorkBudgetExceeded);

  std::vector<std::uint8_t> shadow;
  if (!try_allocate(shadow, shadow_pixels)) return refuse(kShadowMaskAllocationFailed);
  // Places mask pixel (0, 0) at halo + 1 in the shadow grid; lift below has to use the same
  // distance.
  const float shift_x = -(x0 - float(halo) - 1.0f), shift_y = -(y0 - float(halo) - 1.0f);
  HALVO_TRY_STATUS(fill_entry(entries.back(), shift_x, shift_y, std::uint32_t(sw), std::uint32_t(sh), shadow.data()));

  // Has to come before the kernel is sized: a sigma of at most 32 keeps r within 96 and the kernel
  // within 193 weights. A negative or NaN blur got r = 0 above and is stopped here.
  if (!std::isfinite(sigma) || sigma < 0.0f || sigma > kMaxGaussianSigma) return refuse(kInvalidGaussianSigma);
  std::vector<float> kernel(2 * r + 1);
  double sum = 0;
  std::vector<double> weights(kernel.size());
  for (std::size_t k = 0; k < kernel.size(); ++k) {
    // With sigma 0 there is one weight and z is 0/0, which is why the next line takes 1.0 instead
    // of evaluating exp.
    double z = (double(k) - double(r)) / double(sigma);
    weights[k] = sigma == 0.0f ? 1.0 : std::exp(-0.5 * z * z);
    if (!std::isfinite(weights[k])) return refuse(kNonfiniteGaussianNormalization);
    sum += weights[k];
  }
  if (!std::isfinite(sum) || !(sum > 0)) return refuse(kNonfiniteGaussianNormalization);
  // Dividing by the sum makes the weights add up to about 1, so evenly covered areas keep their
  // level.
  for (std::size_t k = 0; k < kernel.size(); ++k) kernel[k] = static_cast<float>(weights[k] / sum);

  GaussianBlurResult blurred = HALVO_TRY(contour_gaussian_blur(shadow, sw, sh, kernel, cancel));
  shadow = {};

  const float lift = float(halo) + 1.0f;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (cancelled(cancel)) return refuse(kPreparationSuperseded);
    const float sy = float(y) + lift - request.shadow_offset_y;
    const float fy_floor = std::floor(sy);
    const std::uint64_t iy = saturating_count(fy_floor);
    // Interpolation also reads row iy + 1, so the last row can't be a starting row.
    if (iy + 1 >= sh) return refuse(kShadowSampleOutsideHalo);
    const float fy = sy - float(iy);
    std::uint8_t* row = mask.data() + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float sx = float(x) + lift - request.shadow_offset_x;
      const std::uint64_t ix = saturating_count(std::floor(sx));
      if (ix + 1 >= sw) return refuse(kShadowSampleOutsideHalo);
      const float fx = sx - float(ix);
      // The blurred values are stored column by column, so the next row is one element on and the
      // next column is sh elements on.
      const float* c0 = blurred.columns.data() + ix * sh + iy;
      const float* c1 = c0 + sh;
      float top = c0[0] + (c1[0] - c0[0]) * fx;
      float bottom = c0[1] + (c1[1] - c0[1]) * fx;
      float value = std::clamp(top + (bottom - top) * fy, 0.0f, 1.0f);
      // Scales existing coverage, so the shadow can lower a pixel but not raise it: 255 at a
      // shadow value of 0.5 becomes 128.
      row[x] = static_cast<std::uint8_t>(std::min(255.0f, std::round(value * float(row[x]))));
    }
  }
  return ContourMask{std::make_shared<const std::vector<std::uint8_t>>(std::move(mask)), x0, y0, blurred.work, width,
                     height};
}

}  // namespace glaze::contour
