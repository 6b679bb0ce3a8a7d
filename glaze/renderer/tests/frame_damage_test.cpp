#include "glaze/renderer/frame_damage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "glaze/renderer/gpu_renderer.h"

namespace glaze::gpu {
namespace {

PrimitivePrint print(std::uint64_t hash, float x, float y, float w = 10, float h = 10) { return {hash, {{x, y}, {w, h}}}; }

TEST(FrameDamage, TheRegionHoldsThePrimitivesNotSharedInOrder) {
  const std::vector<PrimitivePrint> base{print(1, 0, 0, 100, 100), print(2, 10, 10), print(3, 50, 50), print(4, 80, 80)};
  struct Case {
    const char* name;
    std::vector<PrimitivePrint> after;
    std::optional<Bounds<float>> expected;
  };
  const std::vector<Case> cases{
      {"unchanged", base, std::nullopt},
      {"one changed in the middle", {base[0], base[1], print(9, 50, 50), base[3]}, Bounds<float>{{50, 50}, {10, 10}}},
      {"one moved: both places", {base[0], base[1], print(3, 60, 70), base[3]}, Bounds<float>{{50, 50}, {20, 30}}},
      {"one added at the end", {base[0], base[1], base[2], base[3], print(5, 30, 0)}, Bounds<float>{{30, 0}, {10, 10}}},
      {"one removed", {base[0], base[2], base[3]}, Bounds<float>{{10, 10}, {10, 10}}},
      {"the first changed", {print(7, 0, 0, 100, 100), base[1], base[2], base[3]}, Bounds<float>{{0, 0}, {100, 100}}},
      // The same two primitives in the other order: the one now drawn out of order is drawn again.
      {"two swapped", {base[0], base[2], base[1], base[3]}, Bounds<float>{{10, 10}, {10, 10}}},
      // A glyph more mid-list and a later primitive changed (a caret): what lies between, and is
      // unchanged, is not drawn again.
      {"one added and a later one changed", {base[0], print(5, 30, 10), base[1], base[2], print(6, 80, 90)},
       Bounds<float>{{30, 10}, {60, 90}}},
      {"an invisible one added", {base[0], base[1], {11, {}}, base[2], base[3]}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(changed_region(base, c.after), c.expected) << c.name;
  EXPECT_EQ(changed_region({}, base), (Bounds<float>{{0, 0}, {100, 100}}));
  EXPECT_EQ(changed_region(base, {}), (Bounds<float>{{0, 0}, {100, 100}}));
}

Scene scene_with(float caret_x, Hsla caret) {
  Scene scene;
  scene::Quad background;
  background.bounds = {{0, 0}, {400, 300}};
  background.content_mask = {background.bounds};
  background.background.solid = {0, 0, 0.1f, 1};
  scene.insert_primitive(background);
  scene::Quad mark = background;
  mark.bounds = {{caret_x, 20}, {2, 16}};
  mark.background.solid = caret;
  scene.insert_primitive(mark);
  scene::Shadow shadow;
  shadow.bounds = {{200, 200}, {20, 20}};
  shadow.blur_radius = 4;
  shadow.content_mask = {background.bounds};
  scene.insert_primitive(shadow);
  scene.finish();
  return scene;
}

// The fingerprint follows what is drawn and where, not the draw order a scene gives it.
TEST(FrameDamage, ScenePrintsFollowWhatIsDrawn) {
  const Hsla white{0, 0, 1, 1};
  const auto a = scene_prints(scene_with(100, white));
  const auto same = scene_prints(scene_with(100, white));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a, same);
  EXPECT_EQ(changed_region(a, scene_prints(scene_with(104, white))), (Bounds<float>{{99, 19}, {8, 18}}));
  EXPECT_EQ(changed_region(a, scene_prints(scene_with(100, {0.5f, 1, 0.5f, 1}))), (Bounds<float>{{99, 19}, {4, 18}}));
  // A shadow reaches three blur radii beyond its box, and a pixel more.
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](const PrimitivePrint& p) {
    return p.reach == Bounds<float>{{187, 187}, {46, 46}};
  }));
}

}  // namespace
}  // namespace glaze::gpu
