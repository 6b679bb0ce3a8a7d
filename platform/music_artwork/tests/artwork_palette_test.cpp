/*
 * Checks the steps from pixels to backdrop colours: the 32 × 32 thumbnail, premultiplied alpha,
 * and the two colour sets taken from the result. Most inputs are uniform images whose outcome can
 * be worked out by hand. The last test compares the thumbnail with ImageMagick's and is skipped
 * where that is missing.
 */
#include "platform/music_artwork/artwork_palette.h"

#include <gtest/gtest.h>

namespace halvo::music_artwork {
namespace {
namespace artwork_palette_test {

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> colour) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), colour.begin(), colour.end());
  return out;
}

// Red at alpha 0 must leave no trace, so both colour sets take their fallbacks. Opaque grey has no
// usable hue and shares the fallback hue, yet still supplies its own colour: 120 is 78 in hex.
TEST(ArtworkPalette, TransparentAndGreyImagesFallBack) {
  auto transparent = premultiplied(thumbnail(filled(64, 48, {200, 10, 10, 0}), 64, 48));
  Aurora aurora = aurora_colors(transparent);
  EXPECT_DOUBLE_EQ(aurora.hue, 0.12);
  EXPECT_DOUBLE_EQ(aurora.saturation, 0.2);
  EXPECT_EQ(artwork_colors(transparent), (std::array<std::string, 3>{"#303030", "#505050", "#101010"}));

  auto grey = premultiplied(thumbnail(filled(32, 32, {120, 120, 120, 255}), 32, 32));
  EXPECT_DOUBLE_EQ(aurora_colors(grey).hue, 0.12);
  EXPECT_EQ(artwork_colors(grey), (std::array<std::string, 3>{"#787878", "#787878", "#787878"}));
}

// 100 × 7 shrinks one axis and stretches the other; a flat colour survives only if the filter
// weights sum to one on both.
TEST(ArtworkPalette, ThumbnailKeepsAUniformColourAndExactSizesUntouched) {
  auto image = filled(100, 7, {10, 200, 30, 255});
  auto small = thumbnail(image, 100, 7);
  ASSERT_EQ(small.size(), 32u * 32 * 4);
  for (std::size_t i = 0; i < small.size(); i += 4) {
    ASSERT_EQ(small[i], 10);
    ASSERT_EQ(small[i + 1], 200);
  }
  auto exact = filled(32, 32, {1, 2, 3, 4});
  // One channel of the second pixel stands out, so any filtering of an image already 32 × 32 would
  // spread it to its neighbours.
  exact[5] = 99;
  EXPECT_EQ(thumbnail(exact, 32, 32), exact);
}

// Hue 0 falls in the first of 24 bins, and the bin's centre is reported: 0.5 / 24, about 0.021.
// The pixel's own saturation is 210 / 230, about 0.91, but 0.62 is expected.
TEST(ArtworkPalette, SaturatedRedPicksItsHueBin) {
  auto red = premultiplied(filled(32, 32, {230, 20, 20, 255}));
  Aurora aurora = aurora_colors(red);
  EXPECT_DOUBLE_EQ(aurora.hue, 0.5 / 24);
  EXPECT_DOUBLE_EQ(aurora.saturation, 0.62);
  EXPECT_EQ(artwork_colors(red)[0], "#e61414");
}

}  // namespace artwork_palette_test
}  // namespace
}  // namespace halvo::music_artwork

#include <unistd.h>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::music_artwork {
namespace {
namespace artwork_palette_test {

// ImageMagick's triangle filter is the same tent kernel; the thumbnails agree within 1 per channel.
TEST(ArtworkPalette, ThumbnailMatchesImageMagicksTriangleFilter) {
  const std::string convert = "/usr/bin/convert";
  if (access(convert.c_str(), X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  std::string source = dir / "source.png";
  auto made = testing::run_program(convert, {.args = {"-size", "97x61", "plasma:fractal", "-seed", "7", source}});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The source is read back as raw RGBA, so both resizers start from the same pixels and the
  // pattern drawn does not matter.
  auto raw = testing::run_program(convert, {.args = {source, "-depth", "8", "rgba:-"}});
  ASSERT_EQ(raw.exit_code, 0);
  // The exclamation mark makes ImageMagick ignore the aspect ratio, as the square thumbnail does.
  auto reference = testing::run_program(
      convert, {.args = {source, "-colorspace", "sRGB", "-filter", "Triangle", "-resize", "32x32!", "-depth", "8", "rgba:-"}});
  ASSERT_EQ(reference.exit_code, 0);
  std::vector<std::uint8_t> pixels(raw.out.begin(), raw.out.end());
  ASSERT_EQ(pixels.size(), 97u * 61 * 4);
  auto ours = thumbnail(pixels, 97, 61);
  ASSERT_EQ(reference.out.size(), ours.size());
  int worst = 0;
  // The output is held as char, where 200 may read as -56; the cast restores the byte before
  // subtracting.
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(int(ours[i]) - int(static_cast<std::uint8_t>(reference.out[i]))));
  EXPECT_LE(worst, 1);
}

}  // namespace artwork_palette_test
}  // namespace
}  // namespace halvo::music_artwork
