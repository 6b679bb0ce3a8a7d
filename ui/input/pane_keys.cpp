/*
 * Decides by a chain of early returns, so the order of the tests is the priority of the routes.
 * Escape and the pane's own composition come first, then history paging, the terminal, copying
 * cells and finally the field's editing keys. Nothing is carried out here: the result depends only
 * on the event and the state passed in.
 */
#include "ui/input/pane_keys.h"

namespace halvo::input {

PaneKeyRoute route_pane_key(const glaze::KeyDownEvent& event, const PaneKeyState& state) {
  using Kind = PaneKeyRoute::Kind;
  using Edit = TextInput::Edit;
  const glaze::Keystroke& k = event.keystroke;
  const glaze::Modifiers& m = k.modifiers;
  PaneKeyRoute route;
  if (k.key == "escape") {
    route.composition_escape = state.pane_composing || state.field_composing;
    return route;
  }
  route.clear_bare_escape = true;
  if (state.pane_composing) return route;
  if (m.shift && (k.key == "pageup" || k.key == "pagedown") && event.keypad_key == kNoKeypadKey) {
    route.kind = Kind::ScrollHistory;
    route.scroll_direction = k.key == "pageup" ? 1 : -1;
    return route;
  }
  if (!state.has_input_field) {
    route.kind = Kind::SendKeyEvent;
    return route;
  }
  const bool control_alone = m.control && !m.alt && !m.shift && !m.platform && !m.function;
  // With text selected in the field, or a masked field, Ctrl+C falls through to the field's own
  // copy below.
  if (state.foreground_holds_input && !state.field_masked && state.field_selection_empty && k.key == "c" &&
      control_alone) {
    route.kind = Kind::SendKeyEvent;
    return route;
  }
  // Tested before `focus_field` is set, so copying cells doesn't ask for a focus move.
  if (k.key == "c" && ((m.control && m.shift) || m.platform) && state.has_cell_selection) {
    route.kind = Kind::CopySelection;
    return route;
  }
  // Every route from here on carries the focus request, even one that ends as `Propagate`.
  route.focus_field = true;
  if (state.field_composing) return route;
  const auto edit = [&](Edit e) {
    route.kind = Kind::FieldEdit;
    route.edit = e;
    return route;
  };
  if ((m.control || m.platform) && !m.alt) {
    if (!m.shift) {
      if (k.key == "a") return edit(Edit::SelectAll);
      if (k.key == "c") return edit(Edit::Copy);
      if (k.key == "v") return edit(Edit::Paste);
      if (k.key == "x") return edit(Edit::Cut);
    } else if (k.key == "v") {
      return edit(Edit::Paste);
    }
    // Other shortcuts stop here so that, for example, Ctrl+Left isn't taken as a plain caret move.
    return route;
  }
  if (m.control || m.alt || m.platform) return route;
  const bool shift = m.shift;
  if (k.key == "left") return edit(shift ? Edit::SelectLeft : Edit::Left);
  if (k.key == "right") return edit(shift ? Edit::SelectRight : Edit::Right);
  if (k.key == "up") return edit(shift ? Edit::SelectUp : Edit::Up);
  if (k.key == "down") return edit(shift ? Edit::SelectDown : Edit::Down);
  if (k.key == "home" && !shift) return edit(Edit::Home);
  if (k.key == "end" && !shift) return edit(Edit::End);
  if (k.key == "backspace") return edit(Edit::Backspace);
  if (k.key == "delete") return edit(Edit::Delete);
  if (k.key == "enter") return edit(shift ? Edit::InsertNewline : Edit::Submit);
  return route;
}

}  // namespace halvo::input
