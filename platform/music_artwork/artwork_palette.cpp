/*
 * Shrinks or enlarges artwork to a 32 × 32 backdrop and picks two sets of colours from it.
 * thumbnail filters rows and then columns with the weights from tent_weights, and premultiplied
 * scales the result by alpha. Both colour functions read that premultiplied backdrop and skip
 * pixels with alpha 128 or less: aurora_colors takes the channels as they are, artwork_colors
 * divides the alpha out again.
 */
#include "platform/music_artwork/artwork_palette.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "platform/music_artwork/artwork_colour.h"

namespace halvo::music_artwork {
namespace {

// weights[k] belongs to source sample first + k.
struct Weights {
  std::size_t first = 0;
  std::vector<float> weights;
};

// The tent-kernel weights of each of the 32 outputs along one axis of `source` samples.
std::vector<Weights> tent_weights(std::uint32_t source) {
  std::vector<Weights> out(kThumbnailSide);
  double ratio = static_cast<double>(source) / kThumbnailSide;
  // When shrinking, the tent widens with the ratio so that no source sample is passed over; when
  // enlarging, it keeps a half-width of 1. For 64 samples the ratio is 2, and output 0 has its
  // centre at 1.0 and uses samples 0 to 2 with raw weights 0.75, 0.75 and 0.25.
  double scale = std::max(1.0, ratio);
  for (std::uint32_t i = 0; i < kThumbnailSide; ++i) {
    double centre = (i + 0.5) * ratio;
    auto low = static_cast<long long>(std::floor(centre - scale));
    auto high = static_cast<long long>(std::ceil(centre + scale));
    low = std::max(0LL, low);
    high = std::min(static_cast<long long>(source), high);
    double sum = 0.0;
    std::vector<double> w;
    for (long long s = low; s < high; ++s) {
      double x = std::abs((static_cast<double>(s) - (centre - 0.5)) / scale);
      double k = x < 1.0 ? 1.0 - x : 0.0;
      w.push_back(k);
      sum += k;
    }
    out[i].first = static_cast<std::size_t>(low);
    // Dividing by the sum makes up for samples cut off at the borders, which would otherwise
    // darken the edges. The raw 0.75 above becomes 0.75 / 1.75, about 0.43.
    for (double k : w) out[i].weights.push_back(static_cast<float>(sum > 0 ? k / sum : 0.0));
  }
  return out;
}

std::string hex(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return fmt::format("#{:02x}{:02x}{:02x}", r, g, b); }

}  // namespace

std::vector<std::uint8_t> thumbnail(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  if (width == kThumbnailSide && height == kThumbnailSide) return rgba;
  auto rows = tent_weights(height);
  // The intermediate image is `width` wide and 32 high. It stays in float so that rounding happens
  // once, after the second pass.
  std::vector<float> vertical(static_cast<std::size_t>(width) * kThumbnailSide * 4, 0.0f);
  for (std::uint32_t y = 0; y < kThumbnailSide; ++y)
    for (std::size_t k = 0; k < rows[y].weights.size(); ++k) {
      float w = rows[y].weights[k];
      const std::uint8_t* source = &rgba[(rows[y].first + k) * width * 4];
      float* target = &vertical[static_cast<std::size_t>(y) * width * 4];
      for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i) target[i] += w * source[i];
    }
  auto columns = tent_weights(width);
  std::vector<std::uint8_t> out(kThumbnailSide * kThumbnailSide * 4);
  for (std::uint32_t y = 0; y < kThumbnailSide; ++y)
    for (std::uint32_t x = 0; x < kThumbnailSide; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < columns[x].weights.size(); ++k)
          sum += columns[x].weights[k] * vertical[(static_cast<std::size_t>(y) * width + columns[x].first + k) * 4 + c];
        out[(y * kThumbnailSide + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0f, 255.0f)));
      }
  return out;
}

std::vector<std::uint8_t> premultiplied(std::vector<std::uint8_t> rgba) {
  // Alpha itself is left alone. A channel of 200 with alpha 128 becomes 25600 / 255, truncated to
  // 100.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(rgba[i + c] * rgba[i + 3] / 255);
  return rgba;
}

