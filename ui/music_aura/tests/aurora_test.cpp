// The aurora image: its size, its byte bounds, and that it is a pure function of its request.

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/music_aura/aurora.h"

namespace halvo::ui::music_aura {
namespace {

// Every fourth byte is alpha, fixed at 255, and would hide the colour maximum if it were counted.
std::uint8_t max_colour(const AuroraImage& image) {
  std::uint8_t most = 0;
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    if (i % 4 != 3) most = std::max(most, image.pixels[i]);
  return most;
}

TEST(Aurora, SizesBoundsAndRepeatability) {
  struct Case {
    std::uint32_t width, height;
    float phase;
    Rgb c0, c1, c2;
  };
  const Rgb white{1, 1, 1};
  // 64 × 32 and 2048 × 1 use the whole budget of 2,048 pixels, and 45 × 45 = 2,025 stays just
  // below it. The single pixel and the single row are the extremes for the division by the shorter
  // side, and the last phase is negative.
  const Case cases[] = {{64, 32, 0.0f, kDefaultMain, kDefaultHighlight, kDefaultBase},
                        {1, 1, 3.5f, white, white, white},
                        {45, 45, 12.25f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                        {2048, 1, -7.0f, white, white, white}};
  for (const auto& c : cases) {
    AuroraRequest request{{}, 9, c.width, c.height, c.phase, c.c0, c.c1, c.c2};
    const AuroraImage image = aurora_image(request);
    ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * 4);
    EXPECT_EQ(image.identity, 9u);
    // Colours are clamped to 1 before scaling, so the brightest byte is 0.42 × 255 = 107.1,
    // rounded to 107. White input comes closest to this bound.
    EXPECT_LE(max_colour(image), 107) << c.width << "x" << c.height;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);
    EXPECT_EQ(aurora_image(request).pixels, image.pixels) << "equal requests, equal bytes";
  }
  // An explicit {} for a colour gives zeros, not the default colour of the request's field. The
  // size is 64 × 32 × 4 = 8,192.
  EXPECT_EQ(aurora_image({{}, 1, 64, 32, 0, {}, {}, {}}).pixels.size(), 8192u);
}

// Each byte is mixed in before the multiplication, so the order of bytes counts as well as their
// values. The unsigned product wraps at 64 bits, which the hash relies on.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (auto b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The image is plain f32 arithmetic in a fixed order: a change of compiler flags or of the
// formula shows here first.
TEST(Aurora, GoldenDigests) {
  struct Case {
    std::uint32_t width, height;
    float phase;
    Rgb c0, c1, c2;
    std::uint64_t digest;
  };
  // The second case leaves the default colours, has an odd size and a non-zero phase, so it
  // reaches terms that vanish at phase 0.
  const Case cases[] = {
      {64, 32, 0.0f, kDefaultMain, kDefaultHighlight, kDefaultBase, 14693712614594692923ull},
      {45, 45, 3.25f, {0.91f, 0.36f, 0.22f}, {0.98f, 0.84f, 0.4f}, {0.05f, 0.06f, 0.12f}, 7627027048916949978ull},
  };
  for (const auto& c : cases) {
    const auto image = aurora_image({{}, 1, c.width, c.height, c.phase, c.c0, c.c1, c.c2});
    EXPECT_EQ(fnv1a(image.pixels), c.digest) << c.width << "x" << c.height;
  }
}

// With black colours only the dither is left: at most 0.0125 × 107.1 = 1.34, which rounds to 1,
// while negative values are clamped to 0.
TEST(Aurora, BlackColoursLeaveOnlyTheDither) {
  const Rgb black{0, 0, 0};
  const AuroraImage image = aurora_image({{}, 1, 64, 32, 2.0f, black, black, black});
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    if (i % 4 != 3) { ASSERT_LE(image.pixels[i], 1); }
}

TEST(Aurora, ThePhaseMovesTheBandsAndTheJobDeliversTheImage) {
  const AuroraImage a = aurora_image({{}, 1, 32, 32, 0.0f, {0.8f, 0.2f, 0.4f}, {0.9f, 0.9f, 0.2f}, kDefaultBase});
  const AuroraImage b = aurora_image({{}, 1, 32, 32, 4.0f, {0.8f, 0.2f, 0.4f}, {0.9f, 0.9f, 0.2f}, kDefaultBase});
  EXPECT_NE(a.pixels, b.pixels);
  // Same request through the job: the image reaches the deliverer.
  AuroraImage got;
  // The job calls the deliverer before it returns, so capturing a local by reference works and the
  // checks can follow at once. 4 × 2 pixels give 32 bytes.
  render_aurora({[&](AuroraImage image) { got = std::move(image); }, 5, 4, 2, 1.0f});
  EXPECT_EQ(got.identity, 5u);
  EXPECT_EQ(got.pixels.size(), 32u);
}

}  // namespace
}  // namespace halvo::ui::music_aura
