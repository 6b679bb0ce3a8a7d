// The bytes a terminal receives for keys and pastes.

#include <gtest/gtest.h>

#include "ui/input/terminal_keys.h"

namespace halvo::input {
namespace {
namespace terminal_keys_test {

// `mods` holds one letter per modifier in any order, so "cs" is control-shift; a letter not listed
// below is ignored. `typed` becomes the key's typed character.
glaze::Keystroke key(std::string name, std::string mods = "", std::optional<std::string> typed = std::nullopt) {
  glaze::Keystroke k;
  k.key = std::move(name);
  k.key_char = std::move(typed);
  for (char m : mods) {
    if (m == 'c') k.modifiers.control = true;
    if (m == 'a') k.modifiers.alt = true;
    if (m == 's') k.modifiers.shift = true;
    if (m == 'p') k.modifiers.platform = true;
    if (m == 'f') k.modifiers.function = true;
  }
  return k;
}

TEST(TerminalKeyEncoding, FollowsTheTable) {
  const TerminalModes normal{};
  const TerminalModes app_cursor{.application_cursor = true};
  struct Case {
    glaze::Keystroke keystroke;
    std::optional<TerminalModes> modes;
    std::optional<std::string> bytes;
  };
  // Two spellings here are deliberate. The literal "\x1b" "b" is split because b is a hex digit
  // and would be read as part of the escape, and the NUL byte is built with std::string(1, '\0')
  // because a "\0" literal converts to an empty string. An expected nullopt means no encoding,
  // which differs from an empty string.
  const std::vector<Case> cases = {
      {key("up"), normal, "\x1b[A"},
      {key("up"), app_cursor, "\x1bOA"},
      {key("up", "s"), normal, "\x1b[1;2A"},
      {key("up", "s"), app_cursor, "\x1b[1;2A"},
      {key("left", "c"), normal, "\x1b[1;5D"},
      {key("home"), std::nullopt, std::nullopt},
      {key("f1"), std::nullopt, "\x1bOP"},
      {key("f1", "c"), std::nullopt, "\x1b[1;5P"},
      {key("f1", "f"), std::nullopt, "\x1bOP"},
      {key("delete"), std::nullopt, "\x1b[3~"},
      {key("pagedown", "s"), normal, "\x1b[6;2~"},
      {key("f5", "a"), normal, "\x1b[15;3~"},
      {key("tab", "s"), normal, "\x1b[Z"},
      {key("tab", "cs"), normal, "\x1b[Z"},
      {key("enter", "a"), normal, "\x1b\r"},
      {key("backspace", "c"), normal, "\x7f"},
      {key("escape"), normal, "\x1b"},
      {key("space", "c"), normal, std::string(1, '\0')},
      {key("2", "c"), normal, std::string(1, '\0')},
      {key("[", "c"), normal, "\x1b"},
      {key("8", "c"), normal, "\x7f"},
      {key("?", "c"), normal, "\x7f"},
      {key("c", "c"), normal, "\x03"},
      {key("a", "ca"), normal, "\x1b\x01"},
      {key("9", "c"), normal, std::nullopt},
      {key("b", "a"), normal, "\x1b" "b"},
      {key("b", "as"), normal, "\x1b" "B"},
      {key("pageup", "a"), normal, "\x1b[5;3~"},
      {key("menu", "a"), normal, std::nullopt},
      {key("menu", "a", "m"), normal, "\x1bm"},
      {key("a"), normal, std::nullopt},
      {key("up", "p"), normal, std::nullopt},
  };
  // Control is printed beside the key because names such as "up" and "f1" occur in several rows.
  for (const Case& c : cases)
    EXPECT_EQ(encode_terminal_key(c.keystroke, c.modes), c.bytes) << c.keystroke.key << " " << c.keystroke.modifiers.control;
}

TEST(TerminalKeyEncoding, KeypadKeysFollowTheKeypadMode) {
  const TerminalModes off{};
  const TerminalModes on{.application_keypad = true};
  EXPECT_EQ(encode_keypad_key(5, key("5"), off).bytes, "5");
  EXPECT_EQ(encode_keypad_key(5, key("5", "a"), off).bytes, "\x1b" "5");
  // Kind 5 selects the entry '5', 'u'; with no modifiers the parameter is 1, which gives the short
  // ESC O form.
  EXPECT_EQ(encode_keypad_key(5, key("5"), on).bytes, "\x1bOu");
  EXPECT_EQ(encode_keypad_key(16, key("enter"), on).bytes, "\x1bOM");
  // Control makes the parameter 1 + 4 = 5, and a modified key takes the ESC [ form even in
  // application mode.
  EXPECT_EQ(encode_keypad_key(12, key("+", "c"), on).bytes, "\x1b[1;5k");
  // Kind 8 would give the character '8', but the name "up" is matched first.
  EXPECT_EQ(encode_keypad_key(8, key("up"), off).bytes, "\x1b[A");  // Num Lock off
  // 18 is the first kind past kKeypadEqual, so this guards the bound of the table lookup.
  EXPECT_FALSE(encode_keypad_key(18, key("x"), on).handled);
}

TEST(TerminalKeyOutcome, ChordsThenEncodingThenTheModeMessages) {
  using Kind = TerminalKeyOutcome::Kind;
  const TerminalModes modes{};
  EXPECT_EQ(terminal_keystroke_outcome(key("c", "cs"), modes).kind, Kind::Copy);
  EXPECT_EQ(terminal_keystroke_outcome(key("c", "p"), modes).kind, Kind::Copy);
  EXPECT_EQ(terminal_keystroke_outcome(key("v", "c"), modes).kind, Kind::Paste);
  EXPECT_EQ(terminal_keystroke_outcome(key("c", "c"), modes).bytes, "\x03");  // control-c is a key, not a chord
  // Alt rules out the chords, so control-alt-c reaches the encoder: ESC for alt, then 0x03.
  EXPECT_EQ(terminal_keystroke_outcome(key("c", "ca"), modes).bytes, "\x1b\x03");
  EXPECT_EQ(terminal_keystroke_outcome(key("a"), modes).kind, Kind::NotHandled);
  const auto cursor = terminal_keystroke_outcome(key("up"), std::nullopt);
  EXPECT_EQ(cursor.kind, Kind::Status);
  EXPECT_EQ(cursor.status, kCursorUnavailableMessage);
  // Unknown modes alone raise no message: "a" has no encoding in any mode and is left to arrive as
  // typed text.
  EXPECT_EQ(terminal_keystroke_outcome(key("a"), std::nullopt).kind, Kind::NotHandled);
  // Function keys do not depend on the modes, so they are sent even when those are unknown.
  EXPECT_EQ(terminal_keystroke_outcome(key("f2"), std::nullopt).bytes, "\x1bOQ");

  const glaze::KeyDownEvent keypad5{key("5"), false, 5};
  EXPECT_EQ(terminal_key_event_outcome(keypad5, std::nullopt).status, kKeypadUnavailableMessage);
  EXPECT_EQ(terminal_key_event_outcome(keypad5, TerminalModes{.application_keypad = true}).bytes, "\x1bOu");
  // 19 lies between the last listed kind and 255, so it is left unhandled. The next line's 255
  // means no keypad key, and the keystroke rules apply.
  EXPECT_EQ(terminal_key_event_outcome(glaze::KeyDownEvent{key("x"), false, 19}, modes).kind, Kind::NotHandled);
  EXPECT_EQ(terminal_key_event_outcome(glaze::KeyDownEvent{key("up"), false, 255}, modes).bytes, "\x1b[A");

  // Newline mode (LNM): Return, on the keyboard or the keypad, sends CR LF.
  const TerminalModes newline{.newline = true};
  EXPECT_EQ(terminal_keystroke_outcome(key("enter"), newline).bytes, "\r\n");
  EXPECT_EQ(terminal_keystroke_outcome(key("enter"), modes).bytes, "\r");
  EXPECT_EQ(terminal_key_event_outcome(glaze::KeyDownEvent{key("enter"), false, 16}, newline).bytes, "\r\n");
}

TEST(TerminalPaste, BracketsTextAndRefusesLineBreaksWithoutBrackets) {
  const TerminalModes bracketed{.bracketed_paste = true};
  // CR LF and the lone LF each become one CR. The pasted ESC is dropped, which leaves "[201~" as
  // plain text, so the only end marker is the one appended last.
  EXPECT_EQ(*terminal_paste_bytes("ls\r\nrm -rf x\n\x1b[201~", bracketed), "\x1b[200~ls\rrm -rf x\r[201~\x1b[201~");
  EXPECT_EQ(*terminal_paste_bytes("echo hi", TerminalModes{}), "echo hi");
  auto refused = terminal_paste_bytes("ls\nrm x", TerminalModes{});
  // An ASSERT, so that the error is not read from a result that holds a value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPasteNeedsBracketsMessage);
}

}  // namespace terminal_keys_test
}  // namespace
}  // namespace halvo::input
