/*
 * Builds small layout trees, runs compute_layout on the root and compares the stored results with
 * sizes worked out by hand. The cases cover rounding, reuse of results across passes, measured
 * leaves, stale ids, grid tracks, scrollbars, shrinking and very deep nesting. Leaves are created
 * before their parents, because new_with_children takes ids that already exist, and results are
 * read only after compute_layout has succeeded. The last test leaves the tree aside and exercises
 * the stack switching helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "glaze/layout/layout_tree.h"
#include "glaze/layout/stack_guard.h"

namespace glaze::layout {
namespace {
namespace layout_test {

// Gives a style with a definite width and height, so the expected numbers do not depend on the
// available space.
Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// Each child gets 100 / 3 = 33.333 before rounding. Rounding the widths one by one would give 33
// three times and leave the row a pixel short, so the test checks that each x equals the sum of
// the widths before it and that the last edge lands on 100.
TEST(LayoutTree, RoundingKeepsAdjacentEdgesTogether) {
  LayoutTree tree;
  std::vector<NodeId> children;
  for (int i = 0; i < 3; ++i) {
    Style s;
    s.flex_grow = 1;
    children.push_back(tree.new_leaf(s));
  }
  Style row = sized(100, 10);
  NodeId root = *tree.new_with_children(row, children);
  ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
  float x = 0;
  for (NodeId c : children) {
    Layout l = *tree.layout(c);
    EXPECT_EQ(l.x, x);
    EXPECT_EQ(l.width, std::round(l.width));
    x += l.width;
  }
  EXPECT_EQ(x, 100);
  // The fractional width stays readable next to the rounded one.
  EXPECT_NEAR(tree.unrounded_layout(children[0])->width, 33.333f, 1e-3);
}

// Layouts and measurements are reused across requests that differ only where a node cannot see
// the difference: a percentage still follows its parent, a fixed box keeps its size.
TEST(LayoutTree, ReusedResultsFollowTheParentSizeOnlyWherePercentagesUseIt) {
  LayoutTree tree;
  Style half;
  half.size = {Dimension::percent(0.5f), Dimension::length(10)};
  Style fixed = sized(30, 10);
  Style wraps;
  wraps.flex_wrap = FlexWrap::Wrap;
  const NodeId percent_child = tree.new_leaf(half);
  const NodeId inner_percent = tree.new_leaf(half);
  const NodeId fixed_box = *tree.new_with_children(fixed, {inner_percent});
  Style holder;
  holder.flex_direction = FlexDirection::Column;
  holder.flex_grow = 1;
  const NodeId column = *tree.new_with_children(holder, {percent_child, fixed_box});
  Style root_style;
  root_style.size = {Dimension::percent(1), Dimension::auto_()};
  root_style.flex_wrap = FlexWrap::Wrap;
  const NodeId root = *tree.new_with_children(root_style, {column});
  // The third pass returns to the first width, so a result kept from either earlier pass must not
  // leak into it. At 200 the percentage child is 100 wide and at 400 it is 200, while the child of
  // the fixed box stays at half of 30.
  for (float width : {200.0f, 400.0f, 200.0f}) {
    ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::definite(width), AvailableSpace::max_content()}));
    EXPECT_EQ(tree.layout(root)->width, width);
    EXPECT_EQ(tree.layout(column)->width, width);
    EXPECT_EQ(tree.layout(percent_child)->width, width / 2) << width;
    EXPECT_EQ(tree.layout(fixed_box)->width, 30);
    EXPECT_EQ(tree.layout(inner_percent)->width, 15) << width;
  }
}

// With 5 of padding on each side, the stretched width of 200 reaches the callback as 200 - 10 =
// 190. The callback answers with a content height of 12, and the padding is added outside it to
// give 22.
TEST(LayoutTree, MeasuredLeafGetsContentBoxRequests) {
  LayoutTree tree;
  Style leaf;
  leaf.padding = Rect<Dimension>::all(Dimension::length(5));
  std::optional<float> seen_width;
  NodeId measured = tree.new_leaf_with_measure(leaf, [&](Pair<std::optional<float>> known, Pair<AvailableSpace>) {
    // A request may come without a known width, so only the ones that carry a width are recorded.
    if (known.width) seen_width = known.width;
    return Pair<float>{known.width.value_or(40), 12};
  });
  Style column = sized(200, 100);
  column.flex_direction = FlexDirection::Column;
  NodeId root = *tree.new_with_children(column, {measured});
  ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
  Layout l = *tree.layout(measured);
  EXPECT_EQ(l.width, 200);  // stretched
  EXPECT_EQ(l.height, 22);  // 12 + padding
  ASSERT_TRUE(seen_width);
  EXPECT_EQ(*seen_width, 190);
}

TEST(LayoutTree, IdsFromBeforeAClearAreRefused) {
  LayoutTree tree;
  NodeId old = tree.new_leaf(Style{});
  tree.clear();
  NodeId fresh = tree.new_leaf(Style{});
  // The slot is used again after the clear, so the index alone cannot tell the two ids apart, yet
  // the old one must still be refused.
  EXPECT_EQ(old.index(), fresh.index());
  EXPECT_FALSE(tree.layout(old));
  EXPECT_FALSE(tree.new_with_children(Style{}, {old}));
  EXPECT_TRUE(tree.layout(fresh));
}

// A tree cleared and built again (as every frame does) measures afresh: no measurement kept for
// a node of an earlier layout answers the node built in its place, whatever its content now.
TEST(LayoutTree, MeasurementsOfAnEarlierLayoutDoNotAnswerTheNextOne) {
  LayoutTree tree;
  for (float text_width : {40.0f, 70.0f, 24.0f}) {
    tree.clear();
    // Counting starts at zero in each pass, so a positive count proves that this pass called the
    // callbacks and was not answered from kept results.
    int measured = 0;
    // Content-sized items of a row sized by its content: measured at several widths.
    const auto text = [&](float width) {
      // The width is captured by value because the parameter is gone once text returns, while the
      // callback runs later, inside compute_layout.
      return tree.new_leaf_with_measure(Style{}, [&measured, width](Pair<std::optional<float>> known, Pair<AvailableSpace>) {
        ++measured;
        return Pair<float>{known.width.value_or(width), 10};
      });
    };
    const NodeId first = text(text_width);
    const NodeId second = text(text_width / 2);
    Style row;
    row.display = Display::Flex;
    const NodeId inner = *tree.new_with_children(row, {first, second});
    Style column;
    column.display = Display::Flex;
    column.flex_direction = FlexDirection::Column;
    // Without this the row could be stretched to the full 500, and its width would no longer show
    // what the texts measured.
    column.align_items = AlignItems::Start;
    const NodeId root = *tree.new_with_children(column, {inner});
    ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::definite(500), AvailableSpace::max_content()}));
    EXPECT_GT(measured, 0);
    EXPECT_EQ(tree.layout(first)->width, text_width);
    EXPECT_EQ(tree.layout(second)->x, text_width);
    // The three passes expect 40 + 20 = 60, 70 + 35 = 105 and 24 + 12 = 36.
    EXPECT_EQ(tree.layout(inner)->width, text_width + text_width / 2) << "at " << text_width;
  }
}

TEST(LayoutTree, GridColumnsShareTheWidthAndMayShrinkToZero) {
  LayoutTree tree;
  Style grid = sized(300, 50);
  grid.display = Display::Grid;
  grid.grid_template_columns = 3;
  std::vector<NodeId> cells;
  for (int i = 0; i < 3; ++i) cells.push_back(tree.new_leaf(Style{}));
  NodeId root = *tree.new_with_children(grid, cells);
  ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tree.layout(cells[i])->x, 100.0f * i);
    EXPECT_EQ(tree.layout(cells[i])->width, 100);
  }
  // A wide item does not widen its minmax(0, 1fr) track.
  LayoutTree narrow;
  // Three tracks share 30, so each is 10 wide. The first item is 90 wide and overflows its track,
  // but the next two cells still start at 10 and 20.
  Style g = sized(30, 10);
  g.display = Display::Grid;
  g.grid_template_columns = 3;
  NodeId wide = narrow.new_leaf(sized(90, 10));
  NodeId a = narrow.new_leaf(Style{}), b = narrow.new_leaf(Style{});
  NodeId r = *narrow.new_with_children(g, {wide, a, b});
  ASSERT_TRUE(narrow.compute_layout(r, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
  EXPECT_EQ(narrow.layout(a)->x, 10);
  EXPECT_EQ(narrow.layout(b)->x, 20);
}

// The vertical scrollbar takes its 8 from the width, so a child without a width of its own fills
// 100 - 8 = 92.
TEST(LayoutTree, ScrollbarGutterNarrowsTheContentBox) {
  LayoutTree tree;
  Style scroller = sized(100, 100);
  scroller.display = Display::Block;
  scroller.overflow = {Overflow::Visible, Overflow::Scroll};
  scroller.scrollbar_width = 8;
  Style child;
  child.size.height = Dimension::length(10);
  NodeId c = tree.new_leaf(child);
  NodeId root = *tree.new_with_children(scroller, {c});
  ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
  EXPECT_EQ(tree.layout(c)->width, 92);
}

// The item starts from a basis of 100 and has to shrink into 50. While overflow is visible its
// content holds it at 80; hidden overflow removes that floor and it shrinks all the way.
TEST(LayoutTree, OverflowHiddenDropsTheAutomaticMinimumSize) {
  for (Overflow o : {Overflow::Visible, Overflow::Hidden}) {
    LayoutTree tree;
    Style item;
    item.flex_shrink = 1;
    item.flex_basis = Dimension::length(100);
    item.overflow = {o, o};
    NodeId content = tree.new_leaf(sized(80, 10));
    NodeId it = *tree.new_with_children(item, {content});
    NodeId root = *tree.new_with_children(sized(50, 10), {it});
    ASSERT_TRUE(tree.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}));
    EXPECT_EQ(tree.layout(it)->width, o == Overflow::Visible ? 80 : 50);
  }
}

TEST(LayoutTree, DeepChainLaysOutWithoutExhaustingTheStack) {
  LayoutTree tree;
  NodeId node = tree.new_leaf(sized(10, 10));
  // Every wrapper adds one more level and has no size of its own, so the outermost one takes the
  // available 500 and the height of the innermost leaf.
  for (int i = 0; i < 20000; ++i) {
    Style s;
    s.display = Display::Block;
    node = *tree.new_with_children(s, {node});
  }
  ASSERT_TRUE(tree.compute_layout(node, {AvailableSpace::definite(500), AvailableSpace::max_content()}));
  EXPECT_EQ(tree.layout(node)->width, 500);
  EXPECT_EQ(tree.layout(node)->height, 10);
}

TEST(StackGuard, RunsOnANewSegmentWhenLittleStackRemains) {
  auto remaining = remaining_stack_bytes();
  ASSERT_TRUE(remaining);
  std::optional<std::size_t> inside;
  // The callback captures nothing, so its result travels back through the void pointer to inside.
  run_on_new_stack(kStackSegmentBytes, [](void* p) { *static_cast<std::optional<std::size_t>*>(p) = remaining_stack_bytes(); },
                   &inside);
  ASSERT_TRUE(inside);
  // The figure must be close to a full segment, within 64 KiB for the frames already in use. The
  // upper bound rules out a reading that still describes some larger stack.
  EXPECT_GT(*inside, kStackSegmentBytes - 64 * 1024);
  EXPECT_LE(*inside, kStackSegmentBytes);
  // The helper has to hand back the callable's result, whether or not it switches stacks.
  int value = grow_stack_if_needed([] { return 7; });
  EXPECT_EQ(value, 7);
}

}  // namespace layout_test
}  // namespace
}  // namespace glaze::layout
