/*
 * Checks how a linked list of registration nodes becomes an action registry, and how unit actions
 * compare and clone. Most registry cases link their nodes by hand and pass the head to
 * ActionRegistry::build; the last test goes through submit_action_registration and App::create
 * instead. A name clash ends the process, so those cases are death tests: their statements run in
 * a child process and leave the parent's state as it was.
 */
#include "glaze/app/action.h"

#include <gtest/gtest.h>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace action_test {

struct ToggleSidebar final : UnitAction<ToggleSidebar, "halvo::ToggleSidebar"> {};
struct Backspace final : UnitAction<Backspace, "text_input::Backspace"> {};
// A type of its own that carries ToggleSidebar's name, so registering both clashes on the name and
// not on the type.
struct Impostor final : UnitAction<Impostor, "halvo::ToggleSidebar"> {};

// Lists its own name among its deprecated aliases, so it clashes with itself even when it is the
// only node in the list.
struct Aliased final : UnitAction<Aliased, "test::Aliased"> {
  static constexpr std::string_view kAliases[] = {"test::OldName", "test::Aliased"};
  static ActionRegistration registration() {
    auto registration = UnitAction::registration();
    registration.deprecated_aliases = kAliases;
    return registration;
  }
};

// Builds a list the way load-time constructors do, last pushed first.
template <typename... Actions>
struct NodeList {
  // The fold over the comma operator pushes from left to right, so the last type in the pack ends
  // up at the head.
  NodeList() {
    (push(&Actions::registration), ...);
  }
  void push(ActionRegistration (*produce)()) {
    // The new node points at the current head and then becomes it. Nodes are held by unique_ptr,
    // so these raw pointers stay valid when the vector grows.
    nodes.push_back(std::make_unique<ActionRegistrationNode>(ActionRegistrationNode{produce, head}));
    head = nodes.back().get();
  }
  std::vector<std::unique_ptr<ActionRegistrationNode>> nodes;
  ActionRegistrationNode* head = nullptr;
};

TEST(GlazeActionTest, RegistryWalksTheListAndKeepsNoActionDocumentation) {
  NodeList<kiv::NoAction, ToggleSidebar, Backspace> list;
  ActionRegistry registry = ActionRegistry::build(list.head);
  // The walk starts at the head, so the names come out in reverse of the pack: Backspace was
  // pushed last and is listed first.
  EXPECT_EQ(registry.names(),
            (std::vector<std::string_view>{"text_input::Backspace", "halvo::ToggleSidebar", "kiv::NoAction"}));
  EXPECT_EQ(registry.type_count(), 3u);
  EXPECT_EQ(registry.alias_count(), 0u);
  EXPECT_EQ(registry.documentation_count(), 1u);
  EXPECT_EQ(registry.documentation("kiv::NoAction"),
            std::optional<std::string_view>("Action with special handling which unbinds the keybinding this is "
                                            "associated with,\nif it is the highest precedence match."));
  EXPECT_EQ(registry.name_of(type_id<ToggleSidebar>()), std::optional<std::string_view>("halvo::ToggleSidebar"));
  // A unit action has no fields to fill, so null, an object with an unknown key and an array all
  // build the same action.
  for (const char* json : {"null", "{\"x\": 1}", "[]"}) {
    auto built = registry.build_action("halvo::ToggleSidebar", json);
    ASSERT_TRUE(built.has_value()) << json;
    EXPECT_TRUE((*built)->same_as(ToggleSidebar{}));
  }
}

TEST(GlazeActionTest, UnitActionsCompareByTypeAndCloneIntoTheSameType) {
  ToggleSidebar toggle;
  Backspace backspace;
  EXPECT_TRUE(toggle.same_as(ToggleSidebar{}));
  EXPECT_FALSE(toggle.same_as(backspace));
  auto clone = backspace.clone_boxed();
  EXPECT_EQ(clone->type_identity(), backspace.type_identity());
  EXPECT_EQ(clone->name(), "text_input::Backspace");
  EXPECT_EQ(kiv::NoAction{}.name(), "kiv::NoAction");
}

using DuplicateList = NodeList<ToggleSidebar, Impostor>;

// The list type has an alias because the preprocessor would split the macro's arguments at the
// comma between the two template arguments; the braces don't prevent that.
TEST(GlazeActionDeathTest, DuplicateNamesStopTheProcess) {
  EXPECT_DEATH(
      {
        DuplicateList list;
        (void)ActionRegistry::build(list.head);
      },
      "Action with name `halvo::ToggleSidebar` already registered \\(might be registered in "
      "`#\\[action\\(deprecated_aliases = \\[\\.\\.\\.\\]\\)\\]`\\.");
  EXPECT_DEATH(
      {
        NodeList<Aliased> list;
        (void)ActionRegistry::build(list.head);
      },
      "Action with name `test::Aliased` already registered. `test::Aliased` is specified in .* for action "
      "`test::Aliased`");
}

ActionRegistrationNode duplicate_node{&Impostor::registration, nullptr};
ActionRegistrationNode original_node{&ToggleSidebar::registration, nullptr};

TEST(GlazeActionDeathTest, DuplicateLoadTimeRegistrationStopsApplicationCreation) {
  // Both submissions stay inside the death statement, so the clashing nodes enter the list only in
  // the child process and other tests in this program can still create an application.
  EXPECT_DEATH(
      {
        submit_action_registration(&original_node);
        submit_action_registration(&duplicate_node);
        (void)App::create(std::make_shared<testing::TestPlatform>());
      },
      "Action with name `halvo::ToggleSidebar` already registered");
}

}  // namespace action_test
}  // namespace
}  // namespace glaze::test
