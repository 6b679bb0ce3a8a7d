// Scenes drawn offscreen on lavapipe and compared with committed images; a few pixels are also
// checked against the shading rules directly, so that a golden image cannot hide a wrong rule.

#include <cmath>
#include <functional>
#include <optional>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "glaze/contour/contour_words.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/golden.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "glaze/renderer/tests/png_image.h"
#include "testing/run_program.h"

namespace glaze::gpu {
namespace {
namespace golden_scene_test {

using testing::lavapipe_context;
using testing::RgbaImage;

constexpr std::uint32_t kWidth = 256;
constexpr std::uint32_t kHeight = 192;

const ContentMask kWhole{{{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}}};

Hsla hsla(float h, float s, float l, float a = 1) { return {h, s, l, a}; }

Background solid(Hsla c) {
  Background b;
  b.solid = c;
  return b;
}

scene::Quad quad(float x, float y, float w, float h, Background bg) {
  scene::Quad q;
  q.bounds = {{x, y}, {w, h}};
  q.content_mask = kWhole;
  q.background = bg;
  return q;
}

struct Pixel {
  int r, g, b, a;
};

Pixel at(const OffscreenImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class RendererGoldenScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KIV_PATH_SAMPLE_COUNT", "4", 1);
    renderer_ = GpuRenderer::create_offscreen(lavapipe_context(), kWidth, kHeight);
  }
  OffscreenImage draw(Scene& scene, const FrameContours* contours = nullptr) {
    scene.finish();
    renderer_->draw(scene, contours);
    return renderer_->read_back();
  }
  std::unique_ptr<GpuRenderer> renderer_;
};

TEST_F(RendererGoldenScene, BorderedDashedAndGradientQuads) {
  Scene scene;
  // Plain: no radii, no borders, no smoothing.
  scene.insert_primitive(quad(8, 8, 40, 40, solid(hsla(0, 1, 0.5))));
  // Rounded with a solid border.
  scene::Quad bordered = quad(56, 8, 64, 48, solid(hsla(0.6f, 0.5f, 0.5f)));
  bordered.corner_radii = Corners<float>::all(12);
  bordered.border_widths = Edges<float>::all(4);
  bordered.border_color = hsla(0, 0, 1);
  scene.insert_primitive(bordered);
  // Dashed, square and rounded.
  scene::Quad dashed = quad(128, 8, 56, 48, solid(hsla(0.3f, 0.6f, 0.4f)));
  dashed.border_style = BorderStyle::Dashed;
  dashed.border_widths = Edges<float>::all(3);
  dashed.border_color = hsla(0.15f, 1, 0.5f);
  scene.insert_primitive(dashed);
  dashed.bounds = {{192, 8}, {56, 48}};
  dashed.corner_radii = Corners<float>::all(10);
  scene.insert_primitive(dashed);
  // Gradients: sRGB left to right (angle 90) and Oklab bottom to top (angle 0).
  Background gradient;
  gradient.kind = BackgroundKind::LinearGradient;
  gradient.parameter = 90;
  gradient.stops[0] = {hsla(0, 1, 0.5f), 0};
  gradient.stops[1] = {hsla(0.66f, 1, 0.5f), 1};
  scene.insert_primitive(quad(8, 72, 112, 40, gradient));
  gradient.parameter = 0;
  gradient.color_space = 1;
  scene.insert_primitive(quad(128, 72, 120, 40, gradient));
  // Slash pattern: stripes 4 wide with 4 gaps.
  Background slash;
  slash.kind = BackgroundKind::PatternSlash;
  slash.solid = hsla(0.8f, 0.7f, 0.5f);
  slash.parameter = float(4 * 255) * 65535.0f + float(4 * 255);
  scene.insert_primitive(quad(8, 120, 240, 64, slash));
  OffscreenImage image = draw(scene);

  Pixel plain = at(image, 28, 28);
  EXPECT_EQ(plain.r, 255);
  EXPECT_EQ(plain.g, 0);
  EXPECT_EQ(plain.b, 0);
  EXPECT_EQ(plain.a, 255);
  // The plain quad's corner pixel is fully covered (no edge smoothing).
  EXPECT_EQ(at(image, 8, 8).a, 255);
  // The border is white, the rounded corner outside it is empty.
  Pixel border = at(image, 88, 9);
  EXPECT_GT(border.r, 240);
  EXPECT_GT(border.g, 240);
  EXPECT_EQ(at(image, 57, 9).a, 0);
  // Gradient at angle 90: red at the left edge, blue at the right.
  Pixel left = at(image, 9, 92);
  Pixel right = at(image, 118, 92);
  EXPECT_GT(left.r, 200);
  EXPECT_LT(left.b, 60);
  EXPECT_GT(right.b, 200);
  EXPECT_LT(right.r, 60);
  // Angle 0 runs from bottom (first stop, red) to top (second, blue).
  EXPECT_GT(at(image, 188, 110).r, 200);
  EXPECT_GT(at(image, 188, 73).b, 200);
  // A dashed square border begins with a dash at the corner.
  EXPECT_GT(at(image, 129, 9).r, 200);
  testing::expect_matches_golden("bordered_dashed_gradient_quads", image);
}

// Backgrounds, panels and carets take the plain stage; one corner or border in a batch sends
// its run through the lean stage, which must draw the plain quads exactly as the plain stage
// does, while a gradient or a contour takes a run of its own through the full stage and leaves
// the quads beside it theirs. Large plain fills keep a run of their own (opaque ones drawn
// without blending), so the small plain quads beside the odd one are what the lean stage draws.
TEST_F(RendererGoldenScene, PlainQuadsDrawAsTheLeanStageDrawsThem) {
  struct Case {
    const char* name;
    std::function<void(scene::Quad&)> change;  // makes the see-through quad other than plain
    PipelineSlot slot;
  };
  const Case cases[] = {
      {"plain", [](scene::Quad&) {}, &GpuPipelines::quads_plain},
      {"rounded", [](scene::Quad& q) { q.corner_radii = Corners<float>::all(4); }, &GpuPipelines::quads_lean},
      {"bordered", [](scene::Quad& q) { q.border_widths.left = 1; }, &GpuPipelines::quads_lean},
      {"gradient", [](scene::Quad& q) { q.background.kind = BackgroundKind::LinearGradient; }, &GpuPipelines::quads},
      {"contour", [](scene::Quad& q) { q.contour_reference = 1; }, &GpuPipelines::quads},
  };
  std::optional<OffscreenImage> plain_image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.insert_primitive(quad(0, 0, kWidth, kHeight, solid(hsla(0.6f, 0.2f, 0.1f))));
    // Wholly transparent: it changes its run's stage, not a pixel.
    scene::Quad other = quad(20, 20, 10, 10, solid(hsla(0, 1, 0.5, 0)));
    c.change(other);
    scene.insert_primitive(other);
    scene.insert_primitive(quad(30.25f, 24.5f, 40, 12, solid(hsla(0.8f, 0.6f, 0.5f, 0.7f))));
    scene.insert_primitive(quad(200, 20, 2, 20, solid(hsla(0, 0, 1))));  // a caret
    scene.insert_primitive(quad(10.5f, 52.25f, 100, 60, solid(hsla(0.1f, 0.8f, 0.5f, 0.6f))));
    scene::Quad masked = quad(60, 80, 120, 110, solid(hsla(0.3f, 0.7f, 0.4f)));
    masked.content_mask = ContentMask{{{70.5f, 90}, {80, 81.5f}}};
    scene.insert_primitive(masked);
    scene.finish();
    const std::vector<PrimitiveBatch> batches = scene_batches(scene);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(quad_pipeline(scene.quads, batches[0]), c.slot);
    const std::vector<QuadRun> runs = quad_runs(scene.quads, batches[0]);
    const bool own_run = c.slot == &GpuPipelines::quads;
    ASSERT_EQ(runs.size(), own_run ? 4u : 3u);
    EXPECT_EQ(runs[0].slot, &GpuPipelines::quads_opaque);  // the background
    // The odd quad, with the small fill and the caret unless it needs the full stage.
    EXPECT_EQ(runs[1].end - runs[1].begin, own_run ? 1u : 3u);
    EXPECT_EQ(runs[1].slot, c.slot);
    if (own_run) {
      EXPECT_EQ(runs[2].end - runs[2].begin, 2u);
      EXPECT_EQ(runs[2].slot, &GpuPipelines::quads_plain);
    }
    // A see-through fill and one whose mask has an edge through pixel centres blend.
    EXPECT_EQ(runs.back().slot, &GpuPipelines::quads_plain);
    if (c.slot == &GpuPipelines::quads) continue;  // the full stage reads contour words this scene has none of
    OffscreenImage image = draw(scene);
    if (!plain_image) {
      plain_image = std::move(image);
      EXPECT_EQ(at(*plain_image, 201, 25).a, 255);
      continue;
    }
    ASSERT_EQ(image.rgba.size(), plain_image->rgba.size());
    EXPECT_TRUE(image.rgba == plain_image->rgba);
  }
}

// An opaque fill drawn without blending colours exactly the pixels, with exactly the colour, that
// blending it does: the same fills cut into pieces too small for a run of their own blend, over
// a pattern that shows any pixel written wrongly, with masks cutting them at whole, quarter and
// three-quarter pixels and rectangles reaching past the target.
TEST_F(RendererGoldenScene, OpaqueFillsDrawAsBlendedFillsDo) {
  struct Fill {
    Bounds<float> bounds;
    Bounds<float> mask;
    Hsla color;
  };
  const Fill fills[] = {
      {{{-1, -1}, {kWidth + 2.0f, 90}}, {{0, 0}, {float(kWidth), float(kHeight)}}, hsla(0.6f, 0.3f, 0.2f)},
      {{{12.25f, 30.75f}, {150, 70}}, {{20, 40.25f}, {120.75f, 200}}, hsla(0.1f, 0.9f, 0.6f)},
      {{{100, 95}, {200, 120}}, {{90.75f, 20}, {140.25f, 160.5f}}, hsla(0.45f, 0.5f, 0.5f)},
  };
  const auto scene_of = [&](bool whole) {
    Scene scene;
    // Stripes of see-through colour under the fills, in a run of their own.
    for (int x = 0; x < int(kWidth); x += 8) scene.insert_primitive(quad(float(x), 0, 3, kHeight, solid(hsla(0, 1, 0.5f, 0.5f))));
    for (const Fill& f : fills) {
      const float step = whole ? std::max(f.bounds.size.width, f.bounds.size.height) : 16;
      for (float y = f.bounds.origin.y; y < f.bounds.origin.y + f.bounds.size.height; y += step)
        for (float x = f.bounds.origin.x; x < f.bounds.origin.x + f.bounds.size.width; x += step) {
          const float w = std::min(step, f.bounds.origin.x + f.bounds.size.width - x);
          const float h = std::min(step, f.bounds.origin.y + f.bounds.size.height - y);
          scene::Quad piece = quad(x, y, w, h, solid(f.color));
          piece.content_mask = ContentMask{f.mask};
          scene.insert_primitive(piece);
        }
    }
    scene.finish();
    return scene;
  };
  Scene whole = scene_of(true);
  Scene pieces = scene_of(false);
  std::size_t opaque_runs = 0;
  for (const PrimitiveBatch& batch : scene_batches(whole)) {
    if (batch.kind != PrimitiveKind::Quads) continue;
    for (const QuadRun& run : quad_runs(whole.quads, batch)) opaque_runs += run.slot == &GpuPipelines::quads_opaque;
  }
  EXPECT_EQ(opaque_runs, 1u);  // the three fills, one after another
  for (const PrimitiveBatch& batch : scene_batches(pieces)) {
    if (batch.kind != PrimitiveKind::Quads) continue;
    for (const QuadRun& run : quad_runs(pieces.quads, batch)) EXPECT_NE(run.slot, &GpuPipelines::quads_opaque);
  }
  // The pieces first: their stage is then built, and the opaque one, alone missing, is built
  // where the whole fills are drawn, not behind a frame that takes the plain stage meanwhile.
  const OffscreenImage drawn_in_pieces = draw(pieces);
  const OffscreenImage drawn_whole = draw(whole);
  ASSERT_EQ(drawn_whole.rgba.size(), drawn_in_pieces.rgba.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < drawn_whole.rgba.size(); ++i) differing += drawn_whole.rgba[i] != drawn_in_pieces.rgba[i];
  EXPECT_EQ(differing, 0u);
  // Outside the second fill's mask the stripes still show: nothing past a mask was written.
  EXPECT_EQ(at(drawn_whole, 17, 95).r, at(drawn_whole, 17, 150).r);
  EXPECT_NE(at(drawn_whole, 21, 95).r, at(drawn_whole, 17, 95).r);
}

// Which quads may be drawn without blending: opaque solid fills whose mask edges all stay clear
// of pixel centres.
TEST(RendererQuadRuns, OnlyOpaqueSolidFillsWithMaskEdgesClearOfPixelCentresSkipBlending) {
  struct Case {
    const char* name;
    std::function<void(scene::Quad&)> change;
    bool opaque;
  };
  const Case cases[] = {
      {"opaque", [](scene::Quad&) {}, true},
      {"see-through", [](scene::Quad& q) { q.background.solid.a = 0.999f; }, false},
      {"rounded", [](scene::Quad& q) { q.corner_radii.bottom_left = 2; }, false},
      {"bordered", [](scene::Quad& q) { q.border_widths.top = 1; }, false},
      {"gradient", [](scene::Quad& q) { q.background.kind = BackgroundKind::LinearGradient; }, false},
      {"contour", [](scene::Quad& q) { q.contour_reference = 3; }, false},
      {"mask at quarter pixels", [](scene::Quad& q) { q.content_mask.bounds = {{10.25f, 5.75f}, {50, 50}}; }, true},
      {"mask edge through centres", [](scene::Quad& q) { q.content_mask.bounds = {{10.5f, 0}, {50, 50}}; }, false},
      {"mask bottom through centres", [](scene::Quad& q) { q.content_mask.bounds = {{0, 0}, {50, 40.5f}}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Quad q = quad(0, 0, 100, 100, solid(hsla(0.2f, 0.5f, 0.5f)));
    c.change(q);
    EXPECT_EQ(opaque_fill(q), c.opaque);
  }
}

TEST_F(RendererGoldenScene, ShadowsAndUnderlines) {
  Scene scene;
  scene::Shadow shadow;
  shadow.bounds = {{32, 32}, {64, 48}};
  shadow.content_mask = kWhole;
  shadow.blur_radius = 6;
  shadow.corner_radii = Corners<float>::all(8);
  shadow.color = hsla(0, 0, 0, 0.8f);
  scene.insert_primitive(shadow);
  scene.insert_primitive(quad(32, 32, 64, 48, solid(hsla(0.55f, 0.6f, 0.7f))));
  scene::Underline straight;
  straight.bounds = {{128, 40}, {112, 4}};
  straight.content_mask = kWhole;
  straight.color = hsla(0, 1, 0.5f, 0.5f);
  straight.thickness = 4;
  scene.insert_primitive(straight);
  scene::Underline wavy = straight;
  wavy.bounds = {{128, 80}, {112, 12}};
  wavy.thickness = 2;
  wavy.wavy = true;
  wavy.color = hsla(0.6f, 1, 0.5f, 1);
  scene.insert_primitive(wavy);
  OffscreenImage image = draw(scene);
  // A non-wavy underline of alpha 0.5 is drawn with alpha 0.25.
  EXPECT_NEAR(at(image, 180, 42).a, 64, 2);
  // The shadow reaches beyond its bounds but not past three blur radii.
  EXPECT_GT(at(image, 64, 82).a, 0);
  EXPECT_EQ(at(image, 64, 80 + 19).a, 0);
  testing::expect_matches_golden("shadows_underlines", image);
}

std::vector<std::uint8_t> disc(int size) {
  std::vector<std::uint8_t> bytes(size * size);
  const float c = (size - 1) / 2.0f;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float d = std::hypot(x - c, y - c) - (c - 1);
      bytes[y * size + x] = static_cast<std::uint8_t>(std::clamp(0.5f - d, 0.0f, 1.0f) * 255);
    }
  return bytes;
}

std::vector<std::uint8_t> bgra_gradient(int w, int h) {
  std::vector<std::uint8_t> bytes(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &bytes[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(255 * y / (h - 1));  // blue
      p[1] = 64;
      p[2] = static_cast<std::uint8_t>(255 * x / (w - 1));  // red
      p[3] = 255;
    }
  return bytes;
}

TEST_F(RendererGoldenScene, GlyphAndEmojiSprites) {
  GpuAtlas& atlas = *renderer_->atlas();
  auto glyph = atlas.get_or_insert_with(RenderGlyphParams{1, 65, 16, {0, 0}, 1, false},
                                        [] { return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{24, 24}, disc(24)}); });
  auto emoji = atlas.get_or_insert_with(RenderGlyphParams{1, 66, 16, {0, 0}, 1, true}, [] {
    return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{32, 32}, bgra_gradient(32, 32)});
  });
  ASSERT_TRUE(glyph && *glyph && emoji && *emoji);
  Scene scene;
  for (int i = 0; i < 4; ++i) {
    scene::MonochromeSprite s;
    s.bounds = {{16.0f + 32 * i, 16}, {24, 24}};
    s.content_mask = kWhole;
    s.color = hsla(0.25f * i, 0.8f, i == 3 ? 0.9f : 0.4f);
    s.tile = **glyph;
    scene.insert_primitive(s);
  }
  scene::MonochromeSprite rotated;
  rotated.bounds = {{176, 16}, {24, 24}};
  rotated.content_mask = kWhole;
  rotated.color = hsla(0, 0, 1);
  rotated.tile = **glyph;
  // Scaled by 2 about the sprite's origin.
  rotated.transformation.rotation_scale[0][0] = 2;
  rotated.transformation.rotation_scale[1][1] = 2;
  rotated.transformation.translation[0] = -176;
  rotated.transformation.translation[1] = -16;
  scene.insert_primitive(rotated);
  scene::PolychromeSprite poly;
  poly.bounds = {{16, 96}, {64, 64}};
  poly.content_mask = kWhole;
  poly.tile = **emoji;
  poly.corner_radii = Corners<float>::all(12);
  scene.insert_primitive(poly);
  poly.bounds = {{96, 96}, {64, 64}};
  poly.grayscale = true;
  poly.opacity = 0.5f;
  scene.insert_primitive(poly);
  OffscreenImage image = draw(scene);
  // The glyph's centre is fully covered in its colour; its corner is empty.
  EXPECT_GT(at(image, 28, 28).a, 240);
  EXPECT_EQ(at(image, 16, 16).a, 0);
  // Grayscale: equal channels, alpha halved by the opacity.
  Pixel gray = at(image, 128, 128);
  EXPECT_NEAR(gray.r, gray.g, 2);
  EXPECT_NEAR(gray.g, gray.b, 2);
  EXPECT_NEAR(gray.a, 128, 3);
  testing::expect_matches_golden("glyph_emoji_sprites", image);
}

