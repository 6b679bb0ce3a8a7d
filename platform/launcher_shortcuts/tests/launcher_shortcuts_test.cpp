// Resolution of the global shortcut table.

#include <gtest/gtest.h>

#include <set>

#include "domain/window_actions/window_command.h"
#include "platform/launcher_shortcuts/launcher_shortcuts.h"

namespace halvo::launcher_shortcuts {
namespace {

// Equals 0x1800, the form in which some expectations below write the same two modifiers.
constexpr std::uint32_t kCO = kControl | kOption;

std::vector<std::string> names_of(const std::vector<ResolvedShortcut>& table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.push_back(entry.name);
  return names;
}

// Compares the whole name, so a binding with the "#factory" ending and one without it count as two
// different names.
bool has_name(const std::vector<ResolvedShortcut>& table, const std::string& name) {
  for (const auto& entry : table)
    if (entry.name == name) return true;
  return false;
}

// The 48 rows are 29 window commands at 0 to 28, 15 workspace bindings at 29 to 43 and four more
// at 44 to 47. The index checks below depend on that order, so a factory binding added or moved
// shifts them.
TEST(LauncherShortcuts, EmptyInputGivesTheFactoryTable) {
  IdentifierRegistry registry;
  auto table = resolve_shortcuts({}, registry);
  ASSERT_EQ(table.size(), 48u);
  EXPECT_EQ(table[0].name, "hotkey.windowCommand.left-half#factory");
  EXPECT_EQ(table[0].key_code, 123);
  EXPECT_EQ(table[0].modifiers, 0x1800u);
  EXPECT_EQ(table[0].action,
            (ShortcutAction{ShortcutTag::window_command, static_cast<std::uint32_t>(WindowCommand::left_half)}));
  EXPECT_EQ(table[17].name, "hotkey.windowCommand.center-half#factory");
  // 0x1A00 is control, option and shift (0x1000 + 0x800 + 0x200); the 0x1900 below has command
  // (0x100) in place of shift.
  EXPECT_EQ(table[17].modifiers, 0x1A00u);
  EXPECT_EQ(table[21].name, "hotkey.windowCommand.previous-display#factory");
  EXPECT_EQ(table[21].modifiers, 0x1900u);
  EXPECT_EQ(table[28].name, "hotkey.windowCommand.move-down#factory");
  const std::vector<std::string> rest = {
      "hotkey.workspace.files#factory", "hotkey.workspace.terminal#factory", "hotkey.workspace.chat#factory",
      "hotkey.workspace.projects#factory", "hotkey.workspace.web#factory", "hotkey.workspace.notes#factory",
      "hotkey.workspace.music#factory", "hotkey.workspace.symbols#factory", "hotkey.workspace.sources#factory",
      "hotkey.workspace.system#factory", "hotkey.workspace.plugins#factory", "hotkey.workspace.paper#factory",
      "hotkey.workspace.voice#factory", "hotkey.workspace.calculator#factory", "hotkey.workspace.colors#factory",
      "hotkey.music.top-left", "hotkey.music.top-right", "hotkey.screenVision", "hotkey.halvoEye"};
  auto names = names_of(table);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 29, names.end()), rest);
  EXPECT_EQ(table[29].action, (ShortcutAction{ShortcutTag::show_mode, 0}));
  EXPECT_EQ(table[29].key_code, 18);
  // Row order is not mode order: web is the fifth workspace row (29 + 4), yet its payload is
  // PanelMode::web, 2.
  EXPECT_EQ(table[33].action, (ShortcutAction{ShortcutTag::show_mode, 2}));  // web
  EXPECT_EQ(table[46].modifiers, 0x300u);
  EXPECT_EQ(table[46].key_code, 14);
  EXPECT_EQ(table[47].modifiers, 0x800u);
  EXPECT_EQ(table[47].action, (ShortcutAction{ShortcutTag::eye, std::nullopt}));
  // Factory chords must differ from one another. The set keeps one copy of a repeated pair, so a
  // clash would bring its size below 48.
  std::set<std::pair<int, std::uint32_t>> chords;
  for (const auto& entry : table) chords.insert({entry.key_code, entry.modifiers});
  EXPECT_EQ(chords.size(), 48u);
}

