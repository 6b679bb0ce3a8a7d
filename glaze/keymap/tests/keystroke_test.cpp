/*
 * Checks the path from binding text to a matched key press, along with the context text that
 * bindings are tested under. parse_keystroke turns text into a key, modifiers and optional typed
 * text, and keystroke_matches_binding compares a press with such a result. KeyContext tests cover
 * parsing and copying, and LoneModifierState is fed modifier changes in sequence to see when a
 * modifier pressed alone becomes a keystroke.
 */
#include <gtest/gtest.h>

#include "glaze/keymap/key_context.h"
#include "glaze/keymap/keystroke_parse.h"
#include "glaze/keymap/lone_modifier.h"

namespace glaze {
namespace {
namespace keystroke_test {

// The arguments follow the order of the Modifiers fields, so a swapped pair would compile and test
// the wrong key.
Modifiers mods(bool control, bool alt, bool shift, bool platform = false, bool function = false) {
  return Modifiers{control, alt, shift, platform, function};
}

struct ParseCase {
  const char* text;
  const char* key;
  Modifiers modifiers;
  // The text expected after "->", or nullopt where the keystroke names none.
  std::optional<std::string> typed;
};

TEST(KeystrokeText, ParsesModifiersKeysAndTypedText) {
  // A capital letter becomes the small one plus shift, but a capitalised name such as "Tab" adds
  // no shift. When the text ends in a modifier name, that name is the key: "ctrl-shift" is the key
  // shift with ctrl held. A trailing "-" after a separator is the minus key, so "ctrl--" gives
  // "-", whereas "ctrl-" leaves the key empty. The names cmd, super and win set the same platform
  // flag.
  const ParseCase cases[] = {
      {"ctrl-shift-A", "a", mods(true, false, true), std::nullopt},
      {"A", "a", mods(false, false, true), std::nullopt},
      {"shift", "shift", mods(false, false, false), std::nullopt},
      {"ctrl-shift", "shift", mods(true, false, false), std::nullopt},
      {"ctrl--", "-", mods(true, false, false), std::nullopt},
      {"-", "-", mods(false, false, false), std::nullopt},
      {"ctrl-", "", mods(true, false, false), std::nullopt},
      {"", "", mods(false, false, false), std::nullopt},
      {"CTRL-a", "a", mods(true, false, false), std::nullopt},
      {"Tab", "tab", mods(false, false, false), std::nullopt},
      {"secondary-s", "s", mods(true, false, false), std::nullopt},
      {"cmd-super-win-fn-alt-x", "x", mods(false, true, false, true, true), std::nullopt},
      {"a->b", "a", mods(false, false, false), "b"},
      {"alt-a->å", "a", mods(false, true, false), "å"},
      {"Enter", "enter", mods(false, false, false), std::nullopt},
      {"secondary-comma", ",", mods(true, false, false), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_keystroke(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key_char, c.typed);
  }
  EXPECT_EQ(parse_keystroke("secondary-s"), parse_keystroke("ctrl-s"));
}

TEST(KeystrokeText, RefusesInvalidFormsWithTheWholeText) {
  // A key may be followed by "->" and some text, but not by a further part or by an empty text.
  for (const char* text : {"a->", "a-b", "a--b", "ctrl-a-b"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_keystroke(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().keystroke, text);
  }
  EXPECT_EQ(parse_keystroke("a-b").error().message(),
            "Invalid keystroke \"a-b\". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, `cmd`, "
            "`super`, or `win`) followed by a key, separated by `-`.");
}

TEST(KeystrokeMatch, TypedTextThenExactKeyAndModifiers) {
  // Shift and the slash key produce "?". The binding "?" matches through the typed text although
  // shift is held, and "shift-/" matches through key and modifiers. "shift-?" fails both ways,
  // since the key is "/" and a typed-text match does not accept the shift it asks for.
  Keystroke typed{mods(false, false, true), "/", std::string("?")};
  EXPECT_TRUE(keystroke_matches_binding(typed, *parse_keystroke("?")));
  EXPECT_TRUE(keystroke_matches_binding(typed, *parse_keystroke("shift-/")));
  EXPECT_FALSE(keystroke_matches_binding(typed, *parse_keystroke("shift-?")));

  Keystroke ctrl_a{mods(true, false, false), "a", std::string("a")};
  EXPECT_TRUE(keystroke_matches_binding(ctrl_a, *parse_keystroke("ctrl-a")));
  Keystroke ctrl_alt_a{mods(true, true, false), "a", std::nullopt};
  // The extra alt is enough to fail; held modifiers must equal those of the binding.
  EXPECT_FALSE(keystroke_matches_binding(ctrl_alt_a, *parse_keystroke("ctrl-a")));

  // The keyboard reports Ctrl+, as the character; the Settings binding names the key "comma".
  Keystroke ctrl_comma{mods(true, false, false), ",", std::string(",")};
  EXPECT_TRUE(keystroke_matches_binding(ctrl_comma, *parse_keystroke("secondary-comma")));
}

TEST(KeyContextText, KeepsTheFirstEntryPerKey) {
  const auto context = KeyContext::parse("  Editor   mode =  full ");
  ASSERT_EQ(context.entries().size(), 2u);
  EXPECT_TRUE(context.contains("Editor"));
  EXPECT_EQ(context.get("mode"), "full");
  // A bare name is present but has no value, so contains() is the way to ask for it.
  EXPECT_EQ(context.get("Editor"), std::nullopt);
  EXPECT_EQ(KeyContext::parse("Editor mode=full"), context);

  const auto repeated = KeyContext::parse("mode=a mode=b");
  ASSERT_EQ(repeated.entries().size(), 1u);
  EXPECT_EQ(repeated.get("mode"), "a");
  // The bare a already holds the key, so the later a=1 is dropped.
  EXPECT_EQ(KeyContext::parse("a a=1").entries().size(), 1u);
  // Stray characters are stepped over rather than looping.
  EXPECT_TRUE(KeyContext::parse("Editor ; Pane").contains("Pane"));
}

// Copies share their entries until one is changed: a change to one copy, or to the remembered
// parse, must never show in another.
TEST(KeyContextText, ChangingACopyLeavesTheOthers) {
  const auto parsed = KeyContext::parse("Editor");
  KeyContext copy = parsed;
  // The first change must separate copy from parsed and from what a later parse of the same text
  // returns.
  copy.add("Vim");
  copy.set("mode", "full");
  EXPECT_FALSE(parsed.contains("Vim"));
  EXPECT_FALSE(KeyContext::parse("Editor").contains("Vim"));
  EXPECT_TRUE(copy.contains("Vim"));
  EXPECT_EQ(copy.get("mode"), "full");
  EXPECT_FALSE(copy == parsed);
  KeyContext built;
  built.add("Editor");
  // Equality goes by the entries, whether they were parsed or added one by one.
  EXPECT_EQ(built, parsed);
  EXPECT_TRUE(KeyContext{}.empty());
  EXPECT_EQ(KeyContext{}, KeyContext::parse("  "));
}

TEST(LoneModifier, ReleaseWithoutKeyIsAKeystroke) {
  LoneModifierState state;
  EXPECT_FALSE(state.on_modifiers_changed(mods(false, false, true)));
  const auto released = state.on_modifiers_changed(mods(false, false, false));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->key, "shift");
  // The released modifier is the key and not also a held modifier, the same form that parsing
  // "shift" gives.
  EXPECT_EQ(released->modifiers, Modifiers{});
  EXPECT_FALSE(released->key_char);

  // shift, a letter, release: nothing.
  EXPECT_FALSE(state.on_modifiers_changed(mods(false, false, true)));
  // A key press in between cancels the pending modifier, so its release yields nothing.
  state.on_key_down();
  EXPECT_FALSE(state.on_modifiers_changed(mods(false, false, false)));

  // Two modifiers held then released: not a lone press.
  EXPECT_FALSE(state.on_modifiers_changed(mods(true, false, false)));
  // A second modifier cancels it too, even though both are then released at once.
  EXPECT_FALSE(state.on_modifiers_changed(mods(true, false, true)));
  EXPECT_FALSE(state.on_modifiers_changed(mods(false, false, false)));

  // The cancelled sequence leaves nothing behind once all modifiers are up: a new lone press
  // counts again.
  EXPECT_FALSE(state.on_modifiers_changed(mods(false, false, false, true)));
  EXPECT_EQ(state.on_modifiers_changed(mods(false, false, false))->key, "platform");
}

}  // namespace keystroke_test
}  // namespace
}  // namespace glaze
