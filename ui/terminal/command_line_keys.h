#pragma once
// The keys a terminal keeps for itself in its command fields, whichever field has the focus:
// they never walk the focus on or edit the field as text.

#include "glaze/platform/input.h"

namespace halvo::terminal {

// Tab, Shift+Tab and Ctrl+I complete a command draft.
inline bool completes_draft(const glaze::Keystroke& keystroke) {
  const auto& m = keystroke.modifiers;
  if (m.alt || m.platform || m.function) return false;
  if (keystroke.key == "tab") return !m.control;
  return keystroke.key == "i" && m.control && !m.shift;
}

// Shift+PageUp (+1, older) and Shift+PageDown (-1, newer) page the pane's history; 0 otherwise.
inline int history_page(const glaze::Keystroke& keystroke) {
  const auto& m = keystroke.modifiers;
  if (!m.shift || m.control || m.alt || m.platform || m.function) return 0;
  if (keystroke.key == "pageup") return 1;
  return keystroke.key == "pagedown" ? -1 : 0;
}

}  // namespace halvo::terminal
