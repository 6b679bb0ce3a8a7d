/*
 * Finds an outline by shape, bounds and shape family, or builds it and makes room for it. A hit
 * moves its entry to the back of the deque, so evicting from the front drops the one used longest
 * ago.
 */
#include "ui/source_shapes/source_contour_cache.h"

#include "domain/state/shell_geometry.h"

namespace halvo::shapes {

Result<std::shared_ptr<const glaze::contour::Contour>> SourceContourCache::get_or_build(Rect bounds,
                                                                                        const SourceShape& shape) {
  const bool squared = shape::current_family() == ShapeFamily::squared;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->shape == shape && it->bounds == bounds && it->squared == squared)) continue;
    Entry found = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(found));
    return entries_.back().contour;
  }
  // Building and the size check come before eviction, so a failure in either leaves the entries
  // and the total untouched.
  auto built = std::make_shared<const glaze::contour::Contour>(HALVO_TRY(SourceShape::build(shape, bounds, squared)));
  const std::uint64_t bytes = built->byte_size();
  if (bytes > kMaxCachedContourBytes) return fail("source contour geometry exceeds cache budget");
  while (entries_.size() >= kMaxCachedContours || total_bytes_ + bytes > kMaxCachedContourBytes) {
    // An empty deque should total 0 bytes, and bytes alone fits the budget, so this is reached
    // only if the total has drifted.
    if (entries_.empty()) return fail("contour cache accounting failure");
    total_bytes_ -= entries_.front().bytes;
    entries_.pop_front();
  }
  total_bytes_ += bytes;
  entries_.push_back(Entry{shape, bounds, squared, built, bytes});
  return built;
}

}  // namespace halvo::shapes
