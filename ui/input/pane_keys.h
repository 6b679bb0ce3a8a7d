#pragma once
// Where a terminal pane sends a key: to the terminal, to its command-line field, to its history,
// or on to the rest of the window. The pane gathers its state, asks, and carries out the route.

#include <optional>

#include "glaze/platform/input.h"
#include "ui/input/terminal_keys.h"
#include "ui/input/text_input.h"

namespace halvo::input {

struct PaneKeyState {
  bool pane_composing = false;  // the pane's own input-method composition text is not empty
  bool has_input_field = false;  // the selected session takes typed input from the unlinked field
  bool field_masked = false;
  bool field_selection_empty = true;
  bool field_composing = false;
  bool foreground_holds_input = false;
  bool has_cell_selection = false;
};

struct PaneKeyRoute {
  enum class Kind : std::uint8_t {
    Propagate,      // leave the key to the input method and outer contexts
    ScrollHistory,  // one page older (+1) or newer (-1); stop
    SendKeyEvent,   // to the terminal; stop when it reports handled
    CopySelection,  // the pane's cell selection to the clipboard; stop
    FieldEdit,      // run `edit` on the focused field; stop
  };
  Kind kind = Kind::Propagate;
  int scroll_direction = 0;
  std::optional<TextInput::Edit> edit;
  // The escape belonged to a composition (kept until the pane's bare-escape handling takes it).
  bool composition_escape = false;
  // Every key but escape forgets the pending bare escape.
  bool clear_bare_escape = false;
  // Focus moves to the field before the key is considered there.
  bool focus_field = false;
  friend bool operator==(const PaneKeyRoute&, const PaneKeyRoute&) = default;
};

// Bubble phase only; the caller ignores the capture phase.
PaneKeyRoute route_pane_key(const glaze::KeyDownEvent& event, const PaneKeyState& state);

}  // namespace halvo::input
