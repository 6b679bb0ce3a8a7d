#include "glaze/renderer/frame_damage.h"

#include <algorithm>
#include <bit>

// Inlined: every primitive of every frame is fingerprinted, mostly records of a few dozen bytes.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glaze::gpu {
namespace {

constexpr std::uint32_t kNoPlace = ~std::uint32_t{0};

// A slot's key: the record's hash already follows the record, so its reach only spreads the
// rare equal records drawn at different places (+ 0.0f: -0 and 0 compare equal, so hash alike).
std::uint64_t slot_hash(const PrimitivePrint& p) {
  const std::uint64_t x = std::bit_cast<std::uint32_t>(p.reach.origin.x + 0.0f);
  const std::uint64_t y = std::bit_cast<std::uint32_t>(p.reach.origin.y + 0.0f);
  std::uint64_t h = p.hash ^ ((x << 32 | y) * 0x9E3779B97F4A7C15ull);
  return h ^ (h >> 29);
}

// The primitives of `before[begin, end)` by print, each print's places in increasing order, in
// two flat arrays: a frame fingerprints thousands of primitives, and a map of lists would
// allocate for each one.
class Places {
 public:
  Places(const std::vector<PrimitivePrint>& before, std::size_t begin, std::size_t end) : before_(before), begin_(begin) {
    std::size_t slots = 16;
    while (slots < 2 * (end - begin)) slots *= 2;
    mask_ = slots - 1;
    first_.assign(slots, kNoPlace);
    later_.assign(end - begin, kNoPlace);
    // From the back, so that each list starts at its first place.
    for (std::size_t i = end; i-- > begin;) {
      std::uint32_t& slot = first_[find(before[i])];
      later_[i - begin] = slot;
      slot = static_cast<std::uint32_t>(i - begin);
    }
  }

  // The first place of `p` at or after `from`, if any. `from` never decreases from call to call,
  // so places before it are dropped for good.
  std::optional<std::size_t> take_from(const PrimitivePrint& p, std::size_t from) {
    std::uint32_t& slot = first_[find(p)];
    while (slot != kNoPlace && begin_ + slot < from) slot = later_[slot];
    if (slot == kNoPlace) return std::nullopt;
    return begin_ + slot;
  }

 private:
  // The slot holding `p`'s places, or the empty one where they would go.
  std::size_t find(const PrimitivePrint& p) const {
    std::size_t at = slot_hash(p) & mask_;
    while (first_[at] != kNoPlace && !(before_[begin_ + first_[at]] == p)) at = (at + 1) & mask_;
    return at;
  }

  const std::vector<PrimitivePrint>& before_;
  std::size_t begin_;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> first_;  // per slot: the first remaining place of its print
  std::vector<std::uint32_t> later_;  // per place: the next place of the same print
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
  Places places(before, head, before_end);
  std::size_t next = head;  // the first primitive of `before` not matched or passed yet
  for (std::size_t j = head; j < after_end; ++j) {
    // Mostly the next one of `before` matches: no look-up.
    if (next < before_end && before[next] == after[j]) {
      ++next;
      continue;
    }
    if (const std::optional<std::size_t> k = places.take_from(after[j], next)) {
      for (std::size_t i = next; i < *k; ++i) add(before[i]);
      next = *k + 1;
      continue;
    }
    add(after[j]);
  }
  for (std::size_t i = next; i < before_end; ++i) add(before[i]);
  return region;
}

}  // namespace glaze::gpu