scene::Path triangle(Point<float> a, Point<float> b, Point<float> c, Hsla color) {
  scene::Path p;
  p.vertices = {a, b, c};
  float minx = std::min({a.x, b.x, c.x}), miny = std::min({a.y, b.y, c.y});
  float maxx = std::max({a.x, b.x, c.x}), maxy = std::max({a.y, b.y, c.y});
  p.bounds = {{minx, miny}, {maxx - minx, maxy - miny}};
  p.content_mask = kWhole;
  p.color = solid(color);
  return p;
}

TEST_F(RendererGoldenScene, MultisampledPaths) {
  Scene scene;
  scene.insert_primitive(quad(0, 0, 256, 192, solid(hsla(0, 0, 0.15f))));
  scene.insert_primitive(triangle({20, 170}, {120, 20}, {140, 170}, hsla(0.1f, 0.9f, 0.55f)));
  scene.insert_primitive(triangle({100, 160}, {200, 30}, {240, 180}, hsla(0.55f, 0.8f, 0.5f, 0.7f)));
  scene.insert_primitive(quad(110, 90, 40, 40, solid(hsla(0.9f, 0.8f, 0.6f))));
  OffscreenImage image = draw(scene);
  EXPECT_TRUE(renderer_->has_msaa_target());
  // Inside the first triangle: its colour; the quad drawn after covers the paths.
  EXPECT_GT(at(image, 100, 150).r, 200);
  Pixel on_top = at(image, 130, 110);
  EXPECT_GT(on_top.r, 200);
  EXPECT_GT(on_top.b, 100);
  testing::expect_matches_golden("multisampled_paths", image);
}

