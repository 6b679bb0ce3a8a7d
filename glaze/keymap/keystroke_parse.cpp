/*
 * Turns keystroke text into a Keystroke by splitting it at dashes and reading the parts from left
 * to right: modifier words set flags, and the first other part has to supply the key. Text made of
 * modifier words alone becomes a keystroke whose key is one of those modifiers. Two helpers count
 * held modifiers and compare keystrokes exactly.
 */
#include "glaze/keymap/keystroke_parse.h"

#include <vector>

#include <fmt/format.h>

namespace glaze {

namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Sets the flag the component names and says whether it named one.
bool apply_modifier_word(std::string_view component, Modifiers& modifiers) {
  if (equals_ignoring_ascii_case(component, "ctrl") || equals_ignoring_ascii_case(component, "secondary")) {
    modifiers.control = true;
  } else if (equals_ignoring_ascii_case(component, "alt")) {
    modifiers.alt = true;
  } else if (equals_ignoring_ascii_case(component, "shift")) {
    modifiers.shift = true;
  } else if (equals_ignoring_ascii_case(component, "fn")) {
    modifiers.function = true;
  } else if (equals_ignoring_ascii_case(component, "cmd") || equals_ignoring_ascii_case(component, "super") ||
             equals_ignoring_ascii_case(component, "win")) {
    modifiers.platform = true;
  } else {
    return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Keeps empty parts, which the parser needs to recognise a dash used as the key: "ctrl--" gives
// "ctrl", "" and "".
std::vector<std::string_view> split_on_dash(std::string_view text) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      components.push_back(text.substr(start));
      return components;
    }
    components.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
}

}  // namespace

std::string InvalidKeystrokeError::message() const {
  return fmt::format(
      "Invalid keystroke \"{}\". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, `cmd`, `super`, "
      "or `win`) followed by a key, separated by `-`.",
      keystroke);
}

std::expected<Keystroke, InvalidKeystrokeError> parse_keystroke(std::string_view text) {
  const auto invalid = [&] { return std::unexpected(InvalidKeystrokeError{std::string(text)}); };
  const auto components = split_on_dash(text);
  Keystroke keystroke;
  bool have_key = false;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto component = components[i];
    // Modifier words are tried before keys, so "shift" sets a flag here and becomes a key only in
    // the fallback after the loop.
    if (apply_modifier_word(component, keystroke.modifiers)) continue;
    if (i + 1 < components.size()) {
      const auto next = components[i + 1];
      // For "ctrl--" this is reached at the first empty part: the next one is empty too and the
      // text ends in a dash, so the key is "-" with control held.
      if (next.empty() && text.ends_with('-')) {
        keystroke.key = "-";
        have_key = true;
        break;
      }
      // "alt-a->å" splits into "alt", "a" and ">å", giving key "a" and typed text "å". The extra
      // increment steps over the typed text so that it is not read as a key. A bare ">" has no
      // text to give and is refused.
      if (next.size() > 1 && next.front() == '>') {
        keystroke.key = std::string(component);
        keystroke.key_char = std::string(next.substr(1));
        have_key = true;
        ++i;
        continue;
      }
      return invalid();
    }
    // Has to look at the component before it is lowered: "A" becomes "a" with shift, while a
    // longer name such as "Enter" is lowered without gaining shift.
    if (component.size() == 1 && component[0] >= 'A' && component[0] <= 'Z') keystroke.modifiers.shift = true;
    keystroke.key = ascii_lower(component);
    // A comma would read as a separator in a key list, so bindings spell it out; typed keys carry
    // the character itself.
    if (keystroke.key == "comma") keystroke.key = ",";
    have_key = true;
  }
  // One flag moves into the key and the rest stay: "ctrl-shift" becomes key "shift" with control
  // held. A single word such as "alt" ends up with no modifiers, the same form LoneModifierState
  // produces.
  if (!have_key) {
    auto& m = keystroke.modifiers;
    if (m.shift) {
      keystroke.key = "shift";
      m.shift = false;
    } else if (m.control) {
      keystroke.key = "control";
      m.control = false;
    } else if (m.alt) {
      keystroke.key = "alt";
      m.alt = false;
    } else if (m.platform) {
      keystroke.key = "platform";
      m.platform = false;
    } else if (m.function) {
      keystroke.key = "function";
      m.function = false;
    } else {
      return invalid();
    }
  }
  return keystroke;
}

std::size_t modifier_count(const Modifiers& m) {
  return static_cast<std::size_t>(m.control) + m.alt + m.shift + m.platform + m.function;
}

// Stricter than keystroke_matches_binding, which ignores the typed text of its second argument.
bool same_keystroke(const Keystroke& a, const Keystroke& b) {
  return a.modifiers == b.modifiers && a.key == b.key && a.key_char == b.key_char;
}

}  // namespace glaze
