#pragma once
// Contour mask requests and their 8-bit coverage masks: the intersection of a chain of scaled
// contours, optionally darkened by a Gaussian inner shadow of its innermost outline.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/contour.h"

namespace glaze::contour {

inline constexpr std::uint32_t kMaxMaskSidePixels = 4096;
inline constexpr std::uint64_t kMaxMaskPixels = 4'194'304;
inline constexpr std::uint64_t kMaxShadowSidePixels = 4096;
inline constexpr std::uint64_t kMaxShadowPixels = 4'194'304;
inline constexpr std::uint64_t kMaxBlurWorkUnits = 67'108'864;
inline constexpr float kMaxGaussianSigma = 32.0f;
// How closely curve segments are followed when a mask is filled, in device pixels.
inline constexpr float kMaskFlatteningTolerance = 0.005f;

inline constexpr std::string_view kRasterDimensionBudgetExceeded = "contour raster dimension budget exceeded";
inline constexpr std::string_view kRasterPixelBudgetExceeded = "contour raster pixel budget exceeded";
inline constexpr std::string_view kMaskAllocationFailed = "contour mask allocation failed";
inline constexpr std::string_view kPreparationSuperseded = "contour preparation superseded";
inline constexpr std::string_view kRasterPathUnavailable = "contour raster path unavailable";
inline constexpr std::string_view kMissingShadowOutline = "missing shadow outline";
inline constexpr std::string_view kShadowDimensionsOverflow = "contour shadow dimensions overflow";
inline constexpr std::string_view kShadowWorkOverflow = "contour shadow work overflow";
inline constexpr std::string_view kShadowWorkBudgetExceeded = "contour shadow work budget exceeded";
inline constexpr std::string_view kShadowMaskAllocationFailed = "shadow mask allocation failed";
inline constexpr std::string_view kInvalidGaussianSigma = "invalid contour Gaussian sigma";
inline constexpr std::string_view kNonfiniteGaussianNormalization = "nonfinite contour Gaussian normalization";
inline constexpr std::string_view kShadowSampleOutsideHalo = "shadow sample outside bounded halo";

// The cache key and the worker's unit of work; compared by value.
struct ContourMaskRequest {
  std::uint32_t shadow = 0;  // 1 when an inner shadow is requested
  float shadow_offset_x = 0;
  float shadow_offset_y = 0;
  float shadow_blur = 0;  // the Gaussian sigma is half of it
  // Outermost first; the last entry is the shadow outline.
  std::shared_ptr<const std::vector<ScaledContour>> entries;

  const std::vector<ScaledContour>& entry_list() const;
  friend bool operator==(const ContourMaskRequest& a, const ContourMaskRequest& b);
};

struct ContourMask {
  std::shared_ptr<const std::vector<std::uint8_t>> coverage;  // row-major, 0 uncovered, 255 covered
  float origin_x = 0;  // whole device pixels
  float origin_y = 0;
  std::uint64_t work = 0;  // blur work units spent
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::size_t byte_length() const { return coverage ? coverage->size() : 0; }
};

// `cancel`, when given, is set by another thread once the request is superseded.
halvo::Result<ContourMask> rasterize_contour(const ContourMaskRequest& request,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace glaze::contour