// Finds the dominant hue with a histogram of 24 bins, 15 degrees each, then builds one colour from
// that hue and two paler ones from its complement.
Aurora aurora_colors(const std::vector<std::uint8_t>& backdrop) {
  std::array<double, 24> weight{}, saturation{};
  for (std::size_t i = 0; i + 3 < backdrop.size(); i += 4) {
    if (backdrop[i + 3] <= 128) continue;
    double r = backdrop[i] / 255.0, g = backdrop[i + 1] / 255.0, b = backdrop[i + 2] / 255.0;
    double v = std::max({r, g, b});
    double c = v - std::min({r, g, b});
    double s = v == 0.0 ? 0.0 : c / v;
    double h = 0.0;
    // Greys have no hue and would divide by zero; they keep 0 and are dropped by the saturation
    // test below.
    if (c != 0.0) {
      if (v == r) {
        h = ((g - b) / c) / 6.0;
        // Hues between magenta and red come out negative: red 1, green 0, blue 0.5 gives -0.083,
        // which wraps to 0.917.
        if (h < 0.0) h += 1.0;
        if (h >= 1.0) h -= 1.0;
      } else if (v == g) {
        h = ((b - r) / c + 2.0) / 6.0;
      } else {
        h = ((r - g) / c + 4.0) / 6.0;
      }
    }
    if (!(v > 0.12 && s > 0.08)) continue;
    auto bin = std::min<std::size_t>(23, static_cast<std::size_t>(std::floor(h * 24.0)));
    // Squaring the saturation favours vivid pixels: at full value, 0.8 weighs 0.64 and 0.2 weighs
    // 0.04, so one vivid pixel equals sixteen pale ones.
    double w = s * s * v;
    weight[bin] += w;
    saturation[bin] += s * w;
  }
  std::size_t chosen = 0;
  // The strict comparison gives a tie to the lower bin.
  for (std::size_t bin = 1; bin < 24; ++bin)
    if (weight[bin] > weight[chosen]) chosen = bin;
  Aurora aurora;
  if (weight[chosen] > 0.0) {
    // The hue is the middle of the bin, not a mean: a pixel hue of 0.1 falls in bin 2 and is
    // reported as 2.5 / 24, about 0.104.
    aurora.hue = (chosen + 0.5) / 24.0;
    aurora.saturation = std::clamp(saturation[chosen] / weight[chosen], 0.24, 0.62);
  } else {
    aurora.hue = 0.12;
    aurora.saturation = 0.2;
  }
  double complement = std::fmod(aurora.hue + 0.5, 1.0);
  aurora.colors = {hsv_hex(aurora.hue, aurora.saturation, 0.78), hsv_hex(complement, aurora.saturation * 0.48, 0.94),
                   hsv_hex(complement, aurora.saturation * 0.16, 0.72)};
  return aurora;
}

std::array<std::string, 3> artwork_colors(const std::vector<std::uint8_t>& backdrop) {
  struct Bucket {
    std::uint32_t key = 0;
    std::uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  std::map<std::uint32_t, Bucket> by_key;
  for (std::size_t i = 0; i + 3 < backdrop.size(); i += 4) {
    std::uint32_t alpha = backdrop[i + 3];
    if (alpha <= 128) continue;
    // Undoes the premultiplication, with truncation: 100 at alpha 128 gives 199. The cap covers a
    // channel larger than its alpha, and the skip above rules out division by zero.
    auto straight = [&](int c) { return std::min<std::uint32_t>(255, backdrop[i + c] * 255u / alpha); };
    std::uint32_t r = straight(0), g = straight(1), b = straight(2);
    // The key packs the top three bits of each channel into nine bits. Red 200, green 100, blue 50
    // gives 384 + 24 + 1 = 409.
    std::uint32_t key = ((r & 0xE0) << 1) | ((g >> 2) & 0x38) | (b >> 5);
    Bucket& bucket = by_key[key];
    bucket.key = key;
    ++bucket.count;
    bucket.r += r, bucket.g += g, bucket.b += b;
  }
  if (by_key.empty()) return {"#303030", "#505050", "#101010"};
  std::vector<Bucket> buckets;
  for (auto& [key, bucket] : by_key) buckets.push_back(bucket);
  // Largest bucket first; the key settles equal counts, so the same picture gives the same
  // colours.
  std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  struct Mean {
    std::uint32_t r, g, b;
  };
  auto mean = [](const Bucket& b) {
    return Mean{static_cast<std::uint32_t>(b.r / b.count), static_cast<std::uint32_t>(b.g / b.count),
                static_cast<std::uint32_t>(b.b / b.count)};
  };
  Mean first = mean(buckets.front());
  // Buckets below a twelfth of the largest are ignored, for example under 50 pixels when the
  // largest has 600. The largest always passes, which guarantees that second and third are set
  // when they are read at the end.
  std::uint64_t threshold = std::max<std::uint64_t>(buckets.front().count / 12, 1);
  std::optional<Mean> second, third;
  double best_score = -1.0, lowest = 0.0;
  for (const Bucket& bucket : buckets) {
    if (bucket.count < threshold) continue;
    Mean m = mean(bucket);
    double dr = double(m.r) - first.r, dg = double(m.g) - first.g, db = double(m.b) - first.b;
    // Distance from the first colour counts more than size: distance 100 with 4 pixels scores
    // 20,000, distance 60 with 25 pixels scores 18,000. With a single bucket the score is 0, still
    // above -1, so the second colour repeats the first.
    double score = (dr * dr + dg * dg + db * db) * std::sqrt(static_cast<double>(bucket.count));
    if (score > best_score) best_score = score, second = m;
    double luminance = average_luminance({bucket.count, bucket.r, bucket.g, bucket.b});
    if (!third || luminance < lowest) lowest = luminance, third = m;
  }
  return {hex(first.r, first.g, first.b), hex(second->r, second->g, second->b), hex(third->r, third->g, third->b)};
}

}  // namespace halvo::music_artwork
