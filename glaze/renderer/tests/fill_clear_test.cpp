// A frame whose pass clears to an opaque fill instead of drawing it must hold the bytes the
// drawn fill gives, for every colour: the clear's colour is what the device drew once, and the
// conversions on the way (hue sextants, rounding to 8 bits, channel order) must not part.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "glaze/renderer/fill_clear.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "testing/wait_for.h"

namespace glaze::gpu {
namespace {
namespace fill_clear_test {

// Large enough for a background's own opaque stage.
constexpr std::uint32_t kSide = 64;

struct Layer {
  Bounds<float> bounds;
  Bounds<float> mask;
  Hsla color;
};

Scene layered_scene(const std::vector<Layer>& layers) {
  Scene scene;
  for (const Layer& layer : layers) {
    scene::Quad q;
    q.bounds = layer.bounds;
    q.content_mask = ContentMask{layer.mask};
    q.background.solid = layer.color;
    scene.insert_primitive(q);
  }
  scene.finish();
  return scene;
}

const Bounds<float> kWhole{{0, 0}, {float(kSide), float(kSide)}};

// The image of `scene` drawn by one renderer with every fill drawn, then once its background
// stayed for a frame and was measured, with the fills cleared to.
struct TwoFrames {
  std::vector<std::uint8_t> drawn, cleared;
  std::uint64_t clears = 0;
};
TwoFrames draw_twice(const Scene& scene, TextureFormat format) {
  auto renderer = GpuRenderer::create_offscreen(testing::lavapipe_context(), kSide, kSide, format);
  TwoFrames out;
  renderer->draw(scene);
  out.drawn = renderer->read_back().rgba;
  // Stages built beside the frames are not measured with until they are done: frames go on
  // until they are, as a window's would.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    renderer->draw(scene);
    renderer->wait_for_gpu();
    return renderer->pipelines_settled();
  }));
  renderer->draw(scene);
  renderer->wait_for_gpu();  // the measurement is read once its frame is done
  const std::uint64_t before = renderer->fills_cleared();
  renderer->draw(scene);
  out.cleared = renderer->read_back().rgba;
  out.clears = renderer->fills_cleared() - before;
  return out;
}

struct ClearCase {
  const char* name;
  std::vector<Layer> layers;
  bool cleared;  // the second frame clears instead of drawing its background
};

void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

class FillClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(FillClear, HoldsWhatTheDrawnFillsGive) {
  const ClearCase& c = GetParam();
  for (TextureFormat format : {TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm}) {
    const TwoFrames frames = draw_twice(layered_scene(c.layers), format);
    EXPECT_EQ(frames.clears, c.cleared ? 1u : 0u) << format_name(format);
    EXPECT_TRUE(frames.cleared == frames.drawn) << format_name(format) << ": the cleared frame differs from the drawn one";
  }
}

const Hsla kTeal{0.5f, 0.6f, 0.3f, 1};
const Hsla kRose{0.95f, 0.7f, 0.8f, 1};

INSTANTIATE_TEST_SUITE_P(
    Scenes, FillClear,
    ::testing::Values(
        ClearCase{"Background", {{kWhole, kWhole, kTeal}}, true},
        // The last fill over everything hides the ones before it, translucent or not.
        ClearCase{"PanelOverBackgrounds",
                  {{kWhole, kWhole, kTeal}, {{{8, 8}, {40, 40}}, kWhole, {0.1f, 0.5f, 0.5f, 0.5f}}, {kWhole, kWhole, kRose},
                   {{{10, 12}, {20, 9}}, kWhole, {0.3f, 0.9f, 0.4f, 0.7f}}},
                  true},
        // A fill larger than the target, cut to it by its mask.
        ClearCase{"MaskedToTheTarget", {{{{-20, -20}, {200, 200}}, kWhole, kRose}}, true},
        // Fills that leave a pixel column or row of the target uncovered are drawn.
        ClearCase{"ShortByAColumn", {{{{0, 0}, {float(kSide) - 1, float(kSide)}}, kWhole, kTeal}}, false},
        ClearCase{"MaskShortByARow", {{kWhole, {{0, 1}, {float(kSide), float(kSide)}}, kRose}}, false},
        ClearCase{"Translucent", {{kWhole, kWhole, {0.5f, 0.6f, 0.3f, 0.9f}}}, false}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// Colours over every hue sextant and its edges, greys and saturated tones whose channels fall
// near a half step of 8 bits, where a clear worked out apart from the device would round the
// other way.
TEST(FillClear, MatchesTheDrawnFillForEveryColour) {
  std::vector<Hsla> colors;
  for (float h : {0.0f, 1.0f / 6, 0.25f, 2.0f / 6, 0.5f, 4.0f / 6, 0.75f, 5.0f / 6, 0.9999f})
    for (float s : {0.0f, 0.33f, 1.0f})
      for (float l : {0.0f, 0.17f, 0.5f, 0.77f, 1.0f}) colors.push_back({h, s, l, 1});
  for (int k = 0; k < 255; k += 3) colors.push_back({0.6f, 0.9f, (float(k) + 0.5f) / 255.0f, 1});
  for (const Hsla& color : colors) {
    const TwoFrames frames = draw_twice(layered_scene({{kWhole, kWhole, color}}), TextureFormat::Bgra8Unorm);
    ASSERT_EQ(frames.clears, 1u);
    ASSERT_TRUE(frames.cleared == frames.drawn) << "hsla " << color.h << " " << color.s << " " << color.l << ": cleared pixel "
                                                << int(frames.cleared[0]) << "," << int(frames.cleared[1]) << ","
                                                << int(frames.cleared[2]) << ", drawn " << int(frames.drawn[0]) << ","
                                                << int(frames.drawn[1]) << "," << int(frames.drawn[2]);
  }
}

// A background whose colour changes from frame to frame is drawn, without a measurement in each
// frame that would only pay off had the colour stayed.
TEST(FillClear, AChangingBackgroundIsNotMeasured) {
  auto renderer = GpuRenderer::create_offscreen(testing::lavapipe_context(), kSide, kSide);
  const Scene scenes[] = {layered_scene({{kWhole, kWhole, kTeal}}), layered_scene({{kWhole, kWhole, kRose}})};
  for (int frame = 0; frame < 6; ++frame) {
    renderer->draw(scenes[frame % 2]);
    renderer->wait_for_gpu();
  }
  EXPECT_EQ(renderer->fills_cleared(), 0u);
}

}  // namespace fill_clear_test
}  // namespace
}  // namespace glaze::gpu
