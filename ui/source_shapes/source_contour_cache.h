#pragma once
// A view's built source outlines, kept across frames so that an unchanged shape at unchanged
// bounds costs one lookup: at most 64 outlines and 4 MiB, the least recently used dropped first.
// Outlines are shared with the window's contour worker, which reads them on its own thread.
//
//   auto cache = std::make_shared<SourceContourCache>();
//   auto outline = cache->get_or_build(bounds, RoundedTray{12});  // Result<shared_ptr<const Contour>>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "foundation/result.h"
#include "ui/source_shapes/source_shape.h"

namespace halvo::shapes {

inline constexpr std::size_t kMaxCachedContours = 64;
inline constexpr std::uint64_t kMaxCachedContourBytes = 4194304;

class SourceContourCache {
 public:
  // Looks up the shape at the bounds in the current shape family; builds and keeps it on a miss.
  // A failed build leaves the cache as it was.
  Result<std::shared_ptr<const glaze::contour::Contour>> get_or_build(Rect bounds, const SourceShape& shape);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  struct Entry {
    SourceShape shape;
    Rect bounds;
    bool squared = false;
    std::shared_ptr<const glaze::contour::Contour> contour;
    std::uint64_t bytes = 0;
  };
  std::deque<Entry> entries_;  // oldest first
  std::uint64_t total_bytes_ = 0;
};

using SourceContourCacheHandle = std::shared_ptr<SourceContourCache>;

}  // namespace halvo::shapes
