/*
 * Stores a checked keystroke and action in the window's fallback shortcuts, each entry carrying a
 * closure that clones the action. The action type is the key: setting it again overwrites its
 * entry.
 */
#include "glaze/window/lifecycle_shortcut.h"

#include <algorithm>

#include "glaze/keymap/keystroke_parse.h"
#include "glaze/window/window.h"

namespace glaze {

halvo::Result<void> set_pending_lifecycle_shortcut(Window& window, std::string_view keystroke,
                                                   std::unique_ptr<Action> action) {
  if (window.invalidator()->is_drawing()) return std::unexpected(halvo::Error{kLifecycleShortcutDuringDraw});
  auto parsed = parse_keystroke(keystroke);
  if (!parsed || !action || parsed->key.empty() || parsed->key.size() > 64 || parsed->key_char)
    return std::unexpected(halvo::Error{kInvalidLifecycleShortcut});
  const TypeId type = action->type_identity();
  // Copies of the closure share this one action; capturing the `unique_ptr` itself would make the
  // closure move-only.
  std::shared_ptr<const Action> boxed = std::move(action);
  FallbackShortcut entry{parsed->key, parsed->modifiers, type, [boxed] { return boxed->clone_boxed(); }};
  auto& shortcuts = window.key_state().fallback_shortcuts;
  auto same =
      std::find_if(shortcuts.begin(), shortcuts.end(), [&](const FallbackShortcut& s) { return s.action_type == type; });
  if (same != shortcuts.end()) {
    *same = std::move(entry);
    return {};
  }
  // Tested after the search, so a full list of four still lets a type it already holds change its
  // keystroke.
  if (shortcuts.size() >= kLifecycleShortcutLimit) return std::unexpected(halvo::Error{kLifecycleShortcutBudget});
  shortcuts.push_back(std::move(entry));
  return {};
}

}  // namespace glaze
