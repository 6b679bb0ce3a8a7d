#include <gtest/gtest.h>

#include "glaze/keymap/dispatch_tree.h"
#include "glaze/keymap/keystroke_parse.h"

namespace glaze_keymap_tree_test {
struct Save final : glaze::UnitAction<Save, "test::Save"> {};
}  // namespace glaze_keymap_tree_test

namespace glaze {
namespace {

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

}  // namespace
}  // namespace glaze
