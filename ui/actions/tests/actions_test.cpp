// The program's actions as the registry sees them after loading: every name once, in the fixed
// walk order, each a unit value built from any JSON.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>

#include "glaze/app/action.h"
#include "ui/actions/actions.h"

namespace halvo::actions {
namespace {
namespace actions_test {

// The registry is built from the linked-in registrations, so an action added or removed anywhere
// in the program changes the counts below.
TEST(ProgramActions, RegistryHoldsEveryActionOnceInWalkOrder) {
  const glaze::ActionRegistry registry = glaze::ActionRegistry::build(glaze::action_registrations_head());
  const auto& names = registry.names();
  // The one extra entry is "kiv::NoAction", which sits behind the program's own names and is
  // checked as the last one.
  ASSERT_EQ(names.size(), kProgramActionCount + 1);
  EXPECT_EQ(names.front(), "text_input::Left");
  EXPECT_EQ(names[1], "note_editor::Right");
  EXPECT_EQ(names[kProgramActionCount - 1], "text_input::SelectAll");
  EXPECT_EQ(names.back(), "kiv::NoAction");
  // The walk meets the program's actions in reverse registration order, each name once.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());

  std::map<std::string, int> per_namespace;
  std::size_t shortest = 100, longest = 0;
  // Stopping at kProgramActionCount leaves out "kiv::NoAction", so the seven expected counts add
  // up to that constant: 5 + 21 + 35 + 24 + 6 + 7 + 19 = 117.
  for (std::string_view name : std::span(names).first(kProgramActionCount)) {
    // "text_input::Left" counts under "text_input". A name without "::" would count under its full
    // text and fail the comparison below.
    ++per_namespace[std::string(name.substr(0, name.find("::")))];
    shortest = std::min(shortest, name.size());
    longest = std::max(longest, name.size());
  }
  EXPECT_EQ(per_namespace, (std::map<std::string, int>{{"catalogue", 5}, {"file_finder", 21}, {"halvo", 35},
                                                      {"note_editor", 24}, {"sources", 6}, {"terminal", 7},
                                                      {"text_input", 19}}));
  // "halvo::Quit" has 11 characters.
  EXPECT_EQ(shortest, 11u);
  EXPECT_EQ(longest, 32u);
  EXPECT_EQ(registry.type_count(), kProgramActionCount + 1);
  EXPECT_EQ(registry.documentation_count(), 1u);
}

TEST(ProgramActions, BuiltFromAnyJsonAndEqualOnlyToTheirOwnType) {
  const glaze::ActionRegistry registry = glaze::ActionRegistry::build(glaze::action_registrations_head());
  // The last text does not parse as JSON at all and must still build, because a unit action takes
  // nothing from its argument.
  for (std::string_view json : {"null", "{}", "{\"unknown\": [1, 2]}", "[1, \"x\"]", "\"text\"", "not json"}) {
    auto built = registry.build_action("halvo::ShowBar", json);
    ASSERT_TRUE(built) << json;
    EXPECT_TRUE((*built)->same_as(workspace::ShowBar{})) << json;
    EXPECT_FALSE((*built)->same_as(workspace::ToggleBar{})) << json;
  }
  for (std::string_view name : std::span(registry.names()).first(kProgramActionCount)) {
    auto built = registry.build_action(name);
    ASSERT_TRUE(built) << name;
    const auto& action = *built;
    EXPECT_EQ(action->name(), name);
    auto clone = action->clone_boxed();
    EXPECT_TRUE(clone->same_as(*action));
    EXPECT_EQ(clone->name(), name);
    // Goes the way back, from the built value's type to its name, so two names sharing one type
    // would show up here.
    EXPECT_EQ(registry.name_of(action->type_identity()), name);
  }
  EXPECT_FALSE(registry.build_action("halvo::Nothing"));
}

}  // namespace actions_test
}  // namespace
}  // namespace halvo::actions