// A clash among the user's records has no winner: each record in it is left out, and the factory
// binding they displaced does not come back. The first two records drop for their chord, the last
// two for their name.
TEST(LauncherShortcuts, SharedNamesAndChordsAreAllLeftOut) {
  IdentifierRegistry registry;
  // Two records on the factory chord of left-half, and two sharing the factory name of maximize.
  auto table = resolve_shortcuts({{"hotkey.togglePalette", 123, kCO, false},
                                  {"hotkey.halvoEye", 123, kCO, false},
                                  {"hotkey.windowCommand.maximize#factory", 40, kControl, false},
                                  {"hotkey.windowCommand.maximize#factory", 41, kControl, false}},
                                 registry);
  // The factory eye binding has no "#factory" ending, so the record named hotkey.halvoEye
  // displaces it even though that record is itself dropped for its chord. None of the four records
  // enters, which leaves 45 rows.
  EXPECT_EQ(table.size(), 48u - 3u);  // left-half (chord), maximize (name), the eye (name)
  EXPECT_FALSE(has_name(table, "hotkey.togglePalette"));
  EXPECT_FALSE(has_name(table, "hotkey.windowCommand.left-half#factory"));
  EXPECT_FALSE(has_name(table, "hotkey.windowCommand.maximize#factory"));
  EXPECT_FALSE(has_name(table, "hotkey.halvoEye"));
}

// Each case resolves one record on its own. The bit 0x400 lies outside kModifierMask (0x1B00), and
// a record carrying it is refused whole: the bit is not stripped, as the case with kCO | 0x400
// shows.
TEST(LauncherShortcuts, RecordRules) {
  struct Case {
    ShortcutRecord record;
    bool accepted;
  };
  const Case cases[] = {
      {{"hotkey.togglePalette", 0, 0, false}, false},        // A without modifiers
      {{"hotkey.togglePalette", 122, 0, false}, true},       // F1 without modifiers
      {{"hotkey.togglePalette", 45, 0x400, false}, false},   // caps lock
      {{"hotkey.togglePalette", 45, kCO | 0x400, false}, false},
      {{"hotkey.togglePalette", 45, kCO, true}, false},      // alternate needs option alone
      {{"hotkey.togglePalette", 45, kOption, true}, true},
      {{"hotkey.togglePalette", 128, kCO, false}, false},
      {{"hotkey.togglePalette", 127, kCO, false}, true},
      {{"  \t", 45, kCO, false}, false},
  };
  for (const auto& c : cases) {
    IdentifierRegistry registry;
    auto table = resolve_shortcuts({c.record}, registry);
    // User records come before the factory rows, so an accepted one is at index 0. It gives 49
    // rows beside the full factory table, or 48 if it displaces one binding. A refused record also
    // gives 48, and the name at index 0 tells the two apart.
    EXPECT_EQ(table.size() == 49u || (table.size() == 48u && !table.empty() && table[0].name == c.record.name),
              c.accepted)
        << c.record.name << " " << c.record.key_code << " " << c.record.modifiers;
    if (c.accepted) {
      EXPECT_EQ(table[0].name, c.record.name);
      EXPECT_EQ(table[0].alternate, c.record.alternate);
    }
  }
}

