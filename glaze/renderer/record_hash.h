#pragma once
// The hash a frame's fingerprints are made of. Inline: every primitive of every frame is hashed,
// mostly a few dozen bytes each, and a call per primitive would cost as much as the hash.

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glaze::gpu {

// A 64-bit hash (XXH3) of the bytes of a plain record, continued from `seed`.
inline std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed = 14695981039346656037ull) {
  return XXH3_64bits_withSeed(data, size, seed);
}

}  // namespace glaze::gpu