// Each path pass clears and draws only around its own paths: a later, smaller batch must not
// bring back what an earlier batch left in the intermediate texture, in this frame or the next.
TEST_F(RendererGoldenScene, LaterPathBatchShowsNoEarlierPaths) {
  Scene scene;
  scene.insert_primitive(triangle({0, 0}, {256, 0}, {0, 192}, hsla(0.1f, 0.9f, 0.55f)));
  scene.insert_primitive(quad(0, 0, 256, 192, solid(hsla(0.6f, 0.5f, 0.4f))));
  scene.insert_primitive(triangle({40, 40}, {80, 40}, {40, 80}, hsla(0.35f, 0.8f, 0.5f)));
  OffscreenImage image = draw(scene);
  const Pixel ground = at(image, 200, 150);
  for (int frame = 0; frame < 2; ++frame) {
    // Within the small path's bounds, outside the path: the quad alone.
    for (auto [x, y] : {std::pair{78u, 78u}, std::pair{70u, 75u}, std::pair{50u, 78u}}) {
      const Pixel p = at(image, x, y);
      EXPECT_EQ(std::tie(p.r, p.g, p.b, p.a), std::tie(ground.r, ground.g, ground.b, ground.a)) << x << "," << y;
    }
    EXPECT_GT(at(image, 45, 45).g, 150);
    renderer_->draw(scene);
    image = renderer_->read_back();
  }
}

