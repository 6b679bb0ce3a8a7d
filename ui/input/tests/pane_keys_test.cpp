// Where a terminal pane sends each key.

#include <gtest/gtest.h>

#include "ui/input/pane_keys.h"

namespace halvo::input {
namespace {
namespace pane_keys_test {

using Kind = PaneKeyRoute::Kind;
using Edit = TextInput::Edit;

// Builds a key-down event without a typed character, so a route can depend only on the name, the
// modifiers and the keypad kind. The default kind marks a key outside the keypad.
glaze::KeyDownEvent key(std::string name, glaze::Modifiers mods = {}, std::uint8_t keypad = kNoKeypadKey) {
  return {{mods, std::move(name), std::nullopt}, false, keypad};
}

TEST(PaneKeyRouting, FollowsThePanesOrderOfRules) {
  const glaze::Modifiers shift{.shift = true}, control{.control = true}, control_shift{.control = true, .shift = true};
  const PaneKeyState field{.has_input_field = true};
  // Each further state copies `field` and sets one more flag, so a different route for the same
  // key comes from that flag.
  PaneKeyState running = field;
  running.foreground_holds_input = true;
  PaneKeyState selected = field;
  selected.has_cell_selection = true;
  PaneKeyState composing = field;
  composing.field_composing = true;
  struct Case {
    const char* name;
    glaze::KeyDownEvent event;
    PaneKeyState state;
    Kind kind;
    std::optional<Edit> edit;
  };
  // Several rows differ in a single input. Shift-pageup scrolls, but with keypad kind 9 it
  // propagates; control-c goes to the terminal while the foreground command holds the input, and
  // copies in the field otherwise.
  const std::vector<Case> cases = {
      {"shift-pageup scrolls", key("pageup", shift), field, Kind::ScrollHistory, std::nullopt},
      {"keypad pageup does not", key("pageup", shift, 9), field, Kind::Propagate, std::nullopt},
      {"no field: terminal", key("a"), PaneKeyState{}, Kind::SendKeyEvent, std::nullopt},
      {"interrupt", key("c", control), running, Kind::SendKeyEvent, std::nullopt},
      {"control-c copies in the field", key("c", control), field, Kind::FieldEdit, Edit::Copy},
      {"cell selection copy", key("c", control_shift), selected, Kind::CopySelection, std::nullopt},
      {"control-shift-v pastes", key("v", control_shift), field, Kind::FieldEdit, Edit::Paste},
      {"control-shift-a goes on", key("a", control_shift), field, Kind::Propagate, std::nullopt},
      {"shift-left selects", key("left", shift), field, Kind::FieldEdit, Edit::SelectLeft},
      {"shift-home goes on", key("home", shift), field, Kind::Propagate, std::nullopt},
      {"shift-enter inserts a line", key("enter", shift), field, Kind::FieldEdit, Edit::InsertNewline},
      {"enter submits", key("enter"), field, Kind::FieldEdit, Edit::Submit},
      {"letters go on to the input method", key("q"), field, Kind::Propagate, std::nullopt},
      {"composing field lets keys go", key("left"), composing, Kind::Propagate, std::nullopt},
  };
  for (const Case& c : cases) {
    const PaneKeyRoute route = route_pane_key(c.event, c.state);
    EXPECT_EQ(route.kind, c.kind) << c.name;
    // Compared for routes without an edit too, so an edit left set on a propagated key fails.
    EXPECT_EQ(route.edit, c.edit) << c.name;
    // Holds for every row, propagated keys included; the next test shows escape as the exception.
    EXPECT_TRUE(route.clear_bare_escape) << c.name;
  }
}

TEST(PaneKeyRouting, EscapeMarksACompositionAndAlwaysPropagates) {
  const PaneKeyRoute plain = route_pane_key(key("escape"), PaneKeyState{.has_input_field = true});
  EXPECT_EQ(plain.kind, Kind::Propagate);
  EXPECT_FALSE(plain.composition_escape);
  EXPECT_FALSE(plain.clear_bare_escape);
  // Either composition, the pane's own or the field's, is enough to mark the escape.
  EXPECT_TRUE(route_pane_key(key("escape"), PaneKeyState{.pane_composing = true}).composition_escape);
  EXPECT_TRUE(route_pane_key(key("escape"), PaneKeyState{.field_composing = true}).composition_escape);
  // The same key scrolls in the table above; a composition in the pane takes precedence over that
  // rule.
  const PaneKeyRoute pane_composing = route_pane_key(key("pageup", {.shift = true}), PaneKeyState{.pane_composing = true});
  EXPECT_EQ(pane_composing.kind, Kind::Propagate);
}

}  // namespace pane_keys_test
}  // namespace
}  // namespace halvo::input
