#pragma once
// The textual form of keystrokes ("ctrl-shift-a", "alt-a->å", "ctrl--") and the rule by which a
// typed keystroke matches a binding's keystroke.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "glaze/platform/input.h"

namespace glaze {

struct InvalidKeystrokeError {
  std::string keystroke;  // the whole text that failed
  std::string message() const;
  friend bool operator==(const InvalidKeystrokeError&, const InvalidKeystrokeError&) = default;
};

std::expected<Keystroke, InvalidKeystrokeError> parse_keystroke(std::string_view text);

// Typed text first (control and platform kept, the other modifiers off), then exact key and
// modifiers. The binding's own typed text plays no part.
// The modifiers a binding for the typed text may carry: control and platform as typed, no others.
inline bool typed_text_modifiers_fit(const Modifiers& typed, const Modifiers& binding) {
  return binding.control == typed.control && binding.platform == typed.platform && !binding.alt && !binding.shift &&
         !binding.function;
}

// Inline: key dispatch asks it of every binding indexed under the typed key.
inline bool keystroke_matches_binding(const Keystroke& typed, const Keystroke& binding) {
  if (typed.key_char && *typed.key_char != typed.key && binding.key == *typed.key_char &&
      typed_text_modifiers_fit(typed.modifiers, binding.modifiers))
    return true;
  return binding.modifiers == typed.modifiers && binding.key == typed.key;
}

std::size_t modifier_count(const Modifiers& modifiers);

// Equal modifiers, key and typed text: how pending sequences are told apart.
bool same_keystroke(const Keystroke& a, const Keystroke& b);

}  // namespace glaze
