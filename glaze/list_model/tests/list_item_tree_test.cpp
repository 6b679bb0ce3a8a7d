/*
 * Checks ListItemTree against expectations that are simple to compute by hand or with a plain
 * vector. The randomized test applies the same splices and in-place updates to the tree and to a
 * vector model, then compares totals, item contents, prefix sums and height lookups. The remaining
 * tests pin down what random data would rarely hit: lookups exactly on an item boundary, a focus
 * search that must pass over a handle, and depth after a very large insertion.
 */
#include <gtest/gtest.h>

#include <random>

#include "glaze/list_model/list_item_tree.h"

namespace glaze {
namespace {
namespace list_item_tree_test {

// The plain model: one entry per item, heights and whether it carries a focus handle.
struct ModelItem {
  std::optional<float> height;
  bool focusable = false;
};

// A failed ASSERT leaves only this helper, so the calling test goes on. The size check comes first
// because the later checks index the model by the tree's positions.
void expect_same(const ListItemTree& tree, const std::vector<ModelItem>& model) {
  ASSERT_EQ(tree.size(), model.size());
  float total = 0;
  std::size_t measured = 0;
  bool any_focus = false;
  for (const auto& item : model) {
    // An unmeasured item adds no height, yet it still counts as an item and as unrendered.
    total += item.height.value_or(0.0f);
    measured += item.height ? 1 : 0;
    any_focus = any_focus || item.focusable;
  }
  EXPECT_FLOAT_EQ(tree.summary().height, total);
  EXPECT_EQ(tree.summary().rendered_count, measured);
  EXPECT_EQ(tree.summary().unrendered_count, model.size() - measured);
  EXPECT_EQ(tree.summary().has_focus_handles, any_focus);

  std::size_t visited = 0;
  tree.for_each(0, model.size(), [&](std::size_t index, const ListItem& item) {
    ASSERT_EQ(index, visited);
    EXPECT_EQ(item.measured(), model[index].height.has_value());
    if (item.size) {
      EXPECT_FLOAT_EQ(item.size->height, *model[index].height);
    }
    EXPECT_EQ(item.focus_handle.has_value(), model[index].focusable);
    ++visited;
  });
  EXPECT_EQ(visited, model.size());

  // Prefix sums and the item at a height, checked at every item boundary and inside items.
  float before = 0;
  // The stride limits the quadratic prefix sums on long lists: 120 items give a step of 3, so 40
  // positions are probed.
  for (std::size_t i = 0; i < model.size(); i += 1 + model.size() / 50) {
    before = 0;
    for (std::size_t j = 0; j < i; ++j) before += model[j].height.value_or(0.0f);
    EXPECT_NEAR(tree.summary_before(i).height, before, 1e-2);
    EXPECT_EQ(tree.summary_before(i).count, i);
    const float h = model[i].height.value_or(0.0f);
    // An item without height covers no pixels, so no lookup could land in it. Probing the middle
    // of the others avoids the boundary, where the two lookups differ.
    if (h > 0) {
      EXPECT_EQ(tree.index_at_height(before + h / 2), i);
      EXPECT_EQ(tree.index_at_height_left(before + h / 2), i);
    }
  }
}

TEST(ListItemTree, MatchesAPlainVectorOnRandomEdits) {
  // The fixed seed repeats the same edits on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  auto map = std::make_shared<FocusMap>();
  const FocusHandle handle = FocusHandle::create(map);
  ListItemTree tree;
  std::vector<ModelItem> model;
  for (int step = 0; step < 400; ++step) {
    const std::size_t count = model.size();
    const std::size_t start = count ? random() % (count + 1) : 0;
    // Removes at most 20 items and never runs past the end. With start equal to count this is a
    // pure append.
    const std::size_t end = start + (count > start ? random() % (std::min<std::size_t>(count - start, 20) + 1) : 0);
    const std::size_t inserted = random() % 30;
    std::vector<ListItem> items;
    std::vector<ModelItem> model_items;
    for (std::size_t i = 0; i < inserted; ++i) {
      ModelItem m;
      if (random() % 3) m.height = static_cast<float>(1 + random() % 40);
      m.focusable = random() % 10 == 0;
      ListItem item;
      if (m.height) item.size = Size<float>{100, *m.height};
      if (m.focusable) item.focus_handle = handle;
      items.push_back(std::move(item));
      model_items.push_back(m);
    }
    tree.splice(start, end, std::move(items));
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(start), model.begin() + static_cast<std::ptrdiff_t>(end));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(start), model_items.begin(), model_items.end());

    // Measure one item in place now and then, as a layout pass does.
    if (!model.empty() && random() % 2) {
      const std::size_t index = random() % model.size();
      model[index].height = 25.0f;
      // The focus handle is carried over because the model's focusable flag stays unchanged here.
      ListItem item{Size<float>{100, 25.0f}, tree.at(index).focus_handle};
      tree.set(index, std::move(item));
    }
    // The last periodic comparison is at step 380; the one after the loop covers the 19 edits that
    // follow.
    if (step % 20 == 0) expect_same(tree, model);
  }
  expect_same(tree, model);
  EXPECT_LT(tree.depth(), 64u);
}

TEST(ListItemTree, SeeksHeightsWithARightBias) {
  ListItemTree tree;
  std::vector<ListItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(ListItem{Size<float>{10, 20}, std::nullopt});
  tree.splice(0, 0, std::move(items));
  EXPECT_EQ(tree.index_at_height(0), 0u);
  EXPECT_EQ(tree.index_at_height(20), 1u);  // an item's end belongs to the next item
  EXPECT_EQ(tree.index_at_height_left(20), 0u);
  EXPECT_EQ(tree.index_at_height(99.5f), 4u);
  // Five items of 20 px end at 100, so the right-biased lookup gives 5, one past the last index.
  EXPECT_EQ(tree.index_at_height(100), 5u);
  EXPECT_EQ(tree.summary_before(5).height, 100.0f);
}

TEST(ListItemTree, FindsTheFirstAcceptedFocusHandle) {
  auto map = std::make_shared<FocusMap>();
  const auto first = FocusHandle::create(map);
  const auto second = FocusHandle::create(map);
  ListItemTree tree;
  std::vector<ListItem> items(10000);
  items[7000].focus_handle = first;
  items[9000].focus_handle = second;
  tree.splice(0, 0, std::move(items));
  // The predicate rejects the handle at 7000, so the search has to continue beyond the first item
  // that carries one.
  EXPECT_EQ(tree.find_focus_item([&](const FocusHandle& h) { return h == second; }), 9000u);
  EXPECT_EQ(tree.find_focus_item([](const FocusHandle&) { return true; }), 7000u);
  EXPECT_FALSE(tree.find_focus_item([](const FocusHandle&) { return false; }));
}

TEST(ListItemTree, LargeListsStayShallow) {
  ListItemTree tree;
  // Single appends followed by one bulk insertion in front exercise both ways of growing. The
  // bound is loose for a balanced tree, but a chain of nodes would exceed it.
  for (int i = 0; i < 2000; ++i) tree.push_back(ListItem{Size<float>{1, 1}, std::nullopt});
  tree.splice(0, 0, std::vector<ListItem>(100000));
  EXPECT_EQ(tree.size(), 102000u);
  EXPECT_LT(tree.depth(), 80u);
}

}  // namespace list_item_tree_test
}  // namespace
}  // namespace glaze
