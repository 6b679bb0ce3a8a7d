/*
 * Compares each reported modifier state with the previous one and yields a keystroke when a single
 * held modifier is released without a key press in between.
 */
#include "glaze/keymap/lone_modifier.h"

#include "glaze/keymap/keystroke_parse.h"

namespace glaze {

std::optional<Keystroke> LoneModifierState::on_modifiers_changed(const Modifiers& next) {
  std::optional<Keystroke> synthesised;
  if (modifier_count(next) == 0 && modifier_count(modifiers) == 1 && !key_since_press) {
    Keystroke keystroke;
    if (modifiers.shift) {
      keystroke.key = "shift";
    } else if (modifiers.control) {
      keystroke.key = "control";
    } else if (modifiers.alt) {
      keystroke.key = "alt";
    } else if (modifiers.platform) {
      keystroke.key = "platform";
    } else {
      keystroke.key = "function";
    }
    synthesised = std::move(keystroke);
  }
  // Only a press from no modifiers clears the flag; a key pressed afterwards sets it again and
  // suppresses the keystroke.
  if (modifier_count(modifiers) == 0 && modifier_count(next) == 1) key_since_press = false;
  modifiers = next;
  return synthesised;
}

}  // namespace glaze
