#pragma once
// The keys a focused terminal control answers: Enter and Space press it, Tab and Shift+Tab move
// the focus on.

#include <utility>

#include "glaze/window/window.h"

namespace halvo::terminal {

// True when `e` was one of the control's keys (the caller stops its propagation).
template <typename Press>
bool control_key(const glaze::KeyDownEvent& e, glaze::Window& w, Press&& press) {
  const auto& key = e.keystroke.key;
  if (key == "enter" || key == "space") {
    std::forward<Press>(press)();
  } else if (key == "tab") {
    if (e.keystroke.modifiers.shift)
      w.focus_prev();
    else
      w.focus_next();
  } else {
    return false;
  }
  return true;
}

}  // namespace halvo::terminal
