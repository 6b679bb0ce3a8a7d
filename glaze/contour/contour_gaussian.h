#pragma once
// The separable Gaussian of the inner shadow: blurs the outside share u = 1 - coverage / 255
// of a shadow buffer, skipping uniform windows in constant time.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace glaze::contour {

inline constexpr std::string_view kInvalidGaussianInput = "invalid contour Gaussian input";
inline constexpr std::string_view kGaussianDimensionsOverflow = "contour Gaussian dimensions overflow";
inline constexpr std::string_view kGaussianWorkBudgetExceeded = "contour Gaussian work budget exceeded";

struct GaussianBlurResult {
  // Blurred outside share, column-major: sample (x, y) at x * height + y.
  std::vector<float> columns;
  std::uint64_t work = 0;
};

// `kernel` holds 2r + 1 normalised weights.
halvo::Result<GaussianBlurResult> contour_gaussian_blur(const std::vector<std::uint8_t>& coverage, std::uint64_t width,
                                                        std::uint64_t height, const std::vector<float>& kernel,
                                                        const std::atomic<bool>* cancel);

}  // namespace glaze::contour
