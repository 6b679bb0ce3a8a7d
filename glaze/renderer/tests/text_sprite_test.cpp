// Real glyphs through the Linux text system: a DejaVu Sans word as monochrome sprites and a
// Noto colour emoji as a polychrome sprite, drawn offscreen and compared with the committed
// image.

#include <gtest/gtest.h>

#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/golden.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "glaze/text_system/linux_text_system.h"

namespace glaze::gpu {
namespace {
namespace text_sprite_test {

// Shapes text into glyph ids and positions, rasterises each glyph into the renderer's atlas, and
// places the tiles as sprites in one scene. glyph_tile joins the text system to the atlas and
// hands back the raster bounds that placement needs. The tiles must come from the atlas of the
// renderer that draws the scene, and the scene is finished after its last sprite and before the
// draw.
constexpr float kFontSize = 28;

struct PlacedGlyph {
  AtlasTile tile;
  Bounds<int> raster;
};

// The same params give the bounds, the atlas key and the raster, so the three always describe one
// glyph. Returns nullopt if the bounds fail, the atlas reports an error (a failed raster is passed
// on as one) or it holds no tile.
std::optional<PlacedGlyph> glyph_tile(LinuxTextSystem& text, GpuAtlas& atlas, FontId font, GlyphId glyph, bool emoji) {
  RenderGlyphParams params{static_cast<std::uint32_t>(font.value), glyph, kFontSize, {0, 0}, 1, emoji};
  auto bounds = text.glyph_raster_bounds(params);
  if (!bounds) return std::nullopt;
  auto tile = atlas.get_or_insert_with(params, [&]() -> halvo::Result<std::optional<AtlasUpload>> {
    auto raster = text.rasterize_glyph(params, *bounds);
    if (!raster) return std::unexpected(raster.error());
    return AtlasUpload{{raster->size.width, raster->size.height}, std::move(raster->bytes)};
  });
  if (!tile || !*tile) return std::nullopt;
  return PlacedGlyph{**tile, *bounds};
}

TEST(RendererTextSprites, DejaVuWordAndColourEmoji) {
  LinuxTextSystem text(LinuxTextSystem::Options{true, {}, "en-US"});
  auto sans = text.font_id(Font{"DejaVu Sans"});
  ASSERT_TRUE(sans.has_value()) << sans.error().describe();
  // The emoji comes through font fallback, as painted text gets it.
  const std::string smiley = "\xF0\x9F\xA6\x80";  // a crab, which DejaVu Sans lacks
  LineLayout layout = text.layout_line(smiley, kFontSize, {FontRun{smiley.size(), *sans}});
  ASSERT_EQ(layout.runs.size(), 1u);
  ASSERT_EQ(layout.runs[0].glyphs.size(), 1u);
  ASSERT_TRUE(layout.runs[0].glyphs[0].is_emoji);
  auto renderer = GpuRenderer::create_offscreen(testing::lavapipe_context(), 192, 64);
  GpuAtlas& atlas = *renderer->atlas();
  const ContentMask whole{{{0, 0}, {192, 64}}};
  Scene scene;
  const std::string word = "Glaze";
  LineLayout line = text.layout_line(word, kFontSize, {FontRun{word.size(), *sans}});
  // The loop reads only the first run, so a word split over several fonts would lose glyphs.
  ASSERT_EQ(line.runs.size(), 1u);
  for (const ShapedGlyph& g : line.runs[0].glyphs) {
    auto placed = glyph_tile(text, atlas, line.runs[0].font_id, g.id, false);
    ASSERT_TRUE(placed.has_value());
    scene::MonochromeSprite s;
    // The pen starts at (8, 40) and the raster origin is added to it: a glyph at x 20 whose raster
    // starts at 1 is drawn from 29.
    s.bounds = {{8 + g.position.x + placed->raster.origin.x, 40.0f + g.position.y + placed->raster.origin.y},
                {float(placed->raster.size.width), float(placed->raster.size.height)}};
    s.content_mask = whole;
    s.color = {0.6f, 0.7f, 0.3f, 1};
    s.tile = placed->tile;
    scene.insert_primitive(s);
  }
  // The glyph id belongs to the font that fallback chose, so the run's font_id is passed, not
  // sans.
  auto face = glyph_tile(text, atlas, layout.runs[0].font_id, layout.runs[0].glyphs[0].id, true);
  ASSERT_TRUE(face.has_value());
  scene::PolychromeSprite e;
  e.bounds = {{140, 12}, {40, 40}};
  e.content_mask = whole;
  e.tile = face->tile;
  scene.insert_primitive(e);
  scene.finish();
  renderer->draw(scene);
  OffscreenImage image = renderer->read_back();
  std::size_t covered = 0;
  // Starts at byte 3 to read each pixel's alpha.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) covered += image.rgba[i] > 128;
  EXPECT_GT(covered, 400u);  // the word and the face left ink
  testing::expect_matches_golden("text_sprites", image);
}

}  // namespace text_sprite_test
}  // namespace
}  // namespace glaze::gpu
