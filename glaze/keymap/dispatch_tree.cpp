/*
 * Builds the node tree of one frame and answers key and focus queries over it. While building, a
 * stack of open nodes decides where a new node hangs, and a second stack holds the views among the
 * open nodes, so opening, closing, re-entering and truncating must keep the two in step. Queries
 * need no open nodes: they walk parent links from a node up to its root. Matching turns a dispatch
 * path into its key contexts and passes them, with the keymap, to the free matching functions.
 */
#include "glaze/keymap/dispatch_tree.h"

#include <algorithm>

#include "glaze/platform/fatal.h"

namespace glaze {

namespace {
// Empties a node for reuse: its listeners go now, as with a dropped node; the lists keep their room.
void empty_node(DispatchNode& node) {
  node.parent.reset();
  node.key_listeners.clear();
  node.action_listeners.clear();
  node.modifiers_changed_listeners.clear();
  node.context.reset();
  node.focus_id.reset();
  node.view_id.reset();
}
}  // namespace

// Checks against `len_`, not `nodes_.size()`: emptied nodes kept for reuse lie beyond `len_`, and
// an id left over from a longer frame must not reach them.
const DispatchNode& DispatchTree::node_ref(DispatchNodeId id) const {
  if (id >= len_) fatal("no such dispatch node");
  return nodes_[id];
}

DispatchNode& DispatchTree::node_ref(DispatchNodeId id) {
  if (id >= len_) fatal("no such dispatch node");
  return nodes_[id];
}

// Growth may move the node storage, so a `DispatchNode&` taken earlier must not be used after this
// call; ids stay good.
DispatchNodeId DispatchTree::push_node() {
  if (len_ == nodes_.size()) nodes_.emplace_back();
  const DispatchNodeId id = len_++;
  // Nothing is written when no node is open, which relies on a reused node having had its parent
  // reset. A parent's id is lower than its child's, so walks up the parent links end.
  if (!node_stack_.empty()) nodes_[id].parent = node_stack_.back();
  node_stack_.push_back(id);
  return id;
}

void DispatchTree::close_top() {
  const DispatchNode& node = node_ref(node_stack_.back());
  // Only a node that recorded a view pushed one. A node nested in its own view recorded none, and
  // popping for it would lose the enclosing view.
  if (node.view_id && !view_stack_.empty()) view_stack_.pop_back();
  node_stack_.pop_back();
}

void DispatchTree::pop_node() {
  if (node_stack_.empty()) fatal("closed a dispatch node with no node open");
  close_top();
}

DispatchNode& DispatchTree::active_node() {
  if (node_stack_.empty()) fatal("no dispatch node is open");
  return node_ref(node_stack_.back());
}

std::optional<DispatchNodeId> DispatchTree::active_node_id() const {
  if (node_stack_.empty()) return std::nullopt;
  return node_stack_.back();
}

void DispatchTree::set_key_context(const KeyContext& context) { active_node().context = context; }

void DispatchTree::set_key_context(KeyContext&& context) { active_node().context = std::move(context); }

void DispatchTree::set_focus_id(FocusId id) {
  active_node().focus_id = id;
  // The map follows the latest claim, but an earlier claimant's node still carries the same
  // `focus_id`.
  focus_nodes_.insert_or_assign(id, node_stack_.back());
}

void DispatchTree::set_view_id(EntityId view) {
  if (node_stack_.empty()) fatal("no dispatch node is open");
  // With view 7 innermost, setting 7 again on a nested node changes nothing: the node gets no
  // `view_id`, and `view_nodes_` still points at the outer node.
  if (!view_stack_.empty() && view_stack_.back() == view) return;
  active_node().view_id = view;
  view_nodes_.insert_or_assign(view, node_stack_.back());
  view_stack_.push_back(view);
}

// Makes an existing node the innermost open one, closing nodes until its parent is on top. With
// nodes 1 and 2 both under 0 and the stack at [0, 1], activating 2 closes 1 and leaves [0, 2].
// Activating a node that is already open closes it along with all above it, then opens it again.
void DispatchTree::set_active_node(DispatchNodeId id) {
  const auto parent = node_ref(id).parent;
  while (!node_stack_.empty() && (!parent || node_stack_.back() != *parent)) close_top();
  const DispatchNode& node = node_ref(id);
  // Either the parent is now on top, or the target is a root and the stack is empty; one push then
  // restores both stacks.
  if ((!node_stack_.empty() && parent && node_stack_.back() == *parent) || (node_stack_.empty() && !parent)) {
    node_stack_.push_back(id);
    if (node.view_id) view_stack_.push_back(*node.view_id);
    return;
  }
  // The stack ran empty below a node with a parent: rebuild it from the ancestor chain.
  node_stack_.clear();
  view_stack_.clear();
  // The walk collects innermost first, so both stacks are reversed afterwards to put the root at
  // the bottom.
  for (std::optional<DispatchNodeId> at = id; at; at = node_ref(*at).parent) {
    const DispatchNode& ancestor = node_ref(*at);
    node_stack_.push_back(*at);
    if (ancestor.view_id) view_stack_.push_back(*ancestor.view_id);
  }
  std::reverse(node_stack_.begin(), node_stack_.end());
  std::reverse(view_stack_.begin(), view_stack_.end());
}

void DispatchTree::close_open_nodes() {
  while (!node_stack_.empty()) close_top();
}

void DispatchTree::clear() {
  node_stack_.clear();
  view_stack_.clear();
  // Nodes past `len_` were emptied when they were dropped, so the loop can stop there. The keymap
  // stays.
  for (std::size_t i = 0; i < len_; ++i) empty_node(nodes_[i]);
  len_ = 0;
  focus_nodes_.clear();
  view_nodes_.clear();
}

// `length` is a node count taken earlier with `size()`: ids below it survive, and a length at or
// above the current one changes nothing.
void DispatchTree::truncate(std::size_t length) {
  if (len_ <= length) return;
  for (std::size_t i = length; i < len_; ++i) empty_node(nodes_[i]);
  len_ = length;
  std::erase_if(focus_nodes_, [&](const auto& entry) { return entry.second >= length; });
  std::erase_if(view_nodes_, [&](const auto& entry) { return entry.second >= length; });
  while (!node_stack_.empty() && node_stack_.back() >= length) node_stack_.pop_back();
  // Rebuild the open stacks from what is left open.
  if (!node_stack_.empty()) {
    // Dropped nodes were popped without `close_top`, since their ids are no longer valid and their
    // views are forgotten, so the view stack may be stale. With [0, 1, 2] open and length 2, the
    // top is 1; from empty stacks, `set_active_node(1)` climbs to 0 and restores [0, 1].
    const DispatchNodeId top = node_stack_.back();
    node_stack_.clear();
    view_stack_.clear();
    set_active_node(top);
  } else {
    view_stack_.clear();
  }
}

std::vector<DispatchNodeId> DispatchTree::dispatch_path(DispatchNodeId target) const {
  std::vector<DispatchNodeId> path;
  for (std::optional<DispatchNodeId> at = target; at; at = node_ref(*at).parent) path.push_back(*at);
  std::reverse(path.begin(), path.end());
  return path;
}

// A focus id that no node claimed in this frame falls back to node 0, just as no focus does.
std::optional<DispatchNodeId> DispatchTree::node_for_focus(std::optional<FocusId> focus) const {
  if (focus) {
    if (const auto found = focus_nodes_.find(*focus); found != focus_nodes_.end()) return found->second;
  }
  if (len_ == 0) return std::nullopt;
  return DispatchNodeId{0};
}

std::optional<DispatchNodeId> DispatchTree::node_for_view(EntityId view) const {
  if (const auto found = view_nodes_.find(view); found != view_nodes_.end()) return found->second;
  return std::nullopt;
}

bool DispatchTree::focus_encloses(FocusId parent, FocusId child) const {
  // Equal ids enclose each other even when neither is in this tree; different ids must both have a
  // node.
  if (parent == child) return true;
  const auto parent_node = focus_nodes_.find(parent);
  const auto child_node = focus_nodes_.find(child);
  if (parent_node == focus_nodes_.end() || child_node == focus_nodes_.end()) return false;
  for (std::optional<DispatchNodeId> at = child_node->second; at; at = node_ref(*at).parent)
    if (*at == parent_node->second) return true;
  return false;
}

// Nodes without a context add nothing, so the result can be shorter than the path. It keeps the
// path's order, root first for one from `dispatch_path`.
std::vector<KeyContext> DispatchTree::context_stack(std::span<const DispatchNodeId> path) const {
  std::vector<KeyContext> contexts;
  for (const auto id : path)
    if (const auto& context = node_ref(id).context) contexts.push_back(*context);
  return contexts;
}

const DispatchNode& DispatchTree::node(DispatchNodeId id) const { return node_ref(id); }

namespace {
// Lets a tree without a keymap match against an empty one; the static object keeps the returned
// reference valid.
const Keymap& keymap_or_empty(const std::shared_ptr<Keymap>& keymap) {
  static const Keymap empty;
  return keymap ? *keymap : empty;
}
}  // namespace

MatchOutcome DispatchTree::match_bindings(std::span<const Keystroke> input,
                                          std::span<const DispatchNodeId> path) const {
  // The `glaze::` is needed: inside the class the bare name finds the member function, which hides
  // the free one.
  return glaze::match_bindings(keymap_or_empty(keymap_), input, context_stack(path));
}

KeyDispatchOutcome DispatchTree::dispatch_key(std::vector<Keystroke> pending, const Keystroke& next,
                                              std::span<const DispatchNodeId> path) const {
  return dispatch_keystroke(keymap_or_empty(keymap_), std::move(pending), next, context_stack(path));
}

std::pair<std::vector<Keystroke>, std::vector<KeystrokeReplay>> DispatchTree::take_bound_prefix(
    std::vector<Keystroke> input, std::span<const DispatchNodeId> path) const {
  return glaze::take_bound_prefix(keymap_or_empty(keymap_), std::move(input), context_stack(path));
}

std::vector<KeystrokeReplay> DispatchTree::flush_pending(std::vector<Keystroke> input,
                                                         std::span<const DispatchNodeId> path) const {
  return glaze::flush_pending(keymap_or_empty(keymap_), std::move(input), context_stack(path));
}

}  // namespace glaze