// A chain table with one mask chain (reference 1) and one analytic chain with a hole
// (reference 2).
FrameContours contour_frame() {
  namespace c = glaze::contour;
  FrameContours f;
  f.words = FrameContours::header_only_words();
  f.words[1] = 2;
  auto put_f = [&](std::size_t i, float v) { std::memcpy(&f.words[i], &v, 4); };
  // Mask: a 32x32 disc at (24, 24).
  const std::vector<std::uint8_t> mask = disc(32);
  const std::uint32_t offset = static_cast<std::uint32_t>(f.words.size());
  f.words.resize(offset + (mask.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < mask.size(); ++i) f.words[offset + i / 4] |= std::uint32_t(mask[i]) << (8 * (i % 4));
  std::size_t e = c::kContourHeaderWords;
  put_f(e + 0, 24);
  put_f(e + 1, 24);
  f.words[e + 2] = 32;
  f.words[e + 3] = 32;
  f.words[e + 4] = offset;
  f.words[e + 5] = static_cast<std::uint32_t>(mask.size());
  // Analytic: a rounded rectangle with a hole.
  const std::uint32_t records = static_cast<std::uint32_t>(f.words.size());
  f.words.resize(records + 16, 0);
  e = c::kContourHeaderWords + c::kContourChainEntryWords;
  f.words[e + 0] = records;
  f.words[e + 1] = 2;
  f.words[e + 6] = c::kContourAnalyticTag;
  put_f(records + 0, 120);
  put_f(records + 1, 24);
  put_f(records + 2, 96);
  put_f(records + 3, 64);
  put_f(records + 4, 16);
  put_f(records + 8, 152);
  put_f(records + 9, 44);
  put_f(records + 10, 32);
  put_f(records + 11, 24);
  put_f(records + 12, 4);
  f.words[records + 14] = c::kContourRecordHole;
  f.words[0] = static_cast<std::uint32_t>(f.words.size());
  return f;
}

TEST_F(RendererGoldenScene, MaskAndAnalyticContourClips) {
  Scene scene;
  // Mask, analytic, no contour, a reference past the chain count.
  const std::pair<scene::Quad, ContourReference> quads[] = {
      {quad(16, 16, 48, 48, solid(hsla(0.33f, 0.8f, 0.45f))), 1},
      {quad(112, 16, 112, 80, solid(hsla(0.0f, 0.8f, 0.5f))), 2},
      {quad(16, 120, 48, 48, solid(hsla(0.6f, 0.8f, 0.5f))), 0},
      {quad(112, 120, 48, 48, solid(hsla(0.15f, 0.8f, 0.5f))), 3},
  };
  for (auto [q, reference] : quads) {
    q.contour_reference = reference;
    scene.insert_primitive(q);
  }
  FrameContours contours = contour_frame();
  OffscreenImage image = draw(scene, &contours);
  EXPECT_GT(at(image, 40, 40).a, 240);   // inside the disc
  EXPECT_EQ(at(image, 26, 26).a, 0);     // outside the disc, inside the quad
  EXPECT_GT(at(image, 130, 80).a, 240);  // inside the rounded rectangle
  EXPECT_EQ(at(image, 168, 56).a, 0);    // in the hole
  EXPECT_EQ(at(image, 121, 25).a, 0);    // cut by the rounded corner
  EXPECT_EQ(at(image, 40, 144).a, 255);  // no contour: unchanged
  EXPECT_EQ(at(image, 136, 144).a, 0);   // a malformed reference draws nothing
  testing::expect_matches_golden("mask_analytic_contour_clips", image);
}

// Words whose header names another count than the frame's are not this frame's: every contour
// reference covers nothing, while a primitive without a contour is drawn as before.
TEST_F(RendererGoldenScene, ContourWordsWhoseHeaderCountIsNotTheFramesCoverNothing) {
  Scene scene;
  for (auto [q, reference] : {std::pair{quad(16, 16, 48, 48, solid(hsla(0.33f, 0.8f, 0.45f))), ContourReference(1)},
                              std::pair{quad(112, 16, 112, 80, solid(hsla(0.0f, 0.8f, 0.5f))), ContourReference(2)},
                              std::pair{quad(16, 120, 48, 48, solid(hsla(0.6f, 0.8f, 0.5f))), ContourReference(0)}}) {
    q.contour_reference = reference;
    scene.insert_primitive(q);
  }
  FrameContours stale = contour_frame();
  stale.words[0] -= 1;  // still a count the buffer holds, but not the frame's
  OffscreenImage image = draw(scene, &stale);
  EXPECT_EQ(at(image, 40, 40).a, 0);    // inside the disc
  EXPECT_EQ(at(image, 130, 80).a, 0);   // inside the rounded rectangle
  EXPECT_EQ(at(image, 40, 144).a, 255); // no contour: unchanged
}

TEST_F(RendererGoldenScene, EmptySceneClearsToTransparentBlack) {
  Scene scene;
  OffscreenImage image = draw(scene);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(image.rgba[i], 0);
}

TEST_F(RendererGoldenScene, PendingContourPreparationSkipsTheFrame) {
  Scene scene;
  scene.insert_primitive(quad(0, 0, 10, 10, solid(hsla(0, 1, 0.5f))));
  FrameContours pending;
  pending.status = FrameContours::Status::Pending;
  pending.words = FrameContours::header_only_words();
  scene.finish();
  renderer_->draw(scene, &pending);
  EXPECT_EQ(renderer_->frames_submitted(), 0u);
  EXPECT_EQ(renderer_->frames_skipped(), 1u);
}

// An image that goes away right after the frame that drew it: its texture must outlive that
// frame on the GPU (the validation run below reports a texture destroyed while in use), and is
// freed once a later frame finds the earlier one finished.
TEST_F(RendererGoldenScene, RemovedImageTextureOutlivesTheFrameThatSampledIt) {
  GpuAtlas& atlas = *renderer_->atlas();
  const ImageKey key{41, 0};
  auto tile = atlas.get_or_insert_with(key, [] {
    return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{8, 8}, std::vector<std::uint8_t>(8 * 8 * 4, 0xff)});
  });
  ASSERT_TRUE(tile && *tile);
  Scene scene;
  scene::PolychromeSprite sprite;
  sprite.bounds = {{16, 16}, {32, 32}};
  sprite.content_mask = kWhole;
  sprite.tile = **tile;
  scene.insert_primitive(sprite);
  scene.finish();
  renderer_->draw(scene);
  atlas.remove(key);
  EXPECT_TRUE(atlas.textures(AtlasTextureKind::Polychrome).empty());
  EXPECT_EQ(atlas.retired_textures(), 1u);
  OffscreenImage image = renderer_->read_back();
  EXPECT_EQ(at(image, 32, 32).a, 255);  // the frame still drew the image
  Scene empty;
  draw(empty);
  EXPECT_EQ(atlas.retired_textures(), 0u);
}

// The golden scenes and the presentation once more under the Khronos validation layer: no
// message may appear.
TEST(RendererValidationLayer, GoldenScenesRaiseNoValidationMessage) {
  halvo::testing::ProgramOptions options;
  options.args = {"--gtest_filter=RendererGoldenScene.*:RendererTextSprites.*:RendererPresentation.*"};
  options.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
  options.env["VK_ICD_FILENAMES"] = testing::kLavapipeIcd;
  options.env["GLAZE_RENDERER_WRITE_GOLDEN"] = std::nullopt;
  // The layer slows software Vulkan several times over; a loaded machine slows it again.
  options.deadline = std::chrono::milliseconds(250'000);
  auto run = halvo::testing::run_program("/proc/self/exe", options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find("Validation Error"), std::string::npos) << text;
    EXPECT_EQ(text.find("VUID-"), std::string::npos) << text;
  }
}

}  // namespace golden_scene_test
}  // namespace
}  // namespace glaze::gpu
