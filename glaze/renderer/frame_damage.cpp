#include "glaze/renderer/frame_damage.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// How many prints from `a` and `b` on, stepping by `step` (1 or -1), are the same, at most
// `limit`. Two frames mostly share thousands of prints in a row, so they are compared a block of
// bytes at a time; equal bytes are equal prints (a block holding a NaN reach, which compares
// unequal to itself, is drawn alike in both frames all the same).
std::size_t common_run(const PrimitivePrint* a, const PrimitivePrint* b, std::size_t limit, std::ptrdiff_t step) {
  static_assert(sizeof(PrimitivePrint) == sizeof(std::uint64_t) + sizeof(Bounds<float>), "a print's bytes are all its value");
  constexpr std::size_t kBlock = 32;
  std::size_t n = 0;
  while (limit - n >= kBlock) {
    const PrimitivePrint* x = step > 0 ? a + n : a - n - (kBlock - 1);
    const PrimitivePrint* y = step > 0 ? b + n : b - n - (kBlock - 1);
    if (std::memcmp(x, y, kBlock * sizeof(PrimitivePrint)) != 0) break;
    n += kBlock;
  }
  while (n < limit && a[step * std::ptrdiff_t(n)] == b[step * std::ptrdiff_t(n)]) ++n;
  return n;
}

}  // namespace

std::optional<Bounds<float>> changed_region(const std::vector<PrimitivePrint>& before,
                                            const std::vector<PrimitivePrint>& after) {
  const std::size_t shorter = std::min(before.size(), after.size());
  const std::size_t head = common_run(before.data(), after.data(), shorter, 1);
  const std::size_t tail =
      shorter == head ? 0 : common_run(&before.back(), &after.back(), shorter - head, -1);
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
  std::optional<Places> places;  // built only if a print is not found close ahead
  std::size_t next = head;       // the first primitive of `before` not matched or passed yet
  std::size_t j = head;
  while (j < after_end) {
    // Mostly the next ones of `before` match: no look-up.
    if (const std::size_t run =
            next < before_end ? common_run(&before[next], &after[j], std::min(before_end - next, after_end - j), 1) : 0) {
      next += run;
      j += run;
      continue;
    }
    // Mostly a print or a few were left out here, so the next one shared lies close ahead: found
    // there, it is the first place of that print at all, as the table would give.
    constexpr std::size_t kNear = 8;
    std::optional<std::size_t> k;
    for (std::size_t i = next + 1; i < std::min(before_end, next + 1 + kNear) && !k; ++i)
      if (before[i] == after[j]) k = i;
    if (!k && before_end - next > kNear + 1) {
      if (!places) places.emplace(before, head, before_end);
      k = places->take_from(after[j], next);
    }
    if (k) {
      for (std::size_t i = next; i < *k; ++i) add(before[i]);
      next = *k + 1;
    } else {
      add(after[j]);
    }
    ++j;
  }
  for (std::size_t i = next; i < before_end; ++i) add(before[i]);
  return region;
}

}  // namespace glaze::gpu
