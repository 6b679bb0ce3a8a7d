#include <gtest/gtest.h>

#include "glaze/keymap/dispatch_tree.h"
#include "glaze/keymap/keystroke_parse.h"

namespace glaze_keymap_tree_test {
struct Save final : glaze::UnitAction<Save, "test::Save"> {};
}  // namespace glaze_keymap_tree_test

namespace glaze {
namespace {
namespace dispatch_tree_test {

TEST(DispatchTreeBuild, PathsContextsAndFocus) {
  auto keymap = std::make_shared<Keymap>();
  auto focus_map = std::make_shared<FocusMap>();
  const auto editor_focus = FocusHandle::create(focus_map);
  const auto pane_focus = FocusHandle::create(focus_map);
  const auto stray = FocusHandle::create(focus_map);
  DispatchTree tree(keymap);

  EXPECT_FALSE(tree.node_for_focus(std::nullopt));
  const auto root = tree.push_node();
  tree.set_key_context(KeyContext::parse("Workspace"));
  tree.set_view_id(EntityId{1, 1});
  const auto pane = tree.push_node();
  tree.set_focus_id(pane_focus.id());
  tree.set_view_id(EntityId{1, 1});  // same view as the top: not recorded again
  const auto editor = tree.push_node();
  tree.set_key_context(KeyContext::parse("Editor mode=full"));
  tree.set_focus_id(editor_focus.id());
  tree.pop_node();
  tree.pop_node();
  const auto sibling = tree.push_node();
  tree.set_focus_id(editor_focus.id());  // claimed again later in the frame: this one owns it
  tree.pop_node();
  tree.pop_node();

  EXPECT_EQ(root, 0u);
  EXPECT_EQ(tree.dispatch_path(editor), (std::vector<DispatchNodeId>{root, pane, editor}));
  EXPECT_EQ(tree.context_stack(tree.dispatch_path(editor)).size(), 2u);
  EXPECT_EQ(tree.node_for_focus(editor_focus.id()), sibling);
  EXPECT_EQ(tree.node_for_focus(stray.id()), root);
  EXPECT_EQ(tree.node_for_focus(std::nullopt), root);
  EXPECT_FALSE(tree.node(pane).view_id);
  EXPECT_EQ(tree.node_for_view(EntityId{1, 1}), root);
  EXPECT_TRUE(tree.focus_encloses(pane_focus.id(), pane_focus.id()));
  EXPECT_FALSE(tree.focus_encloses(pane_focus.id(), editor_focus.id()));  // its node is the sibling now
  EXPECT_FALSE(tree.focus_encloses(stray.id(), pane_focus.id()));

  // Revisiting the editor node for its paint rebuilds the open stacks from its ancestors.
  tree.set_active_node(editor);
  EXPECT_EQ(tree.active_node_id(), editor);
  const auto child = tree.push_node();
  EXPECT_EQ(tree.dispatch_path(child), (std::vector<DispatchNodeId>{root, pane, editor, child}));
  tree.pop_node();
  tree.pop_node();
  tree.set_active_node(sibling);
  EXPECT_EQ(tree.active_node_id(), sibling);
}

TEST(DispatchTreeBuild, MatchesUnderThePathContexts) {
  auto keymap = std::make_shared<Keymap>();
  keymap->append_bindings({KeyBinding::make("ctrl-s", std::make_unique<glaze_keymap_tree_test::Save>(), "Editor")});
  DispatchTree tree(keymap);
  const auto root = tree.push_node();
  tree.set_key_context(KeyContext::parse("Workspace"));
  const auto editor = tree.push_node();
  tree.set_key_context(KeyContext::parse("Editor"));
  tree.pop_node();
  tree.pop_node();
  const auto ctrl_s = *parse_keystroke("ctrl-s");
  EXPECT_EQ(tree.dispatch_key({}, ctrl_s, tree.dispatch_path(editor)).bindings.size(), 1u);
  // Nothing focused: only root-level contexts apply.
  EXPECT_TRUE(tree.dispatch_key({}, ctrl_s, tree.dispatch_path(root)).bindings.empty());
}

// A frame's tree is cleared and built again in the same storage: nothing of a cleared or
// truncated node (listeners, context, focus, view, parent) may reach the node built in its place,
// and the listeners go when the node does, not when its storage is next used.
TEST(DispatchTreeBuild, ANodeBuiltAfterAClearOrTruncateStartsEmpty) {
  auto focus_map = std::make_shared<FocusMap>();
  const auto focus = FocusHandle::create(focus_map);
  auto listener_alive = std::make_shared<int>(0);
  DispatchTree tree(std::make_shared<Keymap>());
  const auto fill = [&] {
    tree.push_node();
    tree.set_key_context(KeyContext::parse("Workspace"));
    tree.set_view_id(EntityId{1, 1});
    tree.push_node();
    tree.set_focus_id(focus.id());
    tree.active_node().key_listeners.push_back(
        std::make_shared<std::function<void(const InputEvent&, DispatchPhase, Window&, App&)>>(
            [held = listener_alive](const InputEvent&, DispatchPhase, Window&, App&) {}));
    tree.active_node().action_listeners.push_back(DispatchActionListener{type_id<int>(), nullptr});
    tree.active_node().modifiers_changed_listeners.push_back(nullptr);
    tree.pop_node();
    tree.pop_node();
  };
  const auto expect_empty = [&](DispatchNodeId id) {
    const DispatchNode& node = tree.node(id);
    EXPECT_FALSE(node.parent);
    EXPECT_TRUE(node.key_listeners.empty());
    EXPECT_TRUE(node.action_listeners.empty());
    EXPECT_TRUE(node.modifiers_changed_listeners.empty());
    EXPECT_FALSE(node.context);
    EXPECT_FALSE(node.focus_id);
    EXPECT_FALSE(node.view_id);
  };

  fill();
  EXPECT_EQ(listener_alive.use_count(), 2);
  tree.clear();
  EXPECT_EQ(tree.len(), 0u);
  EXPECT_EQ(listener_alive.use_count(), 1);
  EXPECT_FALSE(tree.node_for_focus(std::nullopt));
  EXPECT_FALSE(tree.node_for_view(EntityId{1, 1}));
  EXPECT_EQ(tree.push_node(), 0u);
  EXPECT_EQ(tree.push_node(), 1u);  // in the storage of the focused node with listeners
  expect_empty(0);
  EXPECT_EQ(tree.node(1).parent, DispatchNodeId{0});
  tree.pop_node();
  tree.pop_node();
  EXPECT_EQ(tree.node_for_focus(focus.id()), DispatchNodeId{0});  // nobody claims the focus now
  EXPECT_TRUE(tree.context_stack(tree.dispatch_path(1)).empty());

  tree.clear();
  fill();
  tree.truncate(1);
  EXPECT_EQ(tree.len(), 1u);
  EXPECT_EQ(listener_alive.use_count(), 1);
  EXPECT_EQ(tree.push_node(), 1u);
  expect_empty(1);
  tree.pop_node();
}

}  // namespace dispatch_tree_test
}  // namespace
}  // namespace glaze
