// The sprite atlas: caching, texture sizes, slot reuse and the refusals that leave it unchanged.

#include <gtest/gtest.h>

#include "glaze/renderer/gpu_atlas.h"
#include "glaze/renderer/tests/lavapipe.h"

namespace glaze::gpu {
namespace {
namespace atlas_test {

using BuildResult = halvo::Result<std::optional<AtlasUpload>>;

// The id and the emoji flag are the only parts that vary, so two calls with the same arguments
// give equal cache keys and different ids give separate entries.
RenderGlyphParams glyph(std::uint32_t id, bool emoji = false) { return RenderGlyphParams{1, id, 14, {0, 0}, 1, emoji}; }

// Makes a builder whose byte count matches its size at `texel` bytes per pixel. The lambda copies
// the `calls` pointer, not the counter, so the counter must outlive the builder.
PlatformAtlas::Build bytes(std::int32_t w, std::int32_t h, std::size_t texel, int* calls = nullptr) {
  return [=]() -> BuildResult {
    if (calls != nullptr) ++*calls;
    // Widening w first makes the whole product a size_t: 2000 x 300 at 4 bytes is 2,400,000. A
    // zero side gives an empty vector.
    return AtlasUpload{{w, h}, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * texel, 0x80)};
  };
}

// GoogleTest constructs a new fixture for each test, so the atlas starts empty while the device
// comes from the lavapipe context. gpu_ must stay declared before atlas_, whose initialiser uses
// it.
class RendererAtlas : public ::testing::Test {
 protected:
  GpuDevice& gpu_ = *testing::lavapipe_context().device();
  GpuAtlas atlas_{gpu_};
};

TEST_F(RendererAtlas, SameKeyBuildsOnceAndReturnsEqualTiles) {
  int calls = 0;
  auto a = atlas_.get_or_insert_with(glyph(1), bytes(10, 10, 1, &calls));
  auto b = atlas_.get_or_insert_with(glyph(1), bytes(10, 10, 1, &calls));
  // Two layers are checked: the result must hold no error, and the optional inside it must hold a
  // tile.
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(calls, 1);
  // A first small glyph makes one 1024 x 1024 monochrome texture, initialised and uploaded next frame.
  auto textures = atlas_.textures(AtlasTextureKind::Monochrome);
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0].width, 1024);
  EXPECT_EQ(textures[0].height, 1024);
  EXPECT_EQ(atlas_.pending_initializations(), 1u);
  EXPECT_EQ(atlas_.pending_uploads(), 1u);
  GpuCommandEncoder encoder(gpu_, "atlas test", 1);
  encoder.start();
  // The queued work is recorded between start and submit, and after_frame then receives the sync
  // point of that same submission.
  atlas_.before_frame(encoder);
  GpuSyncPoint sync = encoder.submit();
  atlas_.after_frame(sync);
  EXPECT_TRUE(wait_for(gpu_, sync, 10000));
  EXPECT_EQ(atlas_.pending_uploads(), 0u);
  EXPECT_EQ(atlas_.pending_initializations(), 0u);
}

TEST_F(RendererAtlas, WideImageGetsATextureOfItsWidth) {
  auto tile = atlas_.get_or_insert_with(ImageKey{7, 0}, bytes(2000, 300, 4));
  ASSERT_TRUE(tile && *tile);
  auto textures = atlas_.textures(AtlasTextureKind::Polychrome);
  ASSERT_EQ(textures.size(), 1u);
  // The sides are sized independently: 2000 exceeds the usual 1024 and is taken as it is, while
  // 300 fits and leaves the height at 1024.
  EXPECT_EQ(textures[0].width, 2000);
  EXPECT_EQ(textures[0].height, 1024);
}

TEST_F(RendererAtlas, EmptiedTextureSlotIsReusedAndPartialRemovalKeepsTheTexture) {
  auto a = atlas_.get_or_insert_with(glyph(1), bytes(10, 10, 1));
  auto b = atlas_.get_or_insert_with(glyph(2), bytes(10, 10, 1));
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->texture_id, (*b)->texture_id);
  // Sharing a texture means the tiles must lie at different places in it.
  EXPECT_NE((*a)->bounds.origin, (*b)->bounds.origin);
  atlas_.remove(glyph(1));
  ASSERT_EQ(atlas_.textures(AtlasTextureKind::Monochrome).size(), 1u);
  // Removing one of two tiles lowers the live count; the texture goes when that count reaches
  // zero.
  EXPECT_EQ(atlas_.textures(AtlasTextureKind::Monochrome)[0].live_tiles, 1u);
  atlas_.remove(glyph(2));
  EXPECT_TRUE(atlas_.textures(AtlasTextureKind::Monochrome).empty());
  // Queued work for the dead texture went with it.
  EXPECT_EQ(atlas_.pending_uploads(), 0u);
  auto c = atlas_.get_or_insert_with(glyph(3), bytes(10, 10, 1));
  ASSERT_TRUE(c && *c);
  // `a` is a local copy of the result, so its texture id can still be compared after the tile was
  // removed.
  EXPECT_EQ((*c)->texture_id, (*a)->texture_id);
  atlas_.remove(glyph(99));  // not cached: nothing happens
}

TEST_F(RendererAtlas, RefusalsLeaveTheAtlasUnchanged) {
  // The Vulkan limit is unsigned and atlas sizes are signed 32-bit, hence the cast before one is
  // added to it below.
  const auto limit = static_cast<std::int32_t>(gpu_.capabilities().properties.limits.maxImageDimension2D);
  struct Case {
    const char* name;
    PlatformAtlas::Build build;
    const char* message_part;
  };
  // The short case declares 4 x 4, which takes 16 bytes at one byte per pixel, but supplies 3.
  const Case cases[] = {
      {"above the device limit", bytes(limit + 1, 4, 1), "exceeds the texture limit"},
      {"empty side", bytes(0, 4, 1), "empty side"},
      {"short bytes", [] { return BuildResult(AtlasUpload{{4, 4}, std::vector<std::uint8_t>(3)}); }, "came with 3 bytes"},
      {"builder error", [] { return BuildResult(std::unexpected(halvo::Error("glyph cannot be rasterised"))); },
       "glyph cannot be rasterised"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one key, so a refusal that cached anything would show up in the next case as
    // a tile instead of an error.
    auto tile = atlas_.get_or_insert_with(glyph(5), c.build);
    ASSERT_FALSE(tile.has_value());
    EXPECT_NE(tile.error().message.find(c.message_part), std::string::npos) << tile.error().message;
    EXPECT_TRUE(atlas_.textures(AtlasTextureKind::Monochrome).empty());
    EXPECT_EQ(atlas_.pending_uploads(), 0u);
  }
  // No content: nothing is cached, the next request builds again.
  int calls = 0;
  auto none = atlas_.get_or_insert_with(glyph(6), [&]() -> BuildResult {
    ++calls;
    return std::optional<AtlasUpload>();
  });
  // A builder with no content is a success holding an empty optional, which callers must tell
  // apart from an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  (void)atlas_.get_or_insert_with(glyph(6), [&]() -> BuildResult {
    ++calls;
    return std::optional<AtlasUpload>();
  });
  EXPECT_EQ(calls, 2);
}

}  // namespace atlas_test
}  // namespace
}  // namespace glaze::gpu
