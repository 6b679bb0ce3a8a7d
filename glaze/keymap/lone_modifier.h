#pragma once
// Pressing and releasing one modifier with no key in between is a keystroke of its own
// (key "shift", "control", "alt", "platform" or "function", no modifiers).

#include <optional>

#include "glaze/platform/input.h"

namespace glaze {

struct LoneModifierState {
  Modifiers modifiers;  // the last state the platform reported
  bool key_since_press = false;

  // A modifiers-changed event: the synthesised keystroke, if the release ends a lone press.
  std::optional<Keystroke> on_modifiers_changed(const Modifiers& next);
  void on_key_down() { key_since_press = true; }
};

}  // namespace glaze
