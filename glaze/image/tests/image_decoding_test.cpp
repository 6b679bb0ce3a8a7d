// Decoding of every format from fixtures made by the formats' own encoders, SVG rendering through
// librsvg, and the bounds on frames.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "glaze/image/image_decoding.h"
#include "glaze/image/tests/encoders.h"
#include "testing/temp_dir.h"

namespace glaze {
namespace {
namespace image_decoding_test {

using testing::Bytes;
using testing::Picture;

// A 3 × 2 picture with a distinct colour in each pixel and one half-transparent pixel.
Picture pattern(bool with_alpha = true) {
  // Six distinct colours make a swapped row, column or channel show up in the comparison. Without
  // alpha the last pixel is 255 instead of 128, as the BMP and GIF fixtures cannot hold partial
  // alpha.
  return Picture{3, 2, {255, 0, 0, 255,    0, 255, 0, 255,  0, 0, 255, 255,
                        255, 255, 0, 255,  0, 255, 255, 255, 255, 0, 255, static_cast<std::uint8_t>(with_alpha ? 128 : 255)}};
}

Bytes to_bgra(const Picture& p) {
  Bytes out = p.rgba;
  // Swaps red and blue in each four-byte pixel: 255, 0, 0, 255 becomes 0, 0, 255, 255. Green and
  // alpha keep their places.
  for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

// The span only borrows the bytes. A temporary passed in lives to the end of the full expression,
// long enough for a decoding call but not for a stored view.
ImageBytes view(const Bytes& b) { return ImageBytes(b.data(), b.size()); }

TEST(GlazeImageDecoding, EveryFormatDecodesToTheFixturesPixels) {
  struct Case {
    const char* name;
    ImageFormat format;
    Bytes bytes;
    Picture expected;
  };
  // JPEG is absent because it is lossy and its pixels cannot be compared exactly; it has a test
  // with a tolerance.
  std::vector<Case> cases = {
      {"png", ImageFormat::Png, testing::encode_png(pattern()), pattern()},
      {"webp", ImageFormat::Webp, testing::encode_webp(pattern()), pattern()},
      {"tiff", ImageFormat::Tiff, testing::encode_tiff(pattern(false)), pattern(false)},
      {"bmp", ImageFormat::Bmp, testing::encode_bmp(pattern(false)), pattern(false)},
      {"gif", ImageFormat::Gif, testing::encode_gif({pattern(false)}, {0}), pattern(false)},
  };
  for (const auto& c : cases) {
    // Each fixture is checked three ways: its signature is recognised, it decodes with the format
    // guessed, and it decodes with the format declared. Both decodes must give the same pixels.
    EXPECT_EQ(guess_image_format(view(c.bytes)), c.format) << c.name;
    auto image = resource_bytes_to_render_image(view(c.bytes));
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message;
    ASSERT_EQ((*image)->frame_count(), 1u) << c.name;
    EXPECT_EQ((*image)->size(0), (Size<int>{3, 2})) << c.name;
    EXPECT_EQ((*image)->as_bytes(0), to_bgra(c.expected)) << c.name;
    EXPECT_EQ((*image)->scale_factor(), 1.0f);
    auto declared = image_to_render_image(Image{c.format, c.bytes, 7});
    ASSERT_TRUE(declared.has_value()) << c.name << ": " << declared.error().message;
    EXPECT_EQ((*declared)->as_bytes(0), to_bgra(c.expected)) << c.name;
  }
}

TEST(GlazeImageDecoding, HeadersGiveFormatAndSizeAndFramesEncodeBackToPng) {
  const std::vector<std::pair<ImageFormat, Bytes>> cases = {
      {ImageFormat::Png, testing::encode_png(pattern())},         {ImageFormat::Jpeg, testing::encode_jpeg(pattern(false))},
      {ImageFormat::Webp, testing::encode_webp(pattern())},       {ImageFormat::Tiff, testing::encode_tiff(pattern(false))},
      {ImageFormat::Bmp, testing::encode_bmp(pattern(false))},    {ImageFormat::Gif, testing::encode_gif({pattern(false)}, {0})},
  };
  for (const auto& [format, bytes] : cases) {
    auto size = read_image_size(view(bytes));
    ASSERT_TRUE(size) << static_cast<int>(format) << ": " << size.error().message;
    EXPECT_EQ(size->format, format);
    EXPECT_EQ(size->width, 3u);
    EXPECT_EQ(size->height, 2u);
  }
  // A signature of no known image format gives an error, not a size of zero.
  EXPECT_FALSE(read_image_size(view(Bytes{'%', 'P', 'D', 'F'})));

  auto frame = decode_raster_frames(view(testing::encode_png(pattern())), ImageFormat::Png);
  ASSERT_TRUE(frame);
  // Unqualified, this is the encoder under test, which takes a BGRA frame, not the fixture encoder
  // in the testing namespace. The round trip shows that it restores the channel order and keeps
  // the half-transparent pixel.
  auto png = encode_png(*frame);
  ASSERT_TRUE(png) << png.error().message;
  auto again = decode_raster_frames(view(*png), ImageFormat::Png);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels, to_bgra(pattern()));
  // A 2 × 2 frame needs 16 bytes of pixels; with only 3, encoding must fail and not read past the
  // end.
  EXPECT_FALSE(encode_png(ImageFrame{2, 2, Bytes(3), {}, 0, 0}));
}

TEST(GlazeImageDecoding, OneRedPixelBecomesBlueGreenRedAlpha) {
  auto image = resource_bytes_to_render_image(view(testing::encode_png(testing::solid(1, 1, 255, 0, 0))));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ((*image)->as_bytes(0), (Bytes{0, 0, 255, 255}));
  // A still image carries a zero delay.
  EXPECT_EQ((*image)->delay(0), (FrameDelay{0, 1}));
}

TEST(GlazeImageDecoding, JpegDecodesCloseToItsColour) {
  Bytes jpeg = testing::encode_jpeg(testing::solid(16, 16, 200, 40, 10));
  EXPECT_EQ(guess_image_format(view(jpeg)), ImageFormat::Jpeg);
  auto image = resource_bytes_to_render_image(view(jpeg));
  ASSERT_TRUE(image.has_value()) << image.error().message;
  const Bytes& px = (*image)->as_bytes(0);
  ASSERT_EQ(px.size(), 16u * 16 * 4);
  // The expected values are in BGRA order, so blue, 10, comes first. The margin of 6 allows for
  // the colour conversion and quantisation of lossy JPEG.
  EXPECT_NEAR(px[0], 10, 6);
  EXPECT_NEAR(px[1], 40, 6);
  EXPECT_NEAR(px[2], 200, 6);
  // JPEG has no alpha, so the decoder has to fill in full opacity.
  EXPECT_EQ(px[3], 255);
}

TEST(GlazeImageDecoding, GifFramesAreCompositedWithTheirDelays) {
  Picture first = testing::solid(2, 1, 255, 0, 0);
  Picture second = testing::solid(2, 1, 0, 0, 255);
  // Index 7 is the alpha byte of the second pixel: 1 * 4 + 3.
  second.rgba[7] = 0;  // the second pixel of frame two is transparent
  Bytes gif = testing::encode_gif({first, second}, {10, 0});
  auto image = resource_bytes_to_render_image(view(gif));
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ((*image)->frame_count(), 2u);
  // GIF delays count hundredths of a second, so 10 becomes 100 ms. The second frame's zero stays
  // zero and is not raised to some minimum.
  EXPECT_EQ((*image)->delay(0), (FrameDelay{100, 1}));
  EXPECT_EQ((*image)->delay(1), (FrameDelay{0, 1}));
  EXPECT_EQ((*image)->as_bytes(0), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
  // Frame one was disposed to the background, so the transparent pixel shows nothing.
  EXPECT_EQ((*image)->as_bytes(1), (Bytes{255, 0, 0, 255, 0, 0, 0, 0}));

  // A damaged later frame fails the whole image.
  Bytes damaged(gif.begin(), gif.end() - 6);
  EXPECT_FALSE(resource_bytes_to_render_image(view(damaged)).has_value());
}

TEST(GlazeImageDecoding, AnimatedWebpGivesEveryFrameAsAResourceAndOneAsAnImage) {
  Bytes webp = testing::encode_webp_animation({testing::solid(2, 2, 255, 0, 0), testing::solid(2, 2, 0, 255, 0)}, {50, 70});
  auto resource = resource_bytes_to_render_image(view(webp));
  ASSERT_TRUE(resource.has_value()) << resource.error().message;
  ASSERT_EQ((*resource)->frame_count(), 2u);
  EXPECT_EQ((*resource)->delay(0), (FrameDelay{50, 1}));
  EXPECT_EQ((*resource)->delay(1), (FrameDelay{70, 1}));
  // The frames are pure red and pure green, so one byte identifies them: green at index 1 here,
  // and red at index 2 for the first frame below.
  EXPECT_EQ((*resource)->as_bytes(1)[1], 255);
  auto image = image_to_render_image(Image{ImageFormat::Webp, webp, 1});
  ASSERT_TRUE(image.has_value()) << image.error().message;
  // With a declared format only the first frame is decoded, although the same bytes gave two
  // frames as a resource.
  EXPECT_EQ((*image)->frame_count(), 1u);
  EXPECT_EQ((*image)->as_bytes(0)[2], 255);
}

TEST(GlazeImageDecoding, DeclaredFormatIsTrustedAndResourcesAreSniffed) {
  Bytes jpeg = testing::encode_jpeg(testing::solid(4, 4, 0, 0, 0));
  // JPEG bytes declared as PNG must fail, which shows that the declared format is not corrected by
  // sniffing.
  EXPECT_FALSE(image_to_render_image(Image{ImageFormat::Png, jpeg, 1}).has_value());
  EXPECT_TRUE(resource_bytes_to_render_image(view(jpeg)).has_value());
  // Bytes of no known signature go to the SVG renderer, never to a raster decoder.
  std::string junk = "GIF-ish but not";
  auto failed = resource_bytes_to_render_image(ImageBytes(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
  ASSERT_FALSE(failed.has_value());
  // The word SVG in the message shows which path handled the bytes.
  EXPECT_NE(failed.error().message.find("SVG"), std::string::npos) << failed.error().message;
}

constexpr const char* kTenByFive =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"><rect width="10" height="5" fill="#ff0000"/></svg>)";

TEST(GlazeImageDecoding, SvgResourcesRenderAtScaleTwoAndImagesAtOne) {
  Bytes svg(kTenByFive, kTenByFive + std::strlen(kTenByFive));
  auto resource = resource_bytes_to_render_image(view(svg));
  ASSERT_TRUE(resource.has_value()) << resource.error().message;
  // The 10 × 5 drawing has twice the pixels each way, and with a scale factor of 2 its logical
  // size is still 10 × 5.
  EXPECT_EQ((*resource)->size(0), (Size<int>{20, 10}));
  EXPECT_EQ((*resource)->scale_factor(), 2.0f);
  // The first pixel is the red fill in BGRA order.
  EXPECT_EQ(Bytes((*resource)->as_bytes(0).begin(), (*resource)->as_bytes(0).begin() + 4), (Bytes{0, 0, 255, 255}));
  auto image = image_to_render_image(Image{ImageFormat::Svg, svg, 3});
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ((*image)->size(0), (Size<int>{10, 5}));
  EXPECT_EQ((*image)->scale_factor(), 1.0f);
  // Given only a width, the height follows the drawing's proportions: 40 * 5 / 10 = 20.
  auto by_width = SvgRenderer::render_pixmap(view(svg), SvgWidth{40});
  ASSERT_TRUE(by_width.has_value());
  EXPECT_EQ(by_width->width, 40u);
  EXPECT_EQ(by_width->height, 20u);
}

TEST(GlazeImageDecoding, SvgWithoutUsableSizeFailsAsAnInvalidSize) {
  // A width of zero leaves no pixels to draw, so rendering must report an error and not return an
  // empty pixmap.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="5"/>)";
  auto result = SvgRenderer::render_pixmap(ImageBytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), SvgScale{1});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("invalid"), std::string::npos) << result.error().message;
}

TEST(GlazeImageDecoding, SvgCannotReadLocalFiles) {
  halvo::testing::TempDir dir;
  Bytes red = testing::encode_png(testing::solid(10, 10, 255, 0, 0));
  std::string png = dir.write("red.png", std::string(red.begin(), red.end()));
  // The drawing refers to a PNG that really exists and is opaque red, so if it were loaded, pixels
  // with non-zero alpha would appear.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)"
                    R"(<image width="10" height="10" xlink:href="file://)" + png + R"("/></svg>)";
  auto result = SvgRenderer::render_pixmap(ImageBytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), SvgScale{1});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Rendering itself succeeds and the reference draws nothing. Starting at 3 in steps of 4 visits
  // each pixel's alpha byte, and each must be 0.
  for (std::size_t i = 3; i < result->rgba.size(); i += 4) ASSERT_EQ(result->rgba[i], 0) << "pixel " << i / 4;
}

TEST(GlazeImageDecoding, PremultipliedSvgPixelsBecomeStraightAlpha) {
  ImageFrame frame = svg_pixmap_to_frame(SvgPixmap{2, 1, {64, 0, 0, 128, 10, 20, 30, 0}});
  // Red 64 at alpha 128 becomes 64 * 255 / 128 = 127.5, cut to 127, and moves to the third byte.
  // The second pixel has alpha 0, so there is nothing to divide by: its colours are only
  // reordered.
  EXPECT_EQ(frame.pixels, (Bytes{0, 0, 127, 128, 30, 20, 10, 0}));
}

// Sets the GIF's logical screen to `width` × `height`.
Bytes with_screen(Bytes gif, std::uint16_t width, std::uint16_t height) {
  // The screen size follows the six-byte signature as two little-endian 16-bit values: 10000 is
  // 0x2710, stored as 0x10, 0x27. The bytes are taken by value, so the caller's GIF keeps its own
  // size.
  gif[6] = static_cast<std::uint8_t>(width);
  gif[7] = static_cast<std::uint8_t>(width >> 8);
  gif[8] = static_cast<std::uint8_t>(height);
  gif[9] = static_cast<std::uint8_t>(height >> 8);
  return gif;
}

TEST(GlazeImageDecoding, OverBoundImagesAreRefusedWithTheBound) {
  Bytes one = testing::encode_gif({testing::solid(1, 1, 1, 2, 3)}, {0});
  // The frame itself is still 1 × 1. The canvas of 100,000,000 pixels is what breaks the per-frame
  // bound, because frames are composited at canvas size.
  auto huge = resource_bytes_to_render_image(view(with_screen(one, 10000, 10000)));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message, "image frame of 10000 x 10000 pixels exceeds the bound of 50000000 pixels per frame");

