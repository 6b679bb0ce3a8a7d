/*
 * Pins down how draw orders are handed out in a scene and how the scene is finished and reset. A
 * bounds tree gives each rectangle an order one above the highest order it overlaps, and quads
 * inserted into a scene are numbered to the same effect, except that a layer shares one order
 * among its contents and clipped quads get none. Finishing then sorts by those orders, and
 * clearing brings the contour data back to its bare header.
 */
#include <gtest/gtest.h>

#include "glaze/window/bounds_tree.h"
#include "glaze/window/scene.h"

namespace glaze {
namespace {
namespace scene_test {

Bounds<float> rect(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// An overlap needs area, so a shared edge does not raise the order. After the clear, numbering
// restarts at 1; the last box spans 5 to 25 and meets two boxes of order 1, which gives 2, not 3.
TEST(BoundsTree, OrderIsOneMoreThanTheHighestIntersectingOrder) {
  BoundsTree tree;
  EXPECT_EQ(tree.insert(rect(0, 0, 10, 10)), 1u);
  EXPECT_EQ(tree.insert(rect(0, 0, 10, 10)), 2u);
  EXPECT_EQ(tree.insert(rect(10, 0, 10, 10)), 1u);  // only touches
  tree.clear();
  EXPECT_EQ(tree.insert(rect(0, 0, 10, 10)), 1u);
  EXPECT_EQ(tree.insert(rect(20, 0, 10, 10)), 1u);
  EXPECT_EQ(tree.insert(rect(5, 0, 20, 10)), 2u);
}

TEST(BoundsTree, MatchesABruteForceScanOnManyBounds) {
  BoundsTree tree;
  std::vector<std::pair<Bounds<float>, std::uint32_t>> seen;
  // The fixed seed keeps the number sequence the same on each run. Sides come out between 1 and
  // 50.75, so no box is empty.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 16) % 200);
  };
  for (int i = 0; i < 2000; ++i) {
    Bounds<float> b = rect(next(), next(), next() / 4 + 1, next() / 4 + 1);
    // Stays 0 when nothing overlaps, which makes the expected order 1.
    std::uint32_t expected = 0;
    for (auto& [other, order] : seen)
      if (intersects(other, b)) expected = std::max(expected, order);
    std::uint32_t got = tree.insert(b);
    ASSERT_EQ(got, expected + 1) << i;
    seen.emplace_back(b, got);
  }
}

scene::Quad quad(Bounds<float> b, Bounds<float> mask) {
  scene::Quad q;
  q.bounds = b;
  q.content_mask.bounds = mask;
  return q;
}

TEST(Scene, ClearLeavesTheContourHeaderAloneWhateverTheFrameHeld) {
  const auto with = [](std::vector<std::uint32_t> words, FrameContours::Status status) {
    FrameContours contours;
    contours.words = std::move(words);
    contours.status = status;
    return contours;
  };
  std::vector<std::uint32_t> one_chain = FrameContours::header_only_words();
  one_chain.resize(kFrameContourHeaderOnlyWords + 16, 7);
  one_chain[0] = static_cast<std::uint32_t>(one_chain.size());
  one_chain[1] = 1;
  one_chain[4] = kFrameContourHeaderOnlyWords;  // the chain's entry points at its data
  std::vector<std::uint32_t> counted_chain = FrameContours::header_only_words();
  counted_chain[1] = 1;
  const FrameContours cases[] = {
      with(FrameContours::header_only_words(), FrameContours::Status::Ready),
      with(FrameContours::header_only_words(), FrameContours::Status::Pending),
      with(one_chain, FrameContours::Status::Failed),
      with(counted_chain, FrameContours::Status::Ready),
      with({}, FrameContours::Status::Ready),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Scene scene;
    scene.contours = cases[i];
    scene.clear();
    EXPECT_EQ(scene.contours.words, FrameContours::header_only_words()) << i;
    EXPECT_EQ(scene.contours.status, FrameContours::Status::Ready) << i;
  }
}

// The first quad lies wholly outside its mask and leaves no quad and no operation, so the next one
// still starts at order 1.
TEST(Scene, ClippedOutPrimitivesConsumeNoOrder) {
  Scene scene;
  Bounds<float> mask = rect(0, 0, 100, 100);
  scene.insert_primitive(quad(rect(200, 200, 10, 10), mask));
  EXPECT_EQ(scene.quads.size(), 0u);
  EXPECT_TRUE(scene.operations.empty());
  scene.insert_primitive(quad(rect(0, 0, 10, 10), mask));
  scene.insert_primitive(quad(rect(5, 5, 10, 10), mask));
  ASSERT_EQ(scene.quads.size(), 2u);
  EXPECT_EQ(scene.quads[0].order, 1u);
  EXPECT_EQ(scene.quads[1].order, 2u);
}

TEST(Scene, LayerGivesAllItsPrimitivesOneOrder) {
  Scene scene;
  Bounds<float> mask = rect(0, 0, 100, 100);
  scene.insert_primitive(quad(rect(0, 0, 50, 50), mask));
  scene.push_layer(rect(0, 0, 50, 50));
  scene.insert_primitive(quad(rect(0, 0, 10, 10), mask));
  scene.insert_primitive(quad(rect(0, 0, 10, 10), mask));
  scene.pop_layer();
  EXPECT_EQ(scene.quads[1].order, 2u);
  EXPECT_EQ(scene.quads[2].order, 2u);
  // Three quads plus the start and the end of the layer.
  EXPECT_EQ(scene.operations.size(), 5u);
}

TEST(Scene, FinishSortsSpritesByOrderThenTile) {
  Scene scene;
  scene::MonochromeSprite a, b, c;
  a.order = 2;
  a.tile.tile_id = 1;
  b.order = 1;
  b.tile.tile_id = 9;
  c.order = 1;
  c.tile.tile_id = 3;
  // Filled in directly, so the orders set above stand. Order decides first: tile 1 has the lowest
  // id but ends last because its order is 2.
  scene.monochrome_sprites = {a, b, c};
  scene.finish();
  EXPECT_EQ(scene.monochrome_sprites[0].tile.tile_id, 3u);
  EXPECT_EQ(scene.monochrome_sprites[1].tile.tile_id, 9u);
  EXPECT_EQ(scene.monochrome_sprites[2].tile.tile_id, 1u);
}

}  // namespace scene_test
}  // namespace
}  // namespace glaze
