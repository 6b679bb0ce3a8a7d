/*
 * Decides what a key press means for the launcher and returns it as an effect for the caller to
 * carry out. `launcher_key` first rules out states where the launcher must not react, then handles
 * an open menu, then the closed one. Its one direct change is to the open menu's selection and
 * row, on up and down. The two small tables tie a mode to a menu number and that number to a
 * column count.
 */
#include "ui/workspace_view/launcher_keys.h"

#include <algorithm>
#include <limits>

namespace halvo::workspace_view {

// The numbers are shared with `launcher_menu_columns`, which has to change together with them.
// None means the mode has no menu, so the arrows do not open one there.
std::optional<std::uint8_t> launcher_menu_kind(WorkspaceMode mode) {
  switch (mode) {
    case WorkspaceMode::files: return 0;
    case WorkspaceMode::terminal: return 1;
    case WorkspaceMode::chat: return 2;
    case WorkspaceMode::web: return 3;
    case WorkspaceMode::music: return 4;
    case WorkspaceMode::notes: return 5;
    default: return std::nullopt;
  }
}

// None for kind 4 means there is no grid, so the caller leaves the row as it is. The other results
// are above zero, which the division in `launcher_key` needs.
std::optional<std::size_t> launcher_menu_columns(std::uint8_t kind) {
  switch (kind) {
    case 0: return 4;
    case 1: return 3;
    case 2: return 5;
    case 3: return 3;
    case 4: return std::nullopt;
    case 5: return 4;
    default: return 3;
  }
}

// `propagate` is the answer for a key not handled here. The order of the tests matters: an open
// menu claims the arrows before the result list or the opening of a menu is considered.
LauncherKeyOutcome launcher_key(const LauncherKeyContext& c, std::optional<LauncherMenu>& menu, std::string_view key,
                                KeyModifiers modifiers) {
  const LauncherKeyOutcome propagate;
  if (c.choose_mode || !compact(c.presentation) || c.surface_open || c.composing) return propagate;
  const bool arrow = key == "up" || key == "down" || key == "left" || key == "right";
  // Arrows with a modifier are left to others, whether or not a menu is open.
  if (arrow && modifiers.any()) return propagate;
  if (menu) {
    if (key == "escape") return {LauncherEffect::CloseMenu};
    if (key == "left") return {LauncherEffect::MenuPrevious};
    if (key == "right") return {LauncherEffect::MenuNext};
    if (key == "up" || key == "down") {
      // `layout` packs two values: the low bit says the menu is reversed, and half the number is
      // the menu kind. Layout 5 is kind 2, reversed; in a reversed menu, up moves on to the next
      // item and down goes back.
      const bool reversed = (menu->layout & 1) != 0;
      const bool advance = key == (reversed ? "up" : "down");
      // Stepping back from the first item closes the menu. This also keeps the decrement below
      // from wrapping an unsigned 0.
      if (!advance && menu->selected == 0) return {LauncherEffect::CloseMenu};
      std::size_t limit = menu->item_count;
      // Layout 8 is kind 4, not reversed; it shares the item cap of the reversed menus.
      if (reversed || menu->layout == 8) limit = std::min(limit, kMaxReversedMenuItems);
      std::size_t index = menu->selected;
      if (advance) index = index == std::numeric_limits<std::size_t>::max() ? index : index + 1;
      else index -= 1;
      // Keeps the selection inside the list even if the list has shrunk: with 3 items and
      // selection 9, a step back gives 8, which becomes 2. An empty list gives 0. At the last item
      // a step forward stays put and still reports a move.
      index = std::min(index, limit == 0 ? 0 : limit - 1);
      menu->selected = index;
      // For layout 0 with 20 items, down from item 7 selects 8, and with 4 columns that is row 2.
      // A reversed menu and kind 4 keep their row.
      if (!reversed)
        if (auto columns = launcher_menu_columns(std::uint8_t(menu->layout / 2))) menu->row = index / *columns;
      return {LauncherEffect::MenuMoved};
    }
    // The effect carries the selected index. Without composer focus, enter goes on to whatever
    // else handles it.
    if (key == "enter" && c.composer_focused) return {LauncherEffect::ApplyItem, menu->selected};
    return propagate;
  }
  if (key != "up" && key != "down") return propagate;
  const bool up = key == "up";
  const bool blank = c.query.find_first_not_of(" \t\r\n") == std::string::npos;
  // In files mode, a query with more than whitespace gives the arrows to the result list, -1 for
  // up and 1 for down. This comes before the menu test, so in this state the arrows cannot open a
  // menu.
  if (c.mode == WorkspaceMode::files && !c.document_shown && !c.browsed_folder && !blank && !c.field_dictation)
    return {LauncherEffect::MoveResults, 0, up ? -1 : 1};
  if (c.field_dictation) return propagate;
  const bool caret_edge = up ? c.caret_on_first_line : c.caret_on_last_line;
  // A menu opens only where the arrow has no caret work left: the caret is on the edge line in
  // that direction, with no selection and no line break in the text. The last value is true for
  // down and false for up.
  if (!c.composer_has_selection && caret_edge && !c.composer_has_line_break && launcher_menu_kind(c.mode))
    return {LauncherEffect::OpenMenu, 0, 0, !up};
  return propagate;
}

}  // namespace halvo::workspace_view
