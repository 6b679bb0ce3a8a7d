// The default keymap and menus as registered: group sizes, contexts and the keystrokes that
// mean different things in different places.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "glaze/keymap/binding_match.h"
#include "glaze/keymap/keymap.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"

namespace halvo::actions {
namespace {
namespace default_keys_test {

// Writes modifiers in the fixed order ctrl, alt, super, shift, then the key, so expected texts
// must follow it: control and shift with "c" gives "ctrl-shift-c", not "shift-ctrl-c".
std::string keystroke_text(const glaze::Keystroke& k) {
  std::string text;
  if (k.modifiers.control) text += "ctrl-";
  if (k.modifiers.alt) text += "alt-";
  if (k.modifiers.platform) text += "super-";
  if (k.modifiers.shift) text += "shift-";
  return text + k.key;
}

// The (action, predicate text) pairs of every binding of `key` in the groups.
std::multimap<std::string, bool> bound(const std::vector<KeyGroup>& groups, std::string_view key) {
  // The flag says whether the binding has a context predicate, false meaning it applies
  // everywhere. Entries sort by action name, so expected lists of different actions can be written
  // in any order. Looking at the first keystroke is enough because the group test requires each
  // binding to have exactly one.
  std::multimap<std::string, bool> out;
  for (const KeyGroup& group : groups)
    for (const glaze::KeyBinding& binding : group.bindings)
      if (keystroke_text(binding.keystrokes().front()) == key)
        out.emplace(std::string(binding.action().name()), binding.context_predicate() != nullptr);
  return out;
}

// Follows registration order, with the mode keys last because they join when the workspace is
// built. The music window's group stays out and is checked by itself.
std::vector<KeyGroup> main_application_groups() {
  auto groups = start_key_groups_before_menus();
  groups.push_back(halvo_key_group());
  groups.push_back(mode_key_group());
  return groups;
}

// Positions count as well as sizes here: a binding inserted in the middle of the mode keys shifts
// the indexes 16, 18 and 19 used at the end.
TEST(DefaultKeys, GroupsHoldTheirBindingsInOrder) {
  auto groups = main_application_groups();
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (const KeyGroup& group : groups) sizes.emplace_back(group.name, group.bindings.size());
  EXPECT_EQ(sizes, (std::vector<std::pair<std::string, std::size_t>>{{"TextInput", 18}, {"FileFinder", 29},
                                                                     {"Catalogue", 5}, {"Sources", 7},
                                                                     {"NoteEditor", 25}, {"Terminal", 7},
                                                                     {"Halvo", 16}, {"Modes", 20}}));
  EXPECT_EQ(music_window_key_group().bindings.size(), 6u);
  const glaze::ActionRegistry registry = glaze::ActionRegistry::build(glaze::action_registrations_head());
  for (const KeyGroup& group : groups)
    for (const glaze::KeyBinding& binding : group.bindings) {
      EXPECT_EQ(binding.keystrokes().size(), 1u);
      EXPECT_FALSE(binding.is_no_action());
      // A binding whose action is missing from the registry fails here with its name printed.
      EXPECT_TRUE(registry.build_action(binding.action().name())) << binding.action().name();
    }
  std::vector<std::string> text_input;
  for (const glaze::KeyBinding& binding : groups.front().bindings)
    text_input.push_back(keystroke_text(binding.keystrokes().front()));
  EXPECT_EQ(text_input, (std::vector<std::string>{"backspace", "delete", "left", "right", "shift-left", "shift-right",
                                                  "home", "end", "enter", "shift-enter", "up", "down", "shift-up",
                                                  "shift-down", "ctrl-a", "ctrl-v", "ctrl-c", "ctrl-x"}));
  const KeyGroup halvo = halvo_key_group();
  // The context-free quit binding must stay last in its group; its "secondary-q" reads back as
  // "ctrl-q" in the next test.
  EXPECT_EQ(halvo.bindings.back().action().name(), "halvo::Quit");
  EXPECT_EQ(halvo.bindings.back().context_predicate(), nullptr);
  // In "alt--" the first dash is the separator and the second is the key itself.
  EXPECT_EQ(keystroke_text(mode_key_group().bindings[16].keystrokes().front()), "alt--");
  // Bindings 18 and 19 are two spellings of alt with plus, shifted "=" and "+" itself, and must
  // run the same action.
  EXPECT_EQ(keystroke_text(mode_key_group().bindings[18].keystrokes().front()), "alt-shift-=");
  EXPECT_EQ(keystroke_text(mode_key_group().bindings[19].keystrokes().front()), "alt-+");
  EXPECT_EQ(mode_key_group().bindings[19].action().name(), mode_key_group().bindings[18].action().name());
}

TEST(DefaultKeys, ContextsDecideWhichActionAKeystrokeRuns) {
  auto groups = main_application_groups();
  struct Case {
    std::string key;
    std::multimap<std::string, bool> expected;
  };
  // Each case lists what every group binds to one keystroke. Several actions may share a key as
  // long as their contexts tell them apart; of these keys, only "ctrl-q" is bound without a
  // context.
  const Case cases[] = {
      {"ctrl-c", {{"text_input::Copy", true}, {"file_finder::CopySelected", true}, {"note_editor::Copy", true}}},
      {"escape",
       {{"file_finder::ClearFilter", true}, {"sources::Cancel", true}, {"terminal::BareEscape", true},
        {"halvo::Collapse", true}}},
      {"ctrl-q", {{"halvo::Quit", false}}},
      {"ctrl-shift-c", {{"terminal::CopyTerminal", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(bound(groups, c.key), c.expected) << c.key;

  // "n" sorts only where the files panel's context holds both FileFinder and FilesSort.
  glaze::Keymap keymap;
  // Moves the bindings out of the groups, so the cases that read them through bound() have to run
  // before this loop.
  for (KeyGroup& group : groups) keymap.append_bindings(std::move(group.bindings));
  // Builds the focus path from the outermost element to the innermost, one parsed context for each
  // text. "FileFinder FilesSort" is therefore a single element carrying two names, not two nested
  // elements.
  auto context = [](std::initializer_list<std::string_view> names) {
    std::vector<glaze::KeyContext> path;
    for (std::string_view name : names) path.push_back(glaze::KeyContext::parse(name));
    return path;
  };
  glaze::Keystroke n{{}, "n", "n"};
  const std::vector<glaze::Keystroke> input{n};
  // Without FilesSort in the path, a plain "n" must match nothing.
  EXPECT_TRUE(glaze::match_bindings(keymap, input, context({"Halvo", "FileFinder"})).bindings.empty());
  auto sorted = glaze::match_bindings(keymap, input, context({"Halvo", "FileFinder FilesSort"})).bindings;
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted.front().action().name(), "file_finder::SortByName");

  // A focused text field inside the files panel takes every key that types a character; the
  // same keys move the list when the list itself holds the focus.
  const auto actions = [&](std::string key, std::string_view chars, std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    // The key name and the typed text are passed separately because they can differ: the space bar
    // is "space" as a key and " " as text.
    const std::vector<glaze::Keystroke> typed{glaze::Keystroke{{}, std::move(key), std::string(chars)}};
    for (const auto& b : glaze::match_bindings(keymap, typed, context(names)).bindings)
      out.emplace_back(b.action().name());
    return out;
  };
  for (const auto& [key, chars] : std::vector<std::pair<std::string, std::string>>{
           {"h", "h"}, {"j", "j"}, {"k", "k"}, {"l", "l"}, {"space", " "}, {"/", "/"}}) {
    // Adding TextInput as the innermost context must silence the list's binding, and the next
    // check shows that the same key does have exactly one binding without it.
    EXPECT_EQ(actions(key, chars, {"Halvo", "FileFinder", "TextInput"}), std::vector<std::string>{}) << key;
    EXPECT_EQ(actions(key, chars, {"Halvo", "FileFinder"}).size(), 1u) << key;
  }
  // The sort key gives way to the field too, even with FilesSort present.
  EXPECT_EQ(actions("n", "n", {"Halvo", "FileFinder FilesSort", "TextInput"}), std::vector<std::string>{});
  // Keys with a command modifier still act from inside the field.
  glaze::Keystroke refresh{{}, "r", std::nullopt};
  refresh.modifiers.control = true;
  const std::vector<glaze::Keystroke> ctrl_r{refresh};
  auto in_field = glaze::match_bindings(keymap, ctrl_r, context({"Halvo", "FileFinder", "TextInput"})).bindings;
  ASSERT_EQ(in_field.size(), 1u);
  EXPECT_EQ(in_field.front().action().name(), "file_finder::Refresh");
}

TEST(DefaultMenus, FourMenusWithTheirItems) {
  const auto menus = default_menus();
  // An ASSERT rather than an EXPECT, because the indexing at the end of the test needs all four
  // menus.
  ASSERT_EQ(menus.size(), 4u);
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (const auto& menu : menus) shape.emplace_back(menu.name, menu.items.size());
  EXPECT_EQ(shape, (std::vector<std::pair<std::string, std::size_t>>{{"Halvo", 4}, {"Modes", 18}, {"View", 7},
                                                                     {"Browser", 1}}));
  // Every entry must be an action, 4 + 18 + 7 + 1 = 30 in all, so a separator or submenu would
  // fail here.
  for (const auto& menu : menus)
    for (const auto& item : menu.items) {
      EXPECT_EQ(item.kind, glaze::MenuItem::Kind::Action);
      ASSERT_TRUE(item.action);
    }
  // The visible label and the action's name differ for this entry, so both are pinned.
  EXPECT_EQ(menus[1].items[13].name, "Plugins");
  EXPECT_EQ(menus[1].items[13].action->name(), "halvo::Tools");
  EXPECT_EQ(menus[3].items[0].action->name(), "halvo::ImportBrowserCookies");
}

}  // namespace default_keys_test
}  // namespace
}  // namespace halvo::actions
