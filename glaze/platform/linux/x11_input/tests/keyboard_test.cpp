#include "glaze/platform/linux/x11_input/keyboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xkbcommon/xkbcommon.h>

namespace glaze::x11_input {
namespace {
namespace keyboard_test {

constexpr KeyWindow kWindow = 0x600001;
constexpr std::uint32_t kShift = 1u << 0;
constexpr std::uint32_t kControl = 1u << 2;
constexpr std::uint32_t kNumLock = 1u << 4;
constexpr const char* kComposeLocale = "en_US.UTF-8";

struct RecordingSink final : KeyboardSink {
  std::vector<InputEvent> events;
  std::vector<std::string> log;  // "preedit:..." and "commit:..."
  int layout_changes = 0;
  bool has_window(KeyWindow window) override { return window == kWindow; }
  void deliver(KeyWindow, InputEvent event) override { events.push_back(std::move(event)); }
  void ime_preedit(KeyWindow, const std::string& text) override { log.push_back("preedit:" + text); }
  void ime_commit(KeyWindow, const std::string& text) override { log.push_back("commit:" + text); }
  void layout_changed() override { ++layout_changes; }
  template <typename T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events)
      if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
  }
};

std::unique_ptr<KeyboardInput> keyboard(RecordingSink& sink, const char* layout, const char* variant = "",
                                        const char* compose = "") {
  std::vector<std::string> locales;
  if (*compose) locales.emplace_back(compose);
  auto made = KeyboardInput::from_names(sink, layout, variant, locales);
  EXPECT_TRUE(made.has_value()) << made.error().describe();
  return made ? std::move(*made) : nullptr;
}

TEST(X11Keyboard, KeystrokesNameTheirKeys) {
  struct Case {
    const char* layout;
    std::uint32_t code;
    std::uint32_t mods;    // X modifier mask, also applied to the XKB state
    std::string key;
    std::optional<std::string> text;
    bool shift;
    bool control;
    std::uint8_t keypad;
  };
  const Case cases[] = {
      {"us", 38, 0, "a", "a", false, false, 255},
      {"us", 38, kShift, "a", "A", true, false, 255},
      {"us", 10, kShift, "!", "!", false, false, 255},        // Shift+1: punctuation drops shift
      {"us", 38, kControl, "a", std::nullopt, false, true, 255},
      {"us", 34, kControl, "[", std::nullopt, false, true, 255},
      {"us", 36, 0, "enter", std::nullopt, false, false, 255},  // control characters type nothing
      {"us", 22, 0, "backspace", std::nullopt, false, false, 255},
      {"us", 79, kNumLock, "7", "7", false, false, 7},        // keypad 7 with Num Lock
      {"us", 104, 0, "enter", std::nullopt, false, false, 16},  // keypad Enter
      {"ru", 38, 0, "a", "ф", false, false, 255},            // non-Latin layouts report the US key
      {"us", 67, 0, "f1", std::nullopt, false, false, 255},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    auto input = keyboard(sink, c.layout);
    ASSERT_TRUE(input);
    input->state_notify(c.mods & ~kNumLock, 0, c.mods & kNumLock, 0, 0, 0);
    input->key_press(kWindow, c.code, c.mods);
    auto downs = sink.of<KeyDownEvent>();
    ASSERT_EQ(downs.size(), 1u) << c.code;
    EXPECT_EQ(downs[0].keystroke.key, c.key) << c.code;
    EXPECT_EQ(downs[0].keystroke.key_char, c.text) << c.code;
    EXPECT_EQ(downs[0].keystroke.modifiers.shift, c.shift) << c.code;
    EXPECT_EQ(downs[0].keystroke.modifiers.control, c.control) << c.code;
    EXPECT_EQ(downs[0].keypad_key, c.keypad) << c.code;
    input->key_release(kWindow, c.code, c.mods);
    EXPECT_EQ(sink.of<KeyUpEvent>().size(), 1u);
  }
}

// Every keypad key by its XKB name in the US map (evdev key codes), Num Lock among them.
TEST(X11Keyboard, KeypadKeysAreNamedByTheirKeymapNames) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_NE(context, nullptr);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(keymap, nullptr);
  const std::pair<std::uint32_t, KeypadKey> cases[] = {
      {90, KeypadKey::Digit0},  {81, KeypadKey::Digit9},   {91, KeypadKey::Decimal}, {86, KeypadKey::Add},
      {82, KeypadKey::Subtract}, {63, KeypadKey::Multiply}, {106, KeypadKey::Divide}, {104, KeypadKey::Enter},
      {125, KeypadKey::Equal},  {77, KeypadKey::NumLock},  {38, KeypadKey::None},    {0, KeypadKey::None},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(keypad_key_of(keymap, code), key) << code;
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

// A modifier the kept state still holds but the key event's own mask does not (its release was
// seen late) never turns a typed letter into a shortcut that types nothing.
TEST(X11Keyboard, TheKeyEventsOwnModifiersDecideTheText) {
  RecordingSink sink;
  auto input = keyboard(sink, "us");
  ASSERT_TRUE(input);
  input->state_notify(kControl, 0, 0, 0, 0, 0);
  input->key_press(kWindow, 27, 0);  // r
  input->key_press(kWindow, 38, kShift);  // Shift+a
  auto downs = sink.of<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].keystroke.key, "r");
  EXPECT_EQ(downs[0].keystroke.key_char, std::optional<std::string>("r"));
  EXPECT_FALSE(downs[0].keystroke.modifiers.control);
  EXPECT_EQ(downs[1].keystroke.key_char, std::optional<std::string>("A"));
}