TEST(LauncherShortcuts, NameMapping) {
  // The cases share this registry and run in order, and the expected indexes depend on it: the
  // application enters at 0, the plugin at 1, and the application's second appearance gets 0
  // again.
  IdentifierRegistry registry;
  struct Case {
    std::string name;
    ShortcutAction action;
  };
  // Range edges are among these: quick launch takes 6 but not 0 or 7, and reads +3 as 3. A tail
  // that is unknown or refused, such as the identifier with a space, gives the none action.
  const Case cases[] = {
      {"hotkey.windowCommand.center", {ShortcutTag::window_command, static_cast<std::uint32_t>(WindowCommand::center)}},
      {"hotkey.windowCommand.nothing", {}},
      {"hotkey.systemCommand.toggle-bluetooth", {ShortcutTag::system_command, 30}},
      {"hotkey.systemCommand.lock-screen#factory", {ShortcutTag::system_command, 0}},
      {"hotkey.systemCommand.dance", {}},
      {"hotkey.workspace.settings", {}},
      {"hotkey.workspace.calculator", {ShortcutTag::calculator, std::nullopt}},
      {"hotkey.workspace.paper", {ShortcutTag::show_mode, 12}},
      {"hotkey.viewer.settings", {ShortcutTag::settings, std::nullopt}},
      {"hotkey.viewer.colors", {ShortcutTag::colours, std::nullopt}},
      {"hotkey.viewer.mode:1", {ShortcutTag::show_mode, 2}},
      {"hotkey.viewer.mode:12", {ShortcutTag::show_mode, 12}},
      {"hotkey.viewer.mode:13", {}},
      {"hotkey.viewer.other", {}},
      {"hotkey.quickLaunch.0", {}},
      {"hotkey.quickLaunch.7", {}},
      {"hotkey.quickLaunch.+3", {ShortcutTag::quick_launch, 3}},
      {"hotkey.quickLaunch.-3", {}},
      {"hotkey.quickLaunch.6", {ShortcutTag::quick_launch, 6}},
      {"hotkey.app.com.example.App", {ShortcutTag::application, 0}},
      {"hotkey.plugin.local.my-plugin", {ShortcutTag::local_plugin, 1}},
      {"hotkey.app.com.example.App", {ShortcutTag::application, 0}},
      {"hotkey.app.has space", {}},
      {"hotkey.toggleEmoji", {ShortcutTag::show_mode, 8}},
      {"hotkey.searchNotes", {ShortcutTag::show_mode, 5}},
      {"hotkey.searchFiles", {ShortcutTag::show_mode, 0}},
      {"hotkey.plugin.multi-tool", {ShortcutTag::multi_tool, std::nullopt}},
      {"hotkey.music.top-right", {ShortcutTag::music_corner, 1}},
      {"hotkey.somethingElse", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(action_for_name(c.name, registry), c.action) << c.name;
}

TEST(LauncherShortcuts, FactoryNameReplacement) {
  IdentifierRegistry registry;
  // The exact factory name takes that binding's place, so the count stays at 48 and the name now
  // has key 45.
  auto replaced = resolve_shortcuts({{"hotkey.windowCommand.left-half#factory", 45, kCO, false}}, registry);
  EXPECT_EQ(replaced.size(), 48u);
  EXPECT_EQ(replaced[0].key_code, 45);
  auto names = names_of(replaced);
  EXPECT_EQ(std::count(names.begin(), names.end(), "hotkey.windowCommand.left-half#factory"), 1);

  // Without the ending this is another name on another chord, so both bindings stay: 48 + 1.
  auto beside = resolve_shortcuts({{"hotkey.windowCommand.left-half", 45, kCO, false}}, registry);
  EXPECT_EQ(beside.size(), 49u);
  EXPECT_TRUE(has_name(beside, "hotkey.windowCommand.left-half#factory"));
  // A name that maps to nothing keeps its chord taken.
  auto none = resolve_shortcuts({{"hotkey.nothing", 36, kCO, false}}, registry);
  EXPECT_EQ(none[0].action, ShortcutAction{});
  EXPECT_FALSE(has_name(none, "hotkey.windowCommand.maximize#factory"));
}

TEST(LauncherShortcuts, AWindowCommandRowOfNoKnownNameGivesNoBindingAndTheRestFollow) {
  // The middle row is skipped without ending the table or leaving an empty slot, so maximize, at
  // row 2 here, comes out at index 1.
  const WindowCommandKey table[] = {{"left-half", 123, kCO}, {"sideways", 7, kCO}, {"maximize", 36, kCO}};
  const auto bindings = window_command_bindings(table);
  EXPECT_EQ(names_of(bindings),
            (std::vector<std::string>{"hotkey.windowCommand.left-half#factory", "hotkey.windowCommand.maximize#factory"}));
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[1].key_code, 36);
  EXPECT_EQ(bindings[1].modifiers, kCO);
  EXPECT_FALSE(bindings[1].alternate);
  EXPECT_EQ(bindings[1].action, action_for_name("hotkey.windowCommand.maximize", identifier_registry()));
}

TEST(IdentifierRegistry, BoundsAndPoisoning) {
  IdentifierRegistry registry;
  // Fills the registry to its limit: 1,024 identifiers take indexes 0 to 1,023 in the order they
  // are entered.
  for (std::size_t i = 0; i < kMaxIdentifiers; ++i) {
    auto entered = registry.enter("app" + std::to_string(i));
    ASSERT_TRUE(entered.accepted);
    ASSERT_EQ(entered.index, i);
  }
  EXPECT_FALSE(registry.enter("one-more").accepted);
  // A full registry still finds what it holds, so a binding to a known identifier goes on
  // resolving to the same index.
  EXPECT_EQ(registry.enter("app7").index, 7u);
  EXPECT_FALSE(registry.enter(std::string(256, 'a')).accepted);
  EXPECT_FALSE(registry.enter("").accepted);
  EXPECT_EQ(action_for_name("hotkey.app.one-more", registry), ShortcutAction{});
  // After this even app7, which is in the list, is refused.
  registry.poison_for_test();
  EXPECT_FALSE(registry.enter("app7").accepted);
}

}  // namespace
}  // namespace halvo::launcher_shortcuts
