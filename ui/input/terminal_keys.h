#pragma once
// The bytes a terminal session receives for keys: cursor, function, tilde, control and alt keys,
// keypad keys in either keypad mode, and pasted text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/platform/input.h"

namespace halvo::input {

// What the terminal daemon reports of the selected session's modes.
struct TerminalModes {
  bool application_cursor = false;
  bool application_keypad = false;
  bool bracketed_paste = false;
  bool mouse = false;
  std::uint8_t mouse_encoding = 0;
  bool newline = false;  // LNM: Return sends CR LF
  friend bool operator==(const TerminalModes&, const TerminalModes&) = default;
};

// The keypad kinds of key-down events: digits 0..9, then decimal point, separator, add,
// subtract, multiply, divide, enter, equal; 255 is none.
inline constexpr std::uint8_t kKeypadEqual = 17;
inline constexpr std::uint8_t kNoKeypadKey = 255;

// 1 + shift + 2·alt + 4·control.
int modifier_parameter(const glaze::Modifiers& modifiers);

// None when the keystroke has no encoding (plain characters reach the terminal as typed text).
std::optional<std::string> encode_terminal_key(const glaze::Keystroke& keystroke,
                                               const std::optional<TerminalModes>& modes);

// A keypad key once the modes are known; none for the kinds beyond the eighteen listed, and for
// a Num-Lock-off navigation key with no encoding.
struct KeypadEncoding {
  bool handled = false;
  std::optional<std::string> bytes;
};
KeypadEncoding encode_keypad_key(std::uint8_t keypad_key, const glaze::Keystroke& keystroke, const TerminalModes& modes);

inline constexpr std::string_view kCursorUnavailableMessage =
    "Key unavailable: this daemon does not report application-cursor mode.";
inline constexpr std::string_view kKeypadUnavailableMessage =
    "Keypad input unavailable: this daemon does not report application-keypad mode.";

// What a terminal pane does with a key: copy its cell selection, paste the clipboard, submit
// bytes, show a status (the key counts as handled), or let the key go on.
struct TerminalKeyOutcome {
  enum class Kind : std::uint8_t { NotHandled, Copy, Paste, Submit, Status };
  Kind kind = Kind::NotHandled;
  std::string bytes;    // Submit
  std::string_view status;  // Status
  bool handled() const { return kind != Kind::NotHandled; }
};

// A keystroke as the pane sends it: copy and paste chords first, then the encoder.
TerminalKeyOutcome terminal_keystroke_outcome(const glaze::Keystroke& keystroke, const std::optional<TerminalModes>& modes);
// A key-down event: keypad keys in front of the keystroke rules.
TerminalKeyOutcome terminal_key_event_outcome(const glaze::KeyDownEvent& event, const std::optional<TerminalModes>& modes);

inline constexpr std::string_view kBracketedPasteStart = "\x1b[200~";
inline constexpr std::string_view kBracketedPasteEnd = "\x1b[201~";
inline constexpr std::string_view kPasteNeedsBracketsMessage =
    "Paste refused: the terminal is not in bracketed-paste mode and the text holds line breaks or control characters.";

// Pasted text as terminal input: CR LF and LF become CR; with bracketed paste on, control
// characters other than CR and tab are dropped and the text is bracketed; with it off, text
// holding any control character is refused, since each line would run as its own command.
halvo::Result<std::string> terminal_paste_bytes(std::string_view text, const TerminalModes& modes);

}  // namespace halvo::input
