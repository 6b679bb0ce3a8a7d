/*
 * Keeps masks in a deque whose front is evicted first; a lookup scans it for an equal request and
 * moves the hit to the back.
 */
#include "glaze/contour/contour_cache.h"

#include <string>

namespace glaze::contour {

std::optional<ContourMask> ContourCache::lookup(const ContourMaskRequest& request) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->request == request)) continue;
    // Moved out before erase destroys the slot; the byte total stays, since the same mask goes
    // back in.
    Entry entry = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(entry));
    return entries_.back().mask;
  }
  return std::nullopt;
}

halvo::Status ContourCache::insert(ContourMaskRequest request, ContourMask mask) {
  const std::uint64_t length = mask.byte_length();
  if (length > kMaxContourCacheBytes) return halvo::fail(std::string(kCacheItemExceedsBudget));
  for (;;) {
    // Does not look for an equal request, so callers look up first.
    if (entries_.size() < kMaxContourCacheEntries && total_bytes_ + length <= kMaxContourCacheBytes) {
      total_bytes_ += length;
      entries_.push_back(Entry{std::move(request), std::move(mask)});
      return {};
    }
    if (entries_.empty()) return halvo::fail(std::string(kCacheAccountingFailure));
    // Clamped so that the unsigned total cannot wrap.
    total_bytes_ -= std::min<std::uint64_t>(total_bytes_, entries_.front().mask.byte_length());
    entries_.pop_front();
  }
}

halvo::Result<CachedContourMask> ContourCache::get_or_rasterize(const ContourMaskRequest& request) {
  if (auto cached = lookup(request)) return CachedContourMask{std::move(*cached), true};
  ContourMask mask = HALVO_TRY(rasterize_contour(request));
  // A mask over the byte budget fails the whole call.
  HALVO_TRY_STATUS(insert(request, mask));
  return CachedContourMask{std::move(mask), false};
}

}  // namespace glaze::contour
