// A window frame that changes little is drawn into its retained canvas from the primitives that
// reach the change alone, its draws joined where they meet; what the window then holds must be
// what a whole frame of the same scene draws, to the byte.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/host_presenter.h"
#include "glaze/renderer/tests/lavapipe.h"

namespace glaze::gpu {
namespace {
namespace small_redraw_test {

constexpr std::uint32_t kPaneWidth = 320;
constexpr std::uint32_t kPaneHeight = 200;
constexpr int kPaneCell = 10;

// Offers shared pixels, as the X presenter does over MIT-SHM, and keeps the row length it is shown.
class MemoryPresenter final : public HostPresenter {
 public:
  ~MemoryPresenter() override { std::free(pixels_); }
  void present(const HostPixels&, HostArea) override {}
  std::uint8_t* shared_pixels(std::size_t bytes) override {
    std::free(pixels_);
    bytes = (bytes + kPage - 1) / kPage * kPage;
    pixels_ = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, bytes));
    return pixels_;
  }
  void present_shared(HostArea, std::uint32_t row_pixels, std::uint32_t) override { row_pixels_ = row_pixels; }
  // The shown frame's pixels in RGBA order, rows from the top.
  std::vector<std::uint8_t> rgba(std::uint32_t width, std::uint32_t height) const {
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(out.data() + std::size_t(y) * width * 4, pixels_ + std::size_t(y) * row_pixels_ * 4, std::size_t(width) * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  std::uint8_t* pixels_ = nullptr;
  std::uint32_t row_pixels_ = 0;
};

// Two glyph tiles, inserted alike into every renderer's atlas so that their ids agree.
std::vector<AtlasTile> glyph_tiles(GpuRenderer& renderer) {
  std::vector<AtlasTile> tiles;
  for (std::uint32_t t = 0; t < 2; ++t) {
    std::vector<std::uint8_t> mask(kPaneCell * kPaneCell);
    for (int i = 0; i < kPaneCell * kPaneCell; ++i) mask[i] = static_cast<std::uint8_t>(((i + t * 3) % 5) * 60);
    auto tile = renderer.atlas()->get_or_insert_with(RenderGlyphParams{1, t, 12, {0, 0}, 1, false}, [&] {
      return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{kPaneCell, kPaneCell}, mask});
    });
    tiles.push_back(**tile);
  }
  return tiles;
}

// A terminal's pane: an opaque background, a translucent pane over it (a plain fill of its own),
// rows of glyphs, and a rounded cursor block under cell `cursor` whose glyph is drawn from tile
// `variant`. Each of the three fills takes a stage of its own.
Scene pane_scene(const std::vector<AtlasTile>& tiles, int cursor, int variant) {
  Scene scene;
  const ContentMask whole{{{0, 0}, {float(kPaneWidth), float(kPaneHeight)}}};
  scene::Quad background;
  background.bounds = whole.bounds;
  background.content_mask = whole;
  background.background.solid = {0.6f, 0.2f, 0.1f, 1};
  scene.insert_primitive(background);
  scene::Quad pane;
  pane.bounds = {{4, 4}, {float(kPaneWidth) - 8, float(kPaneHeight) - 8}};
  pane.content_mask = whole;
  pane.background.solid = {0.1f, 0.5f, 0.4f, 0.6f};
  scene.insert_primitive(pane);
  constexpr int kColumns = 28;
  const auto cell_origin = [](int i) { return Point<float>{float(10 + (i % kColumns) * kPaneCell), float(10 + (i / kColumns) * 14)}; };
  scene::Quad block;
  block.bounds = {cell_origin(cursor), {float(kPaneCell), 12}};
  block.content_mask = whole;
  block.background.solid = {0.9f, 0.7f, 0.6f, 0.8f};
  block.corner_radii = {2, 2, 2, 2};
  scene.insert_primitive(block);
  for (int i = 0; i < kColumns * 12; ++i) {
    scene::MonochromeSprite glyph;
    glyph.bounds = {cell_origin(i), {float(kPaneCell), float(kPaneCell)}};
    glyph.content_mask = whole;
    glyph.color = {0.15f, 0.8f, 0.85f, 1};
    glyph.tile = tiles[i == cursor ? variant : 0];
    scene.insert_primitive(glyph);
  }
  scene.finish();
  return scene;
}

std::vector<std::uint8_t> whole_frame(const Scene& scene) {
  auto renderer = GpuRenderer::create_offscreen(testing::lavapipe_context(), kPaneWidth, kPaneHeight);
  glyph_tiles(*renderer);
  renderer->draw(scene);
  return renderer->read_back().rgba;
}

struct SmallRedrawCase {
  const char* name;
  int cursor_before, cursor_after;
  int variant_after;
  // The draws of the second frame. While the opaque fills' own stage is still being built, the
  // background takes the pane's stage and joins its draw in any redraw.
  std::uint64_t fewest_draws, most_draws;
};

void PrintTo(const SmallRedrawCase& c, std::ostream* out) { *out << c.name; }

class SmallRedraw : public ::testing::TestWithParam<SmallRedrawCase> {};

// A changed glyph under the cursor is one small redraw whose three fills (background, pane,
// cursor) go as one draw and whose glyph as another; a cursor moved across the pane is a redraw
// too large to join fills of different stages. Either way the window holds what the whole frame
// draws.
TEST_P(SmallRedraw, AWindowHoldsWhatItsWholeFrameDraws) {
  const SmallRedrawCase& c = GetParam();
  auto presenter = std::make_unique<MemoryPresenter>();
  MemoryPresenter& shown = *presenter;
  auto renderer = GpuRenderer::create_direct(testing::lavapipe_context(), std::move(presenter), kPaneWidth, kPaneHeight, false);
  ASSERT_TRUE(renderer->draws_into_presented_pixels());
  const std::vector<AtlasTile> tiles = glyph_tiles(*renderer);
  renderer->draw(pane_scene(tiles, c.cursor_before, 0));
  const std::uint64_t before = renderer->draw_calls();
  const std::uint64_t pixels_before = renderer->pixels_drawn();
  const Scene after = pane_scene(tiles, c.cursor_after, c.variant_after);
  renderer->draw(after);
  EXPECT_LT(renderer->pixels_drawn() - pixels_before, std::uint64_t(kPaneWidth) * kPaneHeight);  // a part of the window
  EXPECT_GE(renderer->draw_calls() - before, c.fewest_draws);
  EXPECT_LE(renderer->draw_calls() - before, c.most_draws);
  renderer->wait_for_gpu();
  EXPECT_TRUE(shown.rgba(kPaneWidth, kPaneHeight) == whole_frame(after)) << "the window differs from the whole frame";
}

// Once the background's bytes are known (its stage built and its colour measured over earlier
// frames), a redraw clears its area to them instead of drawing it; the window still holds what
// the whole frame draws.
TEST_P(SmallRedraw, AWindowClearedToItsBackgroundHoldsWhatItsWholeFrameDraws) {
  const SmallRedrawCase& c = GetParam();
  auto presenter = std::make_unique<MemoryPresenter>();
  MemoryPresenter& shown = *presenter;
  auto renderer = GpuRenderer::create_direct(testing::lavapipe_context(), std::move(presenter), kPaneWidth, kPaneHeight, false);
  const std::vector<AtlasTile> tiles = glyph_tiles(*renderer);
  const Scene before = pane_scene(tiles, c.cursor_before, 0);
  const Scene after = pane_scene(tiles, c.cursor_after, c.variant_after);
  // The opaque stage is built beside the frames, so how many frames pass first varies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int frame = 0; renderer->fills_cleared() == 0 && std::chrono::steady_clock::now() < deadline; ++frame)
    renderer->draw(frame % 2 == 0 ? before : after);
  ASSERT_GT(renderer->fills_cleared(), 0u) << "no frame cleared to the background";
  renderer->draw(before);
  const std::uint64_t clears = renderer->fills_cleared();
  const std::uint64_t pixels_before = renderer->pixels_drawn();
  renderer->draw(after);
  EXPECT_EQ(renderer->fills_cleared(), clears + 1);
  EXPECT_LT(renderer->pixels_drawn() - pixels_before, std::uint64_t(kPaneWidth) * kPaneHeight);  // a part of the window
  renderer->wait_for_gpu();
  EXPECT_TRUE(shown.rgba(kPaneWidth, kPaneHeight) == whole_frame(after)) << "the window differs from the whole frame";
}

INSTANTIATE_TEST_SUITE_P(Changes, SmallRedraw,
                         ::testing::Values(SmallRedrawCase{"GlyphUnderTheCursor", 40, 40, 1, 2, 2},
                                           SmallRedrawCase{"CursorAcrossThePane", 0, 300, 0, 3, 4}),
                         [](const ::testing::TestParamInfo<SmallRedrawCase>& info) { return std::string(info.param.name); });

}  // namespace small_redraw_test
}  // namespace
}  // namespace glaze::gpu
