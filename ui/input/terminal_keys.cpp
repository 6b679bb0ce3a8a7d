/*
 * Turns keystrokes, keypad keys and pasted text into the bytes a terminal expects.
 * terminal_key_event_outcome is the outer entry: it gives keypad keys to encode_keypad_key, and
 * platform chords and ordinary keys to terminal_keystroke_outcome, which tries copy and paste
 * before encode_terminal_key. The encoder checks its key groups in a fixed order and the first
 * match wins. No state is kept between calls: the session's modes arrive as an argument, and while
 * they are unknown, cursor and keypad keys give a status message instead of guessed bytes.
 */
#include "ui/input/terminal_keys.h"

#include <array>

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo::input {

namespace {

constexpr char kEsc = '\x1b';

std::optional<char> cursor_letter(std::string_view key) {
  if (key == "up") return 'A';
  if (key == "down") return 'B';
  if (key == "right") return 'C';
  if (key == "left") return 'D';
  if (key == "home") return 'H';
  if (key == "end") return 'F';
  return std::nullopt;
}

std::optional<char> function_letter(std::string_view key) {
  if (key == "f1") return 'P';
  if (key == "f2") return 'Q';
  if (key == "f3") return 'R';
  if (key == "f4") return 'S';
  return std::nullopt;
}

std::optional<int> tilde_number(std::string_view key) {
  struct Entry {
    std::string_view key;
    int number;
  };
  // The numbers have gaps (16 and 22 are skipped), so they are listed rather than computed.
  static constexpr std::array<Entry, 12> kTilde{{{"insert", 2}, {"delete", 3}, {"pageup", 5}, {"pagedown", 6},
                                                 {"f5", 15}, {"f6", 17}, {"f7", 18}, {"f8", 19}, {"f9", 20},
                                                 {"f10", 21}, {"f11", 23}, {"f12", 24}}};
  for (const auto& e : kTilde)
    if (e.key == key) return e.number;
  return std::nullopt;
}

// A modified key has one form in either mode: shift-up (m = 2) gives ESC [ 1 ; 2 A. ss3_when_plain
// counts only when m is 1.
std::string letter_sequence(char letter, int m, bool ss3_when_plain) {
  if (m > 1) return fmt::format("\x1b[1;{}{}", m, letter);
  return fmt::format("\x1b{}{}", ss3_when_plain ? 'O' : '[', letter);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Expects upper-cased text: 'c' (0x63) lies outside the range below and would find no byte. Key
// names of several characters have none either.
std::optional<char> control_byte(const std::string& upper) {
  if (upper.size() != 1) return std::nullopt;
  const char c = upper[0];
  // Keeping the low five bits maps 'C' (0x43) to 0x03 and '[' (0x5B) to ESC (0x1B).
  if (c >= 0x40 && c <= 0x5F) return static_cast<char>(c & 0x1F);
  switch (c) {
    case '2':
    case ' ':
      return '\0';
    case '3':
      return '\x1b';
    case '4':
      return '\x1c';
    case '5':
      return '\x1d';
    case '6':
      return '\x1e';
    case '7':
      return '\x1f';
    case '8':
    case '?':
      return '\x7f';
    default:
      return std::nullopt;
  }
}

}  // namespace

int modifier_parameter(const glaze::Modifiers& m) {
  return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0);
}

std::optional<std::string> encode_terminal_key(const glaze::Keystroke& keystroke,
                                               const std::optional<TerminalModes>& modes) {
  const auto& mods = keystroke.modifiers;
  const std::string_view key = keystroke.key;
  if (mods.platform) return std::nullopt;
  const int m = modifier_parameter(mods);
  if (auto letter = cursor_letter(key)) {
    // Plain up is ESC [ A or ESC O A depending on the mode, so without modes there is no answer;
    // terminal_keystroke_outcome turns this into a status.
    if (!modes) return std::nullopt;
    return letter_sequence(*letter, m, modes->application_cursor);
  }
  if (auto letter = function_letter(key)) return letter_sequence(*letter, m, true);
  if (auto number = tilde_number(key)) {
    return m > 1 ? fmt::format("\x1b[{};{}~", *number, m) : fmt::format("\x1b[{}~", *number);
  }
  if (key == "tab" && mods.shift) return std::string("\x1b[Z");

  // The ESC prefix for alt starts only here because the sequences above already carry alt in their
  // parameter: alt-pageup is ESC [ 5 ; 3 ~, with no second ESC.
  std::string out = mods.alt ? std::string(1, kEsc) : std::string();
  if (key == "enter") return out + (modes && modes->newline ? "\r\n" : "\r");
  if (key == "backspace") return out + '\x7f';
  if (key == "tab") return out + '\t';
  if (key == "escape") return out + kEsc;
  if (mods.control) {
    if (key == "space") return out + '\0';
    // A key without a control byte falls through, so control-alt-9 is still sent as ESC 9 while
    // control-9 ends with no encoding.
    if (auto c = control_byte(ascii_upper(key))) return out + *c;
  }
  if (mods.alt) {
    std::string text;
    // A one-character key stands for itself; a named key such as "menu" has only its typed
    // character to send, if there is one.
    if (utf8_char_count(key) == 1)
      text = std::string(key);
    else if (keystroke.key_char)
      text = *keystroke.key_char;
    if (text.empty()) return std::nullopt;
    if (mods.shift && text.size() == 1) text = ascii_upper(text);
    return std::string(1, kEsc) + text;
  }
  return std::nullopt;
}

KeypadEncoding encode_keypad_key(std::uint8_t keypad_key, const glaze::Keystroke& keystroke, const TerminalModes& modes) {
  struct Entry {
    char character;
    char letter;
  };
  static constexpr std::array<Entry, 18> kKeypad{{{'0', 'p'}, {'1', 'q'}, {'2', 'r'}, {'3', 's'}, {'4', 't'},
                                                   {'5', 'u'}, {'6', 'v'}, {'7', 'w'}, {'8', 'x'}, {'9', 'y'},
                                                   {'.', 'n'}, {',', 'l'}, {'+', 'k'}, {'-', 'm'}, {'*', 'j'},
                                                   {'/', 'o'}, {'\r', 'M'}, {'=', 'X'}}};
  if (keypad_key > kKeypadEqual) return {};
  // The keypad kind is the index, so the table's order must match the kinds listed in the header,
  // and the check above keeps the index in range.
  const Entry entry = kKeypad[keypad_key];
  // Tested before the navigation names: in application mode kind 8 sends ESC O x even when Num
  // Lock is off and the key is called "up".
  if (modes.application_keypad)
    return {true, letter_sequence(entry.letter, modifier_parameter(keystroke.modifiers), true)};
  static constexpr std::array<std::string_view, 10> kNavigation{"up",     "down",   "left",   "right",  "home",
                                                                 "end",    "insert", "delete", "pageup", "pagedown"};
  for (auto name : kNavigation)
    if (keystroke.key == name) return {true, encode_terminal_key(keystroke, modes)};
  std::string bytes = keystroke.modifiers.alt ? std::string(1, kEsc) : std::string();
  bytes.push_back(entry.character);
  if (entry.character == '\r' && modes.newline) bytes.push_back('\n');
  return {true, std::move(bytes)};
}

TerminalKeyOutcome terminal_keystroke_outcome(const glaze::Keystroke& keystroke, const std::optional<TerminalModes>& modes) {
  using Kind = TerminalKeyOutcome::Kind;
  const auto& m = keystroke.modifiers;
  const bool chord = (m.platform && !m.alt) || (m.control && m.shift && !m.alt);
  if (chord && keystroke.key == "c") return {Kind::Copy, {}, {}};
  // Control-v alone pastes too, whereas control-c without shift has to reach the encoder as byte
  // 0x03.
  if ((chord || (m.control && !m.shift && !m.alt)) && keystroke.key == "v") return {Kind::Paste, {}, {}};
  if (auto bytes = encode_terminal_key(keystroke, modes)) return {Kind::Submit, std::move(*bytes), {}};
  if (modes) return {};
  if (cursor_letter(keystroke.key)) return {Kind::Status, {}, kCursorUnavailableMessage};
  return {};
}

TerminalKeyOutcome terminal_key_event_outcome(const glaze::KeyDownEvent& event, const std::optional<TerminalModes>& modes) {
  using Kind = TerminalKeyOutcome::Kind;
  if (event.keystroke.modifiers.platform || event.keypad_key == kNoKeypadKey)
    return terminal_keystroke_outcome(event.keystroke, modes);
  // Comes before the modes check, so an unlisted kind goes on unhandled instead of showing the
  // keypad message.
  if (event.keypad_key > kKeypadEqual) return {};
  if (!modes) return {Kind::Status, {}, kKeypadUnavailableMessage};
  KeypadEncoding encoded = encode_keypad_key(event.keypad_key, event.keystroke, *modes);
  if (!encoded.bytes) return {Kind::Submit, {}, {}};  // handled, nothing to send
  return {Kind::Submit, std::move(*encoded.bytes), {}};
}

halvo::Result<std::string> terminal_paste_bytes(std::string_view text, const TerminalModes& modes) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: the LF below becomes CR
    lines.push_back(text[i] == '\n' ? '\r' : text[i]);
  }
  if (!modes.bracketed_paste) {
    // Line feeds are carriage returns by now, so text of more than one line is caught here as
    // well.
    if (text_has_control_character(lines)) return halvo::fail(std::string(kPasteNeedsBracketsMessage));
    return lines;
  }
  std::string out(kBracketedPasteStart);
  // Unsigned, because where char is signed the bytes of non-ASCII UTF-8 text would be negative,
  // compare below 0x20 and be dropped.
  for (unsigned char c : lines) {
    // Only CR and tab of the C0 set survive: an ESC inside would end the bracket early.
    if ((c < 0x20 && c != '\r' && c != '\t') || c == 0x7F) continue;
    out.push_back(static_cast<char>(c));
  }
  out += kBracketedPasteEnd;
  return out;
}

}  // namespace halvo::input