// The group is the event's own too: a group an input tool latched for one key, whose release
// the kept state has not seen yet, does not turn the next letters into another layout's.
TEST(X11Keyboard, TheKeyEventsOwnGroupDecidesTheText) {
  RecordingSink sink;
  auto input = keyboard(sink, "us,ru");
  ASSERT_TRUE(input);
  constexpr std::uint32_t kSecondGroup = 1u << 13;
  input->state_notify(0, 0, 0, 0, 0, 1);  // the notification of the latched group
  input->key_press(kWindow, 38, 0);  // a, in the first group by its own event
  input->key_press(kWindow, 38, kSecondGroup);
  input->key_press(kWindow, 38, kShift);
  auto downs = sink.of<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].keystroke.key_char, std::optional<std::string>("a"));
  EXPECT_EQ(downs[1].keystroke.key_char, std::optional<std::string>("\u0444"));
  EXPECT_EQ(downs[2].keystroke.key_char, std::optional<std::string>("A"));
}

TEST(X11Keyboard, DeadKeyThenLetterComposes) {
  RecordingSink sink;
  auto input = keyboard(sink, "us", "intl", kComposeLocale);
  ASSERT_TRUE(input);
  input->key_press(kWindow, 48, 0);  // dead acute on the US-international layout
  input->key_release(kWindow, 48, 0);
  input->key_press(kWindow, 26, 0);  // e
  auto downs = sink.of<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].keystroke.key_char, std::nullopt);
  EXPECT_EQ(downs[1].keystroke.key_char, std::optional<std::string>("é"));
  EXPECT_EQ(sink.log, (std::vector<std::string>{"preedit:´", "preedit:"}));
  EXPECT_FALSE(input->preedit().has_value());
}

