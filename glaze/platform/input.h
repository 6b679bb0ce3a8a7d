#pragma once
// Input events that a native window hands to the framework, one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "glaze/platform/geometry.h"

namespace glaze {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
  bool function = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One key press: modifiers, the key's name and the text it typed (if any).
struct Keystroke {
  Modifiers modifiers;
  std::string key;
  std::optional<std::string> key_char;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, NavigateBack, NavigateForward };

enum class TouchPhase : std::uint8_t { Started, Moved, Ended };

struct ScrollDelta {
  enum class Kind : std::uint8_t { Pixels, Lines };
  Kind kind = Kind::Lines;
  Point<float> delta;
  friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
  // Kept by the window per pending keystroke; 255 means no keypad key.
  std::uint8_t keypad_key = 255;
};
struct KeyUpEvent {
  Keystroke keystroke;
};
struct ModifiersChangedEvent {
  Modifiers modifiers;
  bool capslock = false;
};
struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point<float> position;
  Modifiers modifiers;
  std::uint64_t click_count = 1;
  bool first_mouse = false;
};
struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point<float> position;
  Modifiers modifiers;
  std::uint64_t click_count = 1;
};
struct MouseMoveEvent {
  Point<float> position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};
struct MouseExitEvent {
  Point<float> position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};
struct ScrollWheelEvent {
  Point<float> position;
  ScrollDelta delta;
  Modifiers modifiers;
  TouchPhase touch_phase = TouchPhase::Moved;
};
struct FileDropEvent {
  struct Entered {
    Point<float> position;
    std::vector<std::string> paths;
  };
  struct Pending {
    Point<float> position;
  };
  struct Submit {
    Point<float> position;
  };
  struct Exited {};
  std::variant<Entered, Pending, Submit, Exited> kind;
};

using InputEvent = std::variant<KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseDownEvent, MouseUpEvent,
                                MouseMoveEvent, MouseExitEvent, ScrollWheelEvent, FileDropEvent>;

// The window's answer for one event: whether it should go on to the back end's own handling.
struct DispatchEventResult {
  bool propagate = true;
  bool default_prevented = false;
};

}  // namespace glaze
