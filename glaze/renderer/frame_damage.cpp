#include "glaze/renderer/frame_damage.h"

#include <algorithm>

namespace glaze::gpu {

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h = seed;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::optional<Bounds<float>> changed_region(const std::vector<PrimitivePrint>& before,
                                            const std::vector<PrimitivePrint>& after) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  std::optional<Bounds<float>> region;
  const auto add = [&](const std::vector<PrimitivePrint>& prints) {
    for (std::size_t i = head; i + tail < prints.size(); ++i) {
      const Bounds<float>& b = prints[i].reach;
      if (!(b.size.width > 0) || !(b.size.height > 0)) continue;
      region = region ? union_of(*region, b) : b;
    }
  };
  add(before);
  add(after);
  return region;
}

}  // namespace glaze::gpu
