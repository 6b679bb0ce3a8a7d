/*
 * Answers how much of a point a clip chain lets through, from 0 to 1. The header and the chain's
 * table entry are checked first, then the entry's tag sends the point either to bilinear sampling
 * of packed mask bytes or to distance arithmetic over analytic records. Reference 0 means no chain
 * and gives 1, while words that break a checked rule give 0, so a malformed buffer shows up in a
 * test as missing coverage.
 */
#pragma once
// Reads the contour word buffer the way the fragment stages do, for tests of the words the
// frame budget writes: header and chain table checks, bilinear mask sampling, and analytic
// records with holes and the inner shadow (sharp and circular corners only).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "glaze/contour/contour_words.h"
#include "glaze/contour/geometry.h"

namespace glaze::contour::testing {

class ContourWordsReader {
 public:
  // Keeps a reference to the words, so the vector must outlive the reader.
  ContourWordsReader(const std::vector<std::uint32_t>& words, std::uint32_t word_count)
      : w_(words), n_(word_count) {}

  float coverage(Point position, std::uint32_t reference) const {
    if (reference == 0) return 1;
    if (n_ < kContourDataStartWord || n_ > w_.size()) return 0;
    if (w_[0] != n_ || w_[2] != 0 || w_[3] != 0 || w_[1] > kContourChainTableEntries || w_[1] < reference ||
        w_[0] > 4'194'304)
      return 0;
    // References count from one: reference 1 is the entry right after the header.
    const std::uint32_t* entry = w_.data() + kContourHeaderWords + kContourChainEntryWords * (reference - 1);
    return entry[6] == kContourAnalyticTag ? analytic(position, entry) : mask(position, entry);
  }

 private:
  static float f(std::uint32_t word) { return std::bit_cast<float>(word); }

  float mask(Point position, const std::uint32_t* e) const {
    float ox = f(e[0]), oy = f(e[1]);
    std::uint32_t width = e[2], height = e[3], offset = e[4], bytes = e[5];
    // The order matters: n_ - offset is unsigned and is only formed once offset > n_ has been
    // ruled out.
    if (e[6] != 0 || e[7] != 0 || width < 1 || width > 4096 || height < 1 || height > 4096 ||
        std::uint64_t(width) * height != bytes || bytes > 4'194'304 || offset < kContourDataStartWord || offset > n_ ||
        (std::uint64_t(bytes) + 3) / 4 > n_ - offset || !std::isfinite(ox) || !std::isfinite(oy))
      return 0;
    // Texel values sit at pixel centres, so with origin 0 the position 0.5 reads texel 0
    // unblended.
    float px = position.x - ox - 0.5f, py = position.y - oy - 0.5f;
    if (px < -1 || py < -1 || px > float(width) || py > float(height)) return 0;
    // Floor, not truncation: px = -0.5 must give ix = -1 and fx = 0.5 to fade out across the
    // border.
    int ix = int(std::floor(px)), iy = int(std::floor(py));
    float fx = px - float(ix), fy = py - float(iy);
    auto texel = [&](int x, int y) -> float {
      if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) return 0;
      std::uint32_t i = std::uint32_t(y) * width + std::uint32_t(x);
      // Four texels share a word, lowest byte first: texel 5 is bits 8 to 15 of word 1.
      return float((w_[offset + i / 4] >> (8 * (i % 4))) & 0xffu) / 255.0f;
    };
    float top = texel(ix, iy) + (texel(ix + 1, iy) - texel(ix, iy)) * fx;
    float bottom = texel(ix, iy + 1) + (texel(ix + 1, iy + 1) - texel(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
  }

  // Signed distance to a record's rounded box, negative inside. In a 10 by 10 box at the origin,
  // (2, 5) has wx = 2 and wy = 5, so d = -2.
  static float distance(Point p, const std::uint32_t* r) {
    float hx = f(r[2]) / 2, hy = f(r[3]) / 2;
    float wx = hx - std::abs(p.x - f(r[0]) - hx), wy = hy - std::abs(p.y - f(r[1]) - hy);
    float d = std::hypot(std::max(-wx, 0.0f), std::max(-wy, 0.0f));
    if (wx > 0 && wy > 0) d = -std::min(wx, wy);
    float radius = std::min({f(r[4]), hx, hy});
    if (radius > 0) {
      // Near a corner the arc replaces the square distance: radius 4 with wx = wy = 1 gives
      // hypot(3, 3) - 4, about 0.24, just outside.
      float vx = radius - wx, vy = radius - wy;
      d = std::hypot(std::max(vx, 0.0f), std::max(vy, 0.0f)) + std::min(std::max(vx, vy), 0.0f) - radius;
    }
    return d + f(r[5]);
  }

  static float edge(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

  static float erf_approx(float x) {
    float a = std::abs(x);
    float t = 1 + 0.278393f * a + 0.230389f * a * a + 0.000972f * a * a * a + 0.078108f * a * a * a * a;
    return std::copysign(1 - 1 / (t * t * t * t), x);
  }

  float analytic(Point position, const std::uint32_t* e) const {
    std::uint32_t offset = e[0], count = e[1];
    // Summed in 64 bits so that a huge offset cannot wrap round and pass.
    if (offset < kContourDataStartWord || count < 1 || count > kMaxContourRecordsPerChain ||
        std::uint64_t(offset) + std::uint64_t(kContourRecordWords) * count > n_)
      return 0;
    const std::uint32_t* records = w_.data() + offset;
    // b is the current outline less its holes, a the product of what came before: an outline of 1
    // with a hole of 0.25, then an outline of 0.5, gives 0.75 * 0.5.
    float a = 1, b = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t* r = records + kContourRecordWords * i;
      std::uint32_t flags = r[6];
      if (flags & kContourRecordShadow) {
        float sigma = f(r[0]);
        Point q{position.x - f(r[1]), position.y - f(r[2])};
        float s = 0;
        for (std::uint32_t j = 0; j < count; ++j) {
          const std::uint32_t* p = records + kContourRecordWords * j;
          if (!(p[6] & kContourRecordShadowParticipant)) continue;
          float d = distance(q, p);
          // A Gaussian-blurred straight edge: 0.5 on the edge, about 0.16 one sigma outside. Sigma
          // 0 takes the sharp edge and avoids the division.
          float c = sigma > 0 ? 0.5f - 0.5f * erf_approx(d / (sigma * std::sqrt(2.0f))) : edge(d);
          s += (p[6] & kContourRecordHole) ? -c : c;
        }
        a *= std::clamp(1 - std::clamp(s, 0.0f, 1.0f), 0.0f, 1.0f);
      } else if (flags & kContourRecordHole) {
        b *= 1 - edge(distance(position, r));
      } else {
        a *= b;
        b = edge(distance(position, r));
      }
    }
    return a * b;
  }

  const std::vector<std::uint32_t>& w_;
  std::uint32_t n_;
};

}  // namespace glaze::contour::testing
