// Which requests of assistive technology the drain admits and which control they then reach: a
// control still in the tree but hidden, or drawn without the action asked for (a button disabled
// since the tool read the tree), is admitted, so that the routing refuses it with a notice the
// user sees instead of the drain counting it away; only a node the tree no longer holds is the
// drain's own refusal.

#include <gtest/gtest.h>

#include <string>

#include "ui/workspace/captured_targets.h"

namespace halvo::workspace {
namespace {
namespace captured_targets_test {

using semantic::ActionKind;
using semantic::Role;
using semantic::SemanticId;

semantic::SemanticNode node(std::uint64_t id, Role role, std::string author, bool hidden = false) {
  semantic::SemanticNode n;
  n.id = SemanticId{id};
  n.role = static_cast<std::uint8_t>(role);
  n.author_id = std::move(author);
  n.hidden = hidden;
  return n;
}

// A tree of a pressable chrome button, the same button drawn disabled (no press), a hidden
// button that still offers its press, and a text field.
semantic::CapturedTree tree() {
  semantic::CapturedTree captured;
  captured.checked.tree.nodes = {node(1, Role::Button, "workspace.tray"), node(2, Role::Button, "music.sidebar.apple"),
                                 node(3, Role::Button, "workspace.hidden", true),
                                 node(4, Role::TextInput, "halvo.notes.editor")};
  captured.checked.tree.nodes[1].disabled = true;
  captured.bindings.push_back({{ActionKind::Click, std::string("open-workspace")}, SemanticId{1}, ActionKind::Click});
  captured.bindings.push_back({{ActionKind::Click, std::string("hidden-verb")}, SemanticId{3}, ActionKind::Click});
  return captured;
}

TEST(CapturedTargets, OnlyANodeTheTreeNoLongerHoldsIsRefusedBeforeTheRoutingSeesIt) {
  struct Case {
    const char* name;
    std::uint64_t id;
    ActionKind action;
    bool owned;
    bool reached;
  };
  const Case cases[] = {
      {"pressable button", 1, ActionKind::Click, true, true},
      {"button asked for another action", 1, ActionKind::Focus, true, false},
      {"disabled button asked for another action", 2, ActionKind::Focus, true, true},
      {"button drawn disabled, answered as dimmed", 2, ActionKind::Click, true, true},
      {"hidden button", 3, ActionKind::Click, true, false},
      {"text field's value", 4, ActionKind::SetValue, true, true},
      {"node gone from the tree", 9, ActionKind::Click, false, false},
  };
  const auto captured = tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accessibility::ActionRequest request;
    request.action = c.action;
    request.target = SemanticId{c.id};
    EXPECT_EQ(node_owned(captured, request.target), c.owned);
    EXPECT_EQ(captured_action_target(captured, request).has_value(), c.reached);
  }
}

TEST(CapturedTargets, AReachedControlCarriesItsRoute) {
  const auto captured = tree();
  accessibility::ActionRequest press;
  press.target = SemanticId{1};
  auto chrome = captured_action_target(captured, press);
  ASSERT_TRUE(chrome.has_value());
  EXPECT_EQ(chrome->route, workspace_view::SemanticRoute::Command);
  EXPECT_EQ(chrome->semantic_id, "open-workspace");

  accessibility::ActionRequest typed;
  typed.action = ActionKind::SetValue;
  typed.target = SemanticId{4};
  auto editor = captured_action_target(captured, typed);
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->route, workspace_view::SemanticRoute::EditorControl);
}

// A focus request on a focusable control that no panel routes (a System tab, a chrome button)
// moves the keys to the handle it was painted with; one drawn disabled takes no focus.
TEST(CapturedTargets, AFocusRequestReachesTheControlsOwnFocusHandle) {
  auto map = std::make_shared<glaze::FocusMap>();
  const auto handle = glaze::FocusHandle::create(map);
  auto captured = tree();
  captured.checked.tree.nodes.push_back(node(5, Role::Button, "system:table"));
  auto disabled = node(6, Role::Button, "system.assignment.save");
  disabled.disabled = true;
  captured.checked.tree.nodes.push_back(disabled);
  for (std::uint64_t id : {5, 6}) {
    captured.bindings.push_back({{ActionKind::Focus, {}}, SemanticId{id}, ActionKind::Focus});
    captured.focus_handles.emplace_back(SemanticId{id}, handle.id());
  }
  accessibility::ActionRequest focus;
  focus.action = ActionKind::Focus;
  focus.target = SemanticId{5};
  auto tab = captured_action_target(captured, focus, map);
  ASSERT_TRUE(tab.has_value());
  EXPECT_EQ(tab->route, workspace_view::SemanticRoute::Focus);
  ASSERT_TRUE(tab->focus.has_value());
  EXPECT_EQ(tab->focus->id(), handle.id());
  focus.target = SemanticId{6};
  auto greyed = captured_action_target(captured, focus, map);
  ASSERT_TRUE(greyed.has_value());
  EXPECT_EQ(greyed->route, workspace_view::SemanticRoute::DisabledControl);
  // It says it is dimmed, not that its view has not connected the action.
  workspace_view::RoutingContext context;
  EXPECT_EQ(workspace_view::route_native_action(*greyed, focus, context),
            std::optional<std::string>(std::string(workspace_view::kControlDisabled)));
}

// A text field's request carries the focus identity the field was captured with, which the
// terminal field's owner check compares with the input that holds the terminal now.
TEST(CapturedTargets, ATextFieldsRequestCarriesItsCapturedFocusIdentity) {
  auto map = std::make_shared<glaze::FocusMap>();
  const auto handle = glaze::FocusHandle::create(map);
  auto captured = tree();
  captured.checked.tree.nodes.push_back(node(7, Role::TextInput, "halvo.field.terminal"));
  captured.focus_handles.emplace_back(SemanticId{7}, handle.id());
  // Its focus request takes the focus route, which checks the owner before moving the keys.
  for (const auto& [action, route] : {std::pair{ActionKind::SetValue, workspace_view::SemanticRoute::TextField},
                                      std::pair{ActionKind::Focus, workspace_view::SemanticRoute::Focus}}) {
    accessibility::ActionRequest request;
    request.action = action;
    request.target = SemanticId{7};
    auto field = captured_action_target(captured, request, map);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->route, route);
    ASSERT_TRUE(field->focus.has_value());
    EXPECT_EQ(field->focus->id(), handle.id());
  }
}

}  // namespace captured_targets_test
}  // namespace
}  // namespace halvo::workspace
