/*
 * Keeps list items in a binary tree ordered by position, where each node stores a summary of its
 * whole subtree. Lookups walk down from the root and use the left subtree's count or height to
 * choose a side, so positions are never stored and need no renumbering. Changes go through splice,
 * which splits the tree at two points and joins the outer parts around a newly built run, or
 * through set, which replaces one item and refreshes its ancestors. Whoever changes a node's
 * children or item must call update from the bottom up, since a summary is computed from the
 * children's summaries.
 */
#include "glaze/list_model/list_item_tree.h"

#include <algorithm>

#include "glaze/platform/fatal.h"

namespace glaze {

// An unmeasured item counts as one item but adds no height, so heights and offsets cover only what
// has been measured so far.
ListItemSummary ListItemSummary::of(const ListItem& item) {
  ListItemSummary s;
  s.count = 1;
  s.rendered_count = item.measured() ? 1 : 0;
  s.unrendered_count = item.measured() ? 0 : 1;
  s.height = item.height();
  s.has_focus_handles = item.focus_handle.has_value();
  return s;
}

// A default summary changes nothing when added, which lets walks start from an empty one.
ListItemSummary& ListItemSummary::operator+=(const ListItemSummary& other) {
  count += other.count;
  rendered_count += other.rendered_count;
  unrendered_count += other.unrendered_count;
  height += other.height;
  has_focus_handles = has_focus_handles || other.has_focus_handles;
  return *this;
}

// A treap keyed implicitly by position: heap-ordered random priorities keep it balanced.
struct ListItemTree::Node {
  ListItem item;
  std::uint32_t priority = 0;
  // Covers this node's item and both subtrees.
  ListItemSummary summary;
  NodePtr left;
  NodePtr right;

  // Rebuilds the summary from the direct children only, so they must already be up to date.
  void update() {
    summary = ListItemSummary{};
    if (left) summary += left->summary;
    summary += ListItemSummary::of(item);
    if (right) summary += right->summary;
  }
};

namespace {

// A xorshift step, which would stay at zero forever if it were seeded with zero. A nonzero seed
// never reaches zero.
std::uint32_t next_priority(std::uint64_t& seed) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return static_cast<std::uint32_t>(seed >> 32);
}

// Lives as long as the program, so summary() can return a reference even when there is no root.
const ListItemSummary kEmptyListSummary{};

}  // namespace

// The special members are defined here because destroying a unique_ptr to Node needs the complete
// type.
ListItemTree::ListItemTree() = default;
ListItemTree::~ListItemTree() {
  // Take the tree apart iteratively so a long list does not recurse deeply on destruction.
  std::vector<NodePtr> pending;
  if (root_) pending.push_back(std::move(root_));
  while (!pending.empty()) {
    NodePtr node = std::move(pending.back());
    pending.pop_back();
    // Both children are moved out before the node dies at the end of the pass, so its own
    // destructor finds nothing to descend into.
    if (node->left) pending.push_back(std::move(node->left));
    if (node->right) pending.push_back(std::move(node->right));
  }
}
ListItemTree::ListItemTree(ListItemTree&&) noexcept = default;
ListItemTree& ListItemTree::operator=(ListItemTree&&) noexcept = default;

// The reference points into the root node, so it should not be held across a change to the tree.
const ListItemSummary& ListItemTree::summary() const { return root_ ? root_->summary : kEmptyListSummary; }

// Puts the first count items in left and the rest in right, keeping their order. A count beyond
// the size sends everything left.
void ListItemTree::split(NodePtr node, std::size_t count, NodePtr& left, NodePtr& right) {
  if (!node) {
    left.reset();
    right.reset();
    return;
  }
  const std::size_t left_count = node->left ? node->left->summary.count : 0;
  if (count <= left_count) {
    NodePtr inner_left;
    split(std::move(node->left), count, left, inner_left);
    // What remains of the left subtree lies at or after the cut, so it stays under this node.
    node->left = std::move(inner_left);
    node->update();
    right = std::move(node);
  } else {
    NodePtr inner_right;
    // This node and its left subtree use up part of the count. With 2 items on the left and a
    // count of 4, one more item is taken from the right subtree.
    split(std::move(node->right), count - left_count - 1, inner_right, right);
    node->right = std::move(inner_right);
    node->update();
    left = std::move(node);
  }
}

