/*
 * Blurs the outside share of a coverage buffer in two one-dimensional passes, rows first and then
 * columns. The horizontal result is transposed in between, and the vertical pass writes over the
 * first buffer, which is why the result stays column-major. Windows found uniform from running
 * sums get an exact 0 or 1; the others take a full kernel sum, which is charged to a work budget.
 */
#include "glaze/contour/contour_gaussian.h"

#include "glaze/contour/contour_refusal.h"

#include <algorithm>
#include <string>

#include "glaze/contour/mask.h"

namespace glaze::contour {
namespace {

constexpr std::size_t kTransposeTile = 32;


}  // namespace

halvo::Result<GaussianBlurResult> contour_gaussian_blur(const std::vector<std::uint8_t>& coverage, std::uint64_t width,
                                                        std::uint64_t height, const std::vector<float>& kernel,
                                                        const std::atomic<bool>* cancel) {
  if (width < 1 || height < 1 || width > kMaxShadowSidePixels || height > kMaxShadowSidePixels)
    return refuse(kInvalidGaussianInput);
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return refuse(kGaussianDimensionsOverflow);
  // The size check keeps the row pointers below inside the buffer. An odd kernel has a centre tap:
  // 5 weights give r = 2, two samples on either side.
  if (pixels > kMaxShadowPixels || pixels != coverage.size() || kernel.empty() || kernel.size() % 2 == 0)
    return refuse(kInvalidGaussianInput);

  const std::size_t w = width, h = height, taps = kernel.size(), r = taps / 2;
  // Starts at one unit per pixel and pass; windows that need a kernel sum add `taps` units.
  std::uint64_t work = 2 * pixels;
  std::vector<float> rows(pixels);
  std::vector<std::uint32_t> prefix(std::max(w, h) + 1);

  // Horizontal pass over coverage: padding and uncovered samples are u = 1.
  for (std::size_t y = 0; y < h; ++y) {
    if (cancelled(cancel)) return refuse(kPreparationSuperseded);
    const std::uint8_t* in = coverage.data() + y * w;
    float* out = rows.data() + y * w;
    prefix[0] = 0;
    // prefix[i] is the sum of the first i bytes, so the window lo..hi sums to prefix[hi + 1] -
    // prefix[lo] at any length.
    for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + in[x];
    if (prefix[w] == 0) {
      std::fill(out, out + w, 1.0f);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t lo = x >= r ? x - r : 0, hi = std::min(w - 1, x + r);
      std::uint32_t sum = prefix[hi + 1] - prefix[lo];
      // Padding counts as u = 1, so a window can be all 0 only when it lies wholly inside the row.
      // Literals are stored here because the vertical pass compares with 0 and 1 exactly.
      if (sum == 0) {
        out[x] = 1.0f;
      } else if (x >= r && x + r < w && sum == 255u * taps) {
        out[x] = 0.0f;
      } else {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) {
          std::ptrdiff_t i = std::ptrdiff_t(x + k) - std::ptrdiff_t(r);
          float u = (i < 0 || std::size_t(i) >= w) ? 1.0f : 1.0f - float(in[i]) * (1.0f / 255.0f);
          acc += kernel[k] * u;
        }
        out[x] = acc;
        work += taps;
      }
    }
    if (work > kMaxBlurWorkUnits) return refuse(kGaussianWorkBudgetExceeded);
  }

  // Transpose in tiles so that the vertical pass reads columns contiguously.
  std::vector<float> columns(pixels);
  for (std::size_t ty = 0; ty < h; ty += kTransposeTile)
    for (std::size_t tx = 0; tx < w; tx += kTransposeTile)
      for (std::size_t y = ty; y < std::min(h, ty + kTransposeTile); ++y)
        for (std::size_t x = tx; x < std::min(w, tx + kTransposeTile); ++x) columns[x * h + y] = rows[y * w + x];

  // Vertical pass, written back into `rows` as columns.
  std::vector<std::uint32_t> zeros(h + 1), ones(h + 1);
  for (std::size_t x = 0; x < w; ++x) {
    if (cancelled(cancel)) return refuse(kPreparationSuperseded);
    const float* in = columns.data() + x * h;
    float* out = rows.data() + x * h;
    for (std::size_t y = 0; y < h; ++y) {
      // Entry 0 of both arrays stays 0 and the rest are overwritten for each column, so no reset
      // is needed.
      zeros[y + 1] = zeros[y] + (in[y] == 0.0f);
      ones[y + 1] = ones[y] + (in[y] == 1.0f);
    }
    for (std::size_t y = 0; y < h; ++y) {
      std::size_t lo = y >= r ? y - r : 0, hi = std::min(h - 1, y + r);
      // Taps beyond the column's ends count as ones. With h = 10, r = 2 and y = 0 the window
      // covers 0..2, so padding is 5 - 3 = 2.
      std::size_t padding = taps - (hi + 1 - lo);
      std::size_t window_ones = ones[hi + 1] - ones[lo] + padding;
      std::size_t window_zeros = zeros[hi + 1] - zeros[lo];
      if (window_ones == taps) {
        out[y] = 1.0f;
      } else if (window_zeros == taps) {
        out[y] = 0.0f;
      } else {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) {
          std::ptrdiff_t i = std::ptrdiff_t(y + k) - std::ptrdiff_t(r);
          acc += kernel[k] * ((i < 0 || std::size_t(i) >= h) ? 1.0f : in[i]);
        }
        out[y] = acc;
        work += taps;
      }
    }
    if (work > kMaxBlurWorkUnits) return refuse(kGaussianWorkBudgetExceeded);
  }
  return GaussianBlurResult{std::move(rows), work};
}

}  // namespace glaze::contour
