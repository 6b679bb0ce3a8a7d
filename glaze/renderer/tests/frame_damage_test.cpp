#include "glaze/renderer/frame_damage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "glaze/renderer/gpu_renderer.h"

namespace glaze::gpu {
namespace {
namespace frame_damage_test {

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
      // Glyphs of one layer are sorted by their tile: a changed one moves to another place.
      {"one moved to the end", {base[0], base[2], base[3], base[1]}, Bounds<float>{{10, 10}, {10, 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(changed_region(base, c.after), c.expected) << c.name;
  // The same primitive drawn twice at one place: one of the two left out is all that changed.
  const PrimitivePrint twice = print(5, 30, 30);
  EXPECT_EQ(changed_region({base[0], twice, twice, base[3]}, {base[0], twice, base[3]}), (Bounds<float>{{30, 30}, {10, 10}}));
  EXPECT_EQ(changed_region({base[0], twice, base[3]}, {base[0], twice, base[3], twice}), (Bounds<float>{{30, 30}, {10, 10}}));
  EXPECT_EQ(changed_region({}, base), (Bounds<float>{{0, 0}, {100, 100}}));
  EXPECT_EQ(changed_region(base, {}), (Bounds<float>{{0, 0}, {100, 100}}));
}

// Lists as long as a window's text, where common runs span many blocks and a print moves further
// than a look a few places ahead finds it.
TEST(FrameDamage, LongListsFindWhatMovedFarOrChanged) {
  std::vector<PrimitivePrint> base;
  for (int i = 0; i < 300; ++i) base.push_back(print(100 + i, float(i % 30) * 10, float(i / 30) * 10));
  std::vector<PrimitivePrint> moved = base;
  std::rotate(moved.begin() + 40, moved.begin() + 41, moved.begin() + 250);  // the 41st now drawn 209 places later
  EXPECT_EQ(changed_region(base, moved), (Bounds<float>{{100, 10}, {10, 10}}));
  std::vector<PrimitivePrint> changed = moved;
  changed[270] = print(7, 0, 90);
  EXPECT_EQ(changed_region(base, changed), (Bounds<float>{{0, 10}, {110, 90}}));
  std::vector<PrimitivePrint> shorter(base.begin(), base.end() - 65);
  EXPECT_EQ(changed_region(base, shorter), (Bounds<float>{{0, 70}, {300, 30}}));
  std::vector<PrimitivePrint> cut = base;
  cut.erase(cut.begin() + 100, cut.begin() + 120);  // the next one shared is 20 places ahead
  EXPECT_EQ(changed_region(base, cut), (Bounds<float>{{100, 30}, {200, 10}}));
  cut[180] = print(7, 200, 60);  // and a later one changed, so the common tail starts after it
  EXPECT_EQ(changed_region(base, cut), (Bounds<float>{{100, 30}, {200, 40}}));
  EXPECT_EQ(changed_region(base, base), std::nullopt);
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

// A glyph reaches its box and a pixel around it; a transformed one the box its corners span,
// whichever way its sides then run.
TEST(FrameDamage, AGlyphReachesTheBoxItsCornersSpan) {
  const auto reach_of = [](scene::MonochromeSprite sprite) {
    Scene scene;
    sprite.content_mask = {{{0, 0}, {400, 300}}};
    scene.insert_primitive(sprite);
    scene.finish();
    return scene_prints(scene).at(0).reach;
  };
  scene::MonochromeSprite glyph;
  glyph.bounds = {{10, 20}, {8, 12}};
  EXPECT_EQ(reach_of(glyph), (Bounds<float>{{9, 19}, {10, 14}}));
  scene::MonochromeSprite doubled = glyph;
  doubled.transformation.rotation_scale[0][0] = 2;
  doubled.transformation.rotation_scale[1][1] = 2;
  doubled.transformation.translation[0] = 5;
  EXPECT_EQ(reach_of(doubled), (Bounds<float>{{24, 39}, {18, 26}}));
  scene::MonochromeSprite mirrored = glyph;
  mirrored.transformation.rotation_scale[0][0] = -1;
  mirrored.transformation.translation[0] = 40;
  EXPECT_EQ(reach_of(mirrored), (Bounds<float>{{21, 19}, {10, 14}}));
}

}  // namespace frame_damage_test
}  // namespace
}  // namespace glaze::gpu