// Every item of left comes before every item of right in the result. The root with the higher
// priority stays on top, and a tie goes to the left one.
ListItemTree::NodePtr ListItemTree::join(NodePtr left, NodePtr right) {
  if (!left) return right;
  if (!right) return left;
  if (left->priority >= right->priority) {
    left->right = join(std::move(left->right), std::move(right));
    left->update();
    return left;
  }
  right->left = join(std::move(left), std::move(right->left));
  right->update();
  return right;
}

// A balanced treap over items [begin, end): the middle item takes the highest priority.
ListItemTree::NodePtr ListItemTree::build(std::vector<ListItem>& items, std::size_t begin, std::size_t end,
                                          std::uint64_t& seed, std::uint32_t max_priority) {
  if (begin >= end) return nullptr;
  // For [0, 5) the middle is 2, leaving [0, 2) and [3, 5), so the depth grows only with the
  // logarithm of the run length.
  const std::size_t middle = begin + (end - begin) / 2;
  auto node = std::make_unique<Node>();
  node->item = std::move(items[middle]);
  // Priorities fall with depth so the built shape is a valid heap; a little noise keeps later
  // joins random.
  node->priority = max_priority;
  // Above 64 the step down is 1 to 32, so 65 gives at least 33 and the subtraction cannot wrap.
  // From 64 down, halving reaches zero and stays there, which still satisfies the heap rule
  // because equal priorities are allowed.
  const std::uint32_t child = max_priority > 64 ? max_priority - 1 - (next_priority(seed) % 32) : max_priority / 2;
  node->left = build(items, begin, middle, seed, child);
  node->right = build(items, middle + 1, end, seed, child);
  node->update();
  return node;
}

void ListItemTree::splice(std::size_t start, std::size_t end, std::vector<ListItem> items) {
  const std::size_t count = size();
  // Equal bounds are valid and make a pure insertion; an empty items vector makes a pure removal.
  if (start > end || end > count) fatal("list splice range outside the list");
  NodePtr before, middle, after;
  split(std::move(root_), start, before, middle);
  // split takes its node by value, so middle is already emptied when it is written again as the
  // left result.
  split(std::move(middle), end - start, middle, after);
  {
    ListItemTree dropped;  // dismantled iteratively
    dropped.root_ = std::move(middle);
  }
  NodePtr inserted;
  if (!items.empty()) {
    // Random top priority for the new run, so repeated splices stay balanced.
    inserted = build(items, 0, items.size(), seed_, next_priority(seed_) | 0x80000000u);
  }
  root_ = join(join(std::move(before), std::move(inserted)), std::move(after));
}

void ListItemTree::push_back(ListItem item) {
  std::vector<ListItem> items;
  items.push_back(std::move(item));
  const std::size_t count = size();
  // Both bounds are the current size, so nothing is removed.
  splice(count, count, std::move(items));
}

ListItemTree::Node* ListItemTree::find(std::size_t index) const {
  Node* node = root_.get();
  while (node) {
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    if (index < left_count) {
      node = node->left.get();
    } else if (index == left_count) {
      return node;
    } else {
      // The index becomes relative to the right subtree: with 3 items on the left, index 5 turns
      // into 1.
      index -= left_count + 1;
      node = node->right.get();
    }
  }
  fatal("list item index out of bounds");
}

const ListItem& ListItemTree::at(std::size_t index) const { return find(index)->item; }

ListItem& ListItemTree::at_mut(std::size_t index) { return find(index)->item; }

void ListItemTree::set(std::size_t index, ListItem item) {
  // Walk down remembering the path, then refresh the summaries on the way back up.
  std::vector<Node*> path;
  Node* node = root_.get();
  while (node) {
    path.push_back(node);
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    if (index < left_count) {
      node = node->left.get();
    } else if (index == left_count) {
      break;
    } else {
      index -= left_count + 1;
      node = node->right.get();
    }
  }
  if (!node) fatal("list item index out of bounds");
  node->item = std::move(item);
  // Children come before parents here, because each update reads the summaries below it.
  for (auto it = path.rbegin(); it != path.rend(); ++it) (*it)->update();
}

