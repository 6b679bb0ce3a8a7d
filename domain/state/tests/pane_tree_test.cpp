/*
 * Checks splitting, removing and validating in a binary tree whose leaves are pane ids. The ids
 * are read from first child to second, so the order of the list shows where a pane was placed.
 */
#include "domain/state/pane_tree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo {
namespace {
namespace pane_tree_test {

std::vector<std::string> ids(const PaneTree& tree) {
  std::vector<std::string> out;
  tree.pane_ids(out);
  return out;
}

TEST(StatePaneTree, SplitAndRemoveRoundTrip) {
  PaneTree tree = PaneTree::leaf("A");
  // The new pane becomes the second child, and the space is shared equally.
  ASSERT_TRUE(tree.split("A", "B", 1));
  EXPECT_EQ(ids(tree), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(std::get<PaneTree::Split>(tree.node()).ratio, 0.5f);

  // remove returns what is left of the tree, and nullopt when the last pane goes, since a tree
  // cannot be empty.
  std::optional<PaneTree> left = tree.remove("B");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, PaneTree::leaf("A"));
  EXPECT_FALSE(PaneTree::leaf("A").remove("A").has_value());
}

TEST(StatePaneTree, SplitsOnlyTheFirstMatchDepthFirst) {
  // ((A | B) | A): the A inside the first child is split, the second A is left alone.
  PaneTree tree = PaneTree::split(0, 0.3f, PaneTree::split(1, 0.6f, PaneTree::leaf("A"), PaneTree::leaf("B")),
                                  PaneTree::leaf("A"));
  ASSERT_TRUE(tree.split("A", "C", 0));
  EXPECT_EQ(ids(tree), (std::vector<std::string>{"A", "C", "B", "A"}));

  // The copy shows that a split with an unknown id changes nothing.
  PaneTree unchanged = tree;
  EXPECT_FALSE(tree.split("Z", "Y", 0));
  EXPECT_EQ(tree, unchanged);
}

TEST(StatePaneTree, RemovingCollapsesSplitsAndKeepsTheOthers) {
  PaneTree tree = PaneTree::split(0, 0.3f, PaneTree::split(1, 0.6f, PaneTree::leaf("A"), PaneTree::leaf("B")),
                                  PaneTree::split(1, 0.7f, PaneTree::leaf("A"), PaneTree::leaf("C")));
  // Unlike split, remove takes out every match. Each inner split loses its "A" and collapses to
  // the remaining leaf, "B" or "C", while the outer split keeps its ratio of 0.3.
  std::optional<PaneTree> rest = tree.remove("A");
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, PaneTree::split(0, 0.3f, PaneTree::leaf("B"), PaneTree::leaf("C")));
}

TEST(StatePaneTree, RatiosOutsideTheAllowedRangeAreInvalid) {
  const struct {
    float ratio;
    bool valid;
  } cases[] = {{0.1f, false}, {0.9f, false}, {NAN, false}, {INFINITY, false}, {0.15f, true}, {0.85f, true}};
  // The bad ratio sits in the inner split under a valid outer one, so the check has to go down the
  // tree. The limits 0.15 and 0.85 are themselves allowed.
  for (const auto& c : cases) {
    PaneTree nested = PaneTree::split(0, 0.5f, PaneTree::leaf("A"),
                                      PaneTree::split(0, c.ratio, PaneTree::leaf("B"), PaneTree::leaf("C")));
    EXPECT_EQ(nested.is_valid(), c.valid) << c.ratio;
  }
  EXPECT_TRUE(PaneTree::leaf("A").is_valid());
}

}  // namespace pane_tree_test
}  // namespace
}  // namespace halvo
