#pragma once
// Recent contour masks of one window, keyed by request, in least-recently-used order.
// Not locked itself: the window's contour worker guards it with its mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "foundation/result.h"
#include "glaze/contour/mask.h"

namespace glaze::contour {

inline constexpr std::size_t kMaxContourCacheEntries = 128;
inline constexpr std::uint64_t kMaxContourCacheBytes = 16'777'216;

inline constexpr std::string_view kCacheItemExceedsBudget = "contour cache item exceeds byte budget";
inline constexpr std::string_view kCacheAccountingFailure = "contour cache accounting failure";

struct CachedContourMask {
  ContourMask mask;
  bool hit = false;
};

class ContourCache {
 public:
  // A hit becomes the newest entry.
  std::optional<ContourMask> lookup(const ContourMaskRequest& request);
  // Evicts from the oldest end until the mask fits.
  halvo::Status insert(ContourMaskRequest request, ContourMask mask);
  // Rasterises on a miss (without a cancel flag) and keeps the result.
  halvo::Result<CachedContourMask> get_or_rasterize(const ContourMaskRequest& request);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  struct Entry {
    ContourMaskRequest request;
    ContourMask mask;
  };
  std::deque<Entry> entries_;  // oldest first
  std::uint64_t total_bytes_ = 0;
};

}  // namespace glaze::contour