// Each step to the right adds the items passed over, and a step to the left adds nothing. An index
// past the end gives the summary of the whole list.
ListItemSummary ListItemTree::summary_before(std::size_t index) const {
  ListItemSummary before;
  const Node* node = root_.get();
  while (node && index > 0) {
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    if (index <= left_count) {
      node = node->left.get();
    } else {
      if (node->left) before += node->left->summary;
      before += ListItemSummary::of(node->item);
      index -= left_count + 1;
      node = node->right.get();
    }
  }
  return before;
}

// With heights 10, 20 and 30, offset 10 gives item 1 and offset 60 gives 3, the count. Items
// without height are passed over, and a negative offset gives 0.
std::size_t ListItemTree::index_at_height(float offset) const {
  std::size_t index = 0;
  const Node* node = root_.get();
  while (node) {
    const float left_height = node->left ? node->left->summary.height : 0.0f;
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    if (offset < left_height) {
      node = node->left.get();
      continue;
    }
    offset -= left_height;
    if (offset < node->item.height()) return index + left_count;
    offset -= node->item.height();
    index += left_count + 1;
    node = node->right.get();
  }
  return index;
}

// With the same three heights, offset 10 gives item 0 and offset 60 gives item 2; only something
// larger gives 3. Offset 0 gives the first item even if it has no height.
std::size_t ListItemTree::index_at_height_left(float offset) const {
  std::size_t index = 0;
  const Node* node = root_.get();
  while (node) {
    const float left_height = node->left ? node->left->summary.height : 0.0f;
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    if (offset <= left_height && node->left) {
      node = node->left.get();
      continue;
    }
    offset -= left_height;
    if (offset <= node->item.height()) return index + left_count;
    offset -= node->item.height();
    index += left_count + 1;
    node = node->right.get();
  }
  return index;
}

void ListItemTree::for_each(std::size_t start, std::size_t end,
                            const std::function<void(std::size_t, const ListItem&)>& visit) const {
  end = std::min(end, size());
  // In-order walk with an explicit stack, starting at `start`.
  std::vector<std::pair<const Node*, std::size_t>> stack;  // node and the index of its first item
  const Node* node = root_.get();
  std::size_t base = 0;
  while (node) {
    const std::size_t left_count = node->left ? node->left->summary.count : 0;
    const std::size_t here = base + left_count;
    // A node before start is dropped together with its left subtree. The others wait on the stack,
    // with the smallest position on top.
    if (start <= here) {
      stack.emplace_back(node, base);
      node = node->left.get();
    } else {
      base = here + 1;
      node = node->right.get();
    }
  }
  while (!stack.empty()) {
    auto [top, top_base] = stack.back();
    stack.pop_back();
    const std::size_t here = top_base + (top->left ? top->left->summary.count : 0);
    // Positions only rise from here on, so the first one past the range ends the walk.
    if (here >= end) return;
    visit(here, top->item);
    const Node* right = top->right.get();
    std::size_t right_base = here + 1;
    while (right) {
      stack.emplace_back(right, right_base);
      right = right->left.get();
    }
  }
}

std::optional<std::size_t> ListItemTree::find_focus_item(const std::function<bool(const FocusHandle&)>& accept) const {
  struct Frame {
    const Node* node;
    std::size_t base;
    // False while the subtree is still to be opened, true when only the node's own item is left to
    // test.
    bool expanded;
  };
  std::vector<Frame> stack;
  if (root_) stack.push_back({root_.get(), 0, false});
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (!frame.node->summary.has_focus_handles) continue;
    const std::size_t left_count = frame.node->left ? frame.node->left->summary.count : 0;
    const std::size_t here = frame.base + left_count;
    if (frame.expanded) {
      if (frame.node->item.focus_handle && accept(*frame.node->item.focus_handle)) return here;
      continue;
    }
    // In order: left subtree, this item, right subtree (pushed in reverse).
    if (frame.node->right) stack.push_back({frame.node->right.get(), here + 1, false});
    stack.push_back({frame.node, frame.base, true});
    if (frame.node->left) stack.push_back({frame.node->left.get(), frame.base, false});
  }
  return std::nullopt;
}

// The root counts as depth 1 and an empty tree gives 0.
std::size_t ListItemTree::depth() const {
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack;
  if (root_) stack.emplace_back(root_.get(), 1);
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    if (node->left) stack.emplace_back(node->left.get(), d + 1);
    if (node->right) stack.emplace_back(node->right.get(), d + 1);
  }
  return deepest;
}

}  // namespace glaze
