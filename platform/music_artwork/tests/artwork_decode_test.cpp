/*
 * Runs decode_artwork on files made by ImageMagick, on headers built by hand and on one large PNG
 * from the project's own encoder. The ImageMagick tests write into a temporary directory, read the
 * bytes back and compare a few pixels, and they are skipped where the tool is absent. The
 * hand-built headers need no tool and check which kind of failure and which sentence come back.
 */
#include "platform/music_artwork/artwork_decode.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "glaze/image/image_decoding.h"
#include "platform/music_artwork/artwork_download.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::music_artwork {
namespace {
namespace artwork_decode_test {

const std::string kConvert = "/usr/bin/convert";

// A file that cannot be opened gives an empty vector, not an error, so the failure shows up later
// in the decode.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs convert with args plus the output and returns the bytes written. The part before the colon
// stays in front of the full path, so "ico:mask" writes a file called mask in dir as an icon.
std::vector<std::uint8_t> made_by_imagemagick(const testing::TempDir& dir, std::vector<std::string> args,
                                              const std::string& output) {
  // "format:name": the format is named to ImageMagick, the file itself carries no extension.
  auto colon = output.find(':');
  std::string path = dir / output.substr(colon + 1);
  args.push_back(output.substr(0, colon + 1) + path);
  // ImageMagick alone can take seconds on a loaded machine.
  auto made = testing::run_program(kConvert, {.args = args, .deadline = std::chrono::seconds(90)});
  // An EXPECT, because ASSERT macros cannot be used in a function that returns a value. The test
  // goes on with whatever bytes there are.
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return read_file(path);
}

// The pixel at (x, y) as straight-alpha RGBA.
std::array<int, 4> pixel(const ArtworkPixels& image, std::uint32_t x, std::uint32_t y) {
  // The row offset is widened before multiplying so that large images do not overflow 32 bits.
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Every format the artwork may come in, recognised from its bytes (the names carry no
// extension the decoder could look at) and decoded the right way round: red left, blue right.
TEST(ArtworkDecode, EveryFormatFromItsBytes) {
  if (access(kConvert.c_str(), X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  struct Case {
    std::string format;
    std::vector<std::string> extra;
    int tolerance;
    std::uint32_t width = 40;
  };
  // The icons: one bitmap, the larger of two bitmaps, and a 256-pixel one stored as PNG.
  const Case cases[] = {{"png", {}, 0},
                        {"jpeg", {"-quality", "95"}, 6},
                        {"webp", {"-define", "webp:lossless=true"}, 0},
                        {"gif", {}, 0},
                        {"bmp", {}, 0},
                        {"tiff", {}, 0},
                        {"ico", {}, 0},
                        {"ico", {"-define", "icon:auto-resize=16,40"}, 0},
                        {"ico", {"-define", "icon:auto-resize=256"}, 0, 256}};
  for (const Case& c : cases) {
    // Two 20 × 30 tiles joined side by side make a 40 × 30 picture, which is where the default
    // expected width of 40 comes from.
    std::vector<std::string> args = {"-size", "20x30", "xc:#ff0000", "-size", "20x30", "xc:#0000ff", "+append"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The cases share one file name, so each overwrites the last; the name gives the decoder no
    // hint.
    auto bytes = made_by_imagemagick(dir, args, c.format + ":image");
    auto image = decode_artwork(bytes);
    ASSERT_TRUE(image) << c.format << ": " << image.error().message;
    EXPECT_EQ(image->width, c.width) << c.format << " " << c.extra.size();
    EXPECT_EQ(image->rgba.size(), std::size_t(image->width) * image->height * 4) << c.format;
    // The samples sit near the outer edges, away from the red and blue border, where lossy
    // compression would blend the two. Swapped channels or a mirrored row would fail here.
    auto left = pixel(*image, 2, image->height / 2), right = pixel(*image, image->width - 3, image->height / 2);
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_NEAR(left[channel], (std::array<int, 4>{255, 0, 0, 255})[channel], c.tolerance) << c.format;
      EXPECT_NEAR(right[channel], (std::array<int, 4>{0, 0, 255, 255})[channel], c.tolerance) << c.format;
    }
  }
}

// An icon's transparency mask and its palette: a 4-bit icon with a transparent half.
TEST(ArtworkDecode, IconMaskMakesPixelsTransparent) {
  if (access(kConvert.c_str(), X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  // The green rectangle fills columns 0 to 7 of 16, leaving the right half transparent.
  auto bytes = made_by_imagemagick(
      dir, {"-size", "16x16", "xc:none", "-fill", "#00ff00", "-draw", "rectangle 0,0 7,15", "-colors", "4"}, "ico:mask");
  auto image = decode_artwork(bytes);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(pixel(*image, 2, 8), (std::array<int, 4>{0, 255, 0, 255}));
  // Only alpha is compared, since the colour under a fully transparent pixel carries no meaning.
  EXPECT_EQ(pixel(*image, 12, 8)[3], 0);
}

// The start of a PNG up to the end of its IHDR chunk, with no pixel data after it. This lets a
// test claim a huge size with 33 bytes. The last four bytes fill the checksum's place with zeros.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores its numbers with the high byte first.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// Sizes are judged from the header before any pixel is decoded; damaged and unknown bytes get
// their own sentences.
TEST(ArtworkDecode, SizesAndDamageAreRefusedWithTheirSentences) {
  const std::string unreadable_format = "The image format could not be read.";
  const std::string unsupported =
      "The image format is unsupported or damaged. HEIC backgrounds need the macOS native decoder.";
  // Width 0 and height 10, each in two bytes with the low byte first.
  std::vector<std::uint8_t> gif_zero = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 10, 0, 0, 0, 0};
  // 54 bytes are the 14-byte file header and the 40-byte bitmap header. Width is set to 10, while
  // the height at byte 22 is left at zero.
  std::vector<std::uint8_t> bmp_zero(54, 0);
  bmp_zero[0] = 'B', bmp_zero[1] = 'M', bmp_zero[14] = 40, bmp_zero[18] = 10;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    ArtworkFailureKind kind;
    std::string message;
  };
  // 6325 squared is 40,005,625, just over 40 million, and is too large. A zero side gets that same
  // answer, whereas a 40,000,000-pixel side fails as unsupported. The 10 × 10 header passes the
  // size check and fails for want of pixels.
  const Case cases[] = {
      {"6325 squared", png_header(6325, 6325), ArtworkFailureKind::too_large, std::string(kTooLarge)},
      {"zero width png", png_header(0, 10), ArtworkFailureKind::too_large, std::string(kTooLarge)},
      {"zero width gif", gif_zero, ArtworkFailureKind::too_large, std::string(kTooLarge)},
      {"zero height bmp", bmp_zero, ArtworkFailureKind::too_large, std::string(kTooLarge)},
      {"side over the decoder limit", png_header(40'000'000, 1), ArtworkFailureKind::unreadable, unsupported},
      {"unknown bytes", {'h', 'e', 'l', 'l', 'o'}, ArtworkFailureKind::unreadable, unreadable_format},
      {"html", std::vector<std::uint8_t>({'<', 's', 'v', 'g', '>'}), ArtworkFailureKind::unreadable, unreadable_format},
      {"png header cut short", png_header(10, 10), ArtworkFailureKind::unreadable, unsupported},
  };
  for (const Case& c : cases) {
    auto image = decode_artwork(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().kind, c.kind) << c.name;
    EXPECT_EQ(image.error().message, c.message) << c.name;
  }
}

// Decoders often return a partly filled picture for a cut file; here that must count as a failure.
TEST(ArtworkDecode, TruncatedFilesAreNotPatchedUp) {
  if (access(kConvert.c_str(), X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  testing::TempDir dir;
  for (std::string format : {"png", "jpeg", "gif", "webp"}) {
    auto bytes = made_by_imagemagick(dir, {"-size", "64x64", "plasma:fractal", "-seed", "3"}, format + ":whole");
    // The whole file has to decode first, otherwise the refusal below could have a cause other
    // than the cut.
    ASSERT_TRUE(decode_artwork(bytes)) << format;
    bytes.resize(bytes.size() * 2 / 3);
    auto cut = decode_artwork(bytes);
    ASSERT_FALSE(cut) << format;
    EXPECT_EQ(cut.error().message, "The image could not be decoded completely.") << format;
  }
}

// The largest square under the pixel bound decodes.
TEST(ArtworkDecode, LargestAllowedSquareDecodes) {
  glaze::ImageFrame frame;
  // 6324 squared is 39,992,976, the last square below 40 million.
  frame.width = frame.height = 6324;
  frame.pixels.assign(std::size_t(6324) * 6324 * 4, 0x40);
  auto png = glaze::encode_png(frame, glaze::PngEffort::fast);
  ASSERT_TRUE(png);
  // Frees about 160 MB of source pixels before the decoder allocates as much again.
  frame.pixels = {};
  auto image = decode_artwork(*png);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 6324u);
  // Colour and alpha are both 0x40, so a decoder that multiplied colour by alpha would return
  // about 0x10 and be caught. Equal channels make the channel order irrelevant.
  EXPECT_EQ(pixel(*image, 6000, 6000), (std::array<int, 4>{0x40, 0x40, 0x40, 0x40}));
}

}  // namespace artwork_decode_test
}  // namespace
}  // namespace halvo::music_artwork
