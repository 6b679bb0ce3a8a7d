#include "glaze/renderer/frame_damage.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

// Inlined: every primitive of every frame is fingerprinted, mostly records of a few dozen bytes.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glaze::gpu {
namespace {

struct PrintHash {
  std::size_t operator()(const PrimitivePrint& p) const {
    const float parts[] = {p.reach.origin.x, p.reach.origin.y, p.reach.size.width, p.reach.size.height};
    return static_cast<std::size_t>(hash_bytes(parts, sizeof parts, p.hash));
  }
};

}  // namespace

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

std::optional<Bounds<float>> changed_region(const std::vector<PrimitivePrint>& before,
                                            const std::vector<PrimitivePrint>& after) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  const std::size_t before_end = before.size() - tail;
  const std::size_t after_end = after.size() - tail;

  std::optional<Bounds<float>> region;
  const auto add = [&](const PrimitivePrint& p) {
    const Bounds<float>& b = p.reach;
    if (!(b.size.width > 0) || !(b.size.height > 0)) return;
    region = region ? union_of(*region, b) : b;
  };
  // Between the common ends, primitives kept in the same order are matched greedily (a common
  // subsequence of both lists); only the unmatched ones, of either scene, count. A pixel outside
  // them is drawn by the same primitives in the same order in both frames. Scenes sort their
  // primitives by kind, so one glyph more lands mid-list while later kinds are unchanged.
  std::unordered_map<PrimitivePrint, std::vector<std::size_t>, PrintHash> places;
  for (std::size_t i = head; i < before_end; ++i) places[before[i]].push_back(i);
  std::size_t next = head;  // the first primitive of `before` not matched or passed yet
  for (std::size_t j = head; j < after_end; ++j) {
    if (auto found = places.find(after[j]); found != places.end()) {
      const std::vector<std::size_t>& at = found->second;
      if (auto k = std::lower_bound(at.begin(), at.end(), next); k != at.end()) {
        for (std::size_t i = next; i < *k; ++i) add(before[i]);
        next = *k + 1;
        continue;
      }
    }
    add(after[j]);
  }
  for (std::size_t i = next; i < before_end; ++i) add(before[i]);
  return region;
}

}  // namespace glaze::gpu
