/*
 * Keeps a binary tree of bounds in one node vector, where children are named by index. An insert
 * walks from the root to one leaf, searches each subtree it passes by for the highest intersecting
 * order, then pairs that leaf with the new one under a fresh internal node. The walked path waits
 * in stack_ so that its stored orders can be raised afterwards.
 */
#include "glaze/window/bounds_tree.h"

#include <algorithm>

#include "glaze/platform/fatal.h"

namespace glaze {
namespace {
constexpr const char* kBadNode = "bounds tree node index out of range";

float half_perimeter(const Bounds<float>& b) { return b.size.width + b.size.height; }
}  // namespace

std::uint32_t BoundsTree::push(Node node) {
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void BoundsTree::clear() {
  root_.reset();
  nodes_.clear();
  stack_.clear();
}

// Returns the larger of the incoming max and the highest order that intersects below this node.
// Taking the higher-ordered child first raises max early, which often lets the second call return
// at once.
std::uint32_t BoundsTree::find_max_order(std::uint32_t index, const Bounds<float>& bounds, std::uint32_t max) const {
  if (index >= nodes_.size()) fatal(kBadNode);
  const Node& node = nodes_[index];
  if (node.leaf) return intersects(node.bounds, bounds) ? std::max(max, node.order) : max;
  if (!intersects(node.bounds, bounds) || max >= node.order) return max;
  const Node& left = nodes_[node.left];
  const Node& right = nodes_[node.right];
  std::uint32_t first = left.order > right.order ? node.left : node.right;
  std::uint32_t second = first == node.left ? node.right : node.left;
  max = find_max_order(first, bounds, max);
  return find_max_order(second, bounds, max);
}

std::uint32_t BoundsTree::insert(const Bounds<float>& bounds) {
  if (!root_) {
    root_ = push(Node{bounds, true, 1, 0, 0});
    return 1;
  }
  std::uint32_t max = 0;
  std::uint32_t current = *root_;
  while (!nodes_.at(current).leaf) {
    Node& node = nodes_[current];
    // Widened on the way down, as the new leaf will end up below this node.
    node.bounds = union_of(node.bounds, bounds);
    stack_.push_back(current);
    std::uint32_t left = node.left, right = node.right;
    float cost_left = half_perimeter(union_of(bounds, nodes_[left].bounds));
    float cost_right = half_perimeter(union_of(bounds, nodes_[right].bounds));
    if (cost_left < cost_right) {
      max = find_max_order(right, bounds, max);
      current = left;
    } else {
      max = find_max_order(left, bounds, max);
      current = right;
    }
  }
  // Copied, because the pushes below may reallocate nodes_ and leave a reference dangling.
  const Node sibling = nodes_[current];
  if (intersects(sibling.bounds, bounds)) max = std::max(max, sibling.order);
  // Two overlapping bounds get 1 and 2; a third clear of both leaves max at 0 and gets 1 again.
  std::uint32_t order = max + 1;
  std::uint32_t leaf = push(Node{bounds, true, order, 0, 0});
  std::uint32_t parent = push(Node{union_of(sibling.bounds, bounds), false, std::max(sibling.order, order), current, leaf});
  if (!stack_.empty()) {
    Node& former = nodes_[stack_.back()];
    if (former.left == current)
      former.left = parent;
    else
      former.right = parent;
  } else {
    root_ = parent;
  }
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    Node& node = nodes_[*it];
    // An ancestor's order is at least its descendants', so the nodes above need no change either.
    if (node.order >= order) break;
    node.order = order;
  }
  stack_.clear();
  return order;
}

}  // namespace glaze
