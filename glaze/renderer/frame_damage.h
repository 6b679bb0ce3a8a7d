#pragma once
// What changed between two frames drawn into the same retained image: each primitive of a scene,
// in draw order, is reduced to a fingerprint of everything its stage reads and the device pixels
// it can reach. Pixels outside the primitives that the two scenes do not share in the same order
// are made of the same primitives in the same order, so only that region is drawn again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "glaze/window/geometry.h"

namespace glaze::gpu {

struct PrimitivePrint {
  std::uint64_t hash = 0;
  Bounds<float> reach;  // device pixels; may be empty
  friend bool operator==(const PrimitivePrint& a, const PrimitivePrint& b) {
    return a.hash == b.hash && a.reach == b.reach;
  }
};

// The smallest box holding every primitive, of either list, left out of a common subsequence of
// the two lists; none when no visible pixel differs.
std::optional<Bounds<float>> changed_region(const std::vector<PrimitivePrint>& before,
                                            const std::vector<PrimitivePrint>& after);

}  // namespace glaze::gpu