TEST(X11Keyboard, TheComposeTableComesFromLcCtypeAndThenC) {
  struct Case {
    const char* lc_ctype;
    std::vector<std::string> locales;
  };
  const Case cases[] = {{nullptr, {"C"}}, {"de_DE.UTF-8", {"de_DE.UTF-8", "C"}}, {"", {"", "C"}}};
  for (const auto& c : cases) EXPECT_EQ(compose_locales(c.lc_ctype), c.locales) << (c.lc_ctype ? c.lc_ctype : "unset");

  // A user's own compose file would give a table to any locale; this test needs none.
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto home = saved("HOME"), config = saved("XDG_CONFIG_HOME"), file = saved("XCOMPOSEFILE");
  ::setenv("HOME", "/nonexistent", 1);
  ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  ::unsetenv("XCOMPOSEFILE");
  const auto composed = [](std::vector<std::string> locales) {
    RecordingSink sink;
    auto made = KeyboardInput::from_names(sink, "us", "intl", locales);
    EXPECT_TRUE(made.has_value());
    if (!made) return std::optional<std::string>();
    (*made)->key_press(kWindow, 48, 0);  // dead acute, then e
    (*made)->key_press(kWindow, 26, 0);
    auto downs = sink.of<KeyDownEvent>();
    return downs.empty() ? std::nullopt : downs.back().keystroke.key_char;
  };
  // A locale without a compose table gives way to "C", whose table still composes.
  EXPECT_EQ(composed({"xx_NOWHERE.UTF-8", "C"}), std::optional<std::string>("é"));
  EXPECT_EQ(composed({"xx_NOWHERE.UTF-8"}), std::optional<std::string>("e"));
  for (const auto& [name, value] : {std::pair{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XCOMPOSEFILE", file}})
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

TEST(X11Keyboard, DeadKeyBeforeAKeyThatCannotFollowIsCommitted) {
  RecordingSink sink;
  auto input = keyboard(sink, "us", "intl", kComposeLocale);
  ASSERT_TRUE(input);
  input->key_press(kWindow, 48, 0);
  input->key_press(kWindow, 9, 0);  // Escape cannot follow a dead acute
  ASSERT_FALSE(sink.log.empty());
  EXPECT_EQ(sink.log[0], "preedit:´");
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "commit:´"), sink.log.end());
  auto downs = sink.of<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[1].keystroke.key, "escape");
}

TEST(X11Keyboard, ModifierKeysAloneDeliverOnlyModifierChanges) {
  RecordingSink sink;
  auto input = keyboard(sink, "us");
  ASSERT_TRUE(input);
  input->set_keyboard_focus(kWindow);
  input->key_press(kWindow, 50, 0);  // Shift_L
  EXPECT_TRUE(sink.of<KeyDownEvent>().empty());
  input->state_notify(kShift, 0, 0, 0, 0, 0);
  input->state_notify(kShift, 0, 0, 0, 0, 0);
  auto changes = sink.of<ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].modifiers.shift);
}

TEST(X11Keyboard, LayoutSwitchIsReportedOnceEvenWithoutFocus) {
  RecordingSink sink;
  auto input = keyboard(sink, "us,ru");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->layout_name(), "English (US)");
  // No window has the keyboard focus, and the modifiers change in the same notification.
  input->state_notify(kShift, 0, 0, 0, 0, 1);
  EXPECT_EQ(sink.layout_changes, 1);
  EXPECT_EQ(input->layout_name(), "Russian");
  input->state_notify(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(sink.layout_changes, 1);
  EXPECT_TRUE(sink.of<ModifiersChangedEvent>().empty());
}

TEST(X11Keyboard, ButtonPressCanTakeThePendingSequence) {
  RecordingSink sink;
  auto input = keyboard(sink, "us", "intl", kComposeLocale);
  ASSERT_TRUE(input);
  input->key_press(kWindow, 48, 0);
  EXPECT_EQ(input->take_preedit(), std::optional<std::string>("´"));
  input->key_press(kWindow, 26, 0);
  EXPECT_EQ(sink.of<KeyDownEvent>().back().keystroke.key_char, std::optional<std::string>("e"));
}

TEST(X11Keyboard, DeadKeyTexts) {
  EXPECT_EQ(dead_key_text(0xfe51), "´");  // dead_acute
  EXPECT_EQ(dead_key_text(0xfe60), "\u0323\u0323");  // dead_belowdot
  EXPECT_EQ(dead_key_text('a'), "");
}

}  // namespace keyboard_test
}  // namespace
}  // namespace glaze::x11_input