  std::vector<Picture> nine(9, testing::solid(1, 1, 1, 2, 3));
  // Each canvas has 25,000,000 pixels, within the per-frame bound. Eight frames come to exactly
  // 200,000,000, so it takes the ninth to pass the total.
  auto total = resource_bytes_to_render_image(view(with_screen(testing::encode_gif(nine, std::vector<int>(9, 1)), 5000, 5000)));
  ASSERT_FALSE(total.has_value());
  EXPECT_EQ(total.error().message, "image frames exceed the bound of 200000000 pixels in total");

  // One frame more than allowed, each a single pixel, so the pixel bounds are far off and only the
  // frame count can refuse it.
  std::vector<Picture> many(kMaxImageFrames + 1, testing::solid(1, 1, 1, 2, 3));
  auto frames = resource_bytes_to_render_image(view(testing::encode_gif(many, std::vector<int>(many.size(), 1))));
  ASSERT_FALSE(frames.has_value());
  EXPECT_EQ(frames.error().message, "image has more than the bound of 10000 frames");

  // At scale 1 this asks for 400,000,000 pixels, so the per-frame bound holds for SVG as well.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>)";
  auto big_svg = SvgRenderer::render_pixmap(ImageBytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), SvgScale{1});
  ASSERT_FALSE(big_svg.has_value());
  EXPECT_NE(big_svg.error().message.find("50000000"), std::string::npos);
}

TEST(GlazeImageDecoding, ImagesTakeConsecutiveIds) {
  Bytes png = testing::encode_png(testing::solid(1, 1, 0, 0, 0));
  auto a = resource_bytes_to_render_image(view(png));
  auto b = image_to_render_image(Image{ImageFormat::Png, png, 0});
  ASSERT_TRUE(a && b);
  // Ids come from one process-wide counter, so this holds only while nothing else builds a
  // RenderImage between the two calls. It also shows that each decode takes exactly one id.
  EXPECT_EQ((*b)->id(), (*a)->id() + 1);
}

}  // namespace image_decoding_test
}  // namespace
}  // namespace glaze
