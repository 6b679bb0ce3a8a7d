#pragma once
// Pending lifecycle shortcuts: keystrokes a window honours while its rendered frame cannot take
// input yet (quit, for one), each dispatching its action. They are checked when set:
//
//   HALVO_TRY(glaze::set_pending_lifecycle_shortcut(window, "ctrl-q", std::make_unique<Quit>()));

#include <cstddef>
#include <memory>
#include <string_view>

#include "foundation/result.h"
#include "glaze/app/action.h"

namespace glaze {

class Window;

inline constexpr const char* kInvalidLifecycleShortcut = "invalid pending lifecycle shortcut";
inline constexpr const char* kLifecycleShortcutDuringDraw = "pending lifecycle actions must be configured outside draw";
inline constexpr const char* kLifecycleShortcutBudget = "pending lifecycle action budget exceeded";
inline constexpr std::size_t kLifecycleShortcutLimit = 4;

// The keystroke must parse, with a key of 1 to 64 characters and no typed-text part. An entry
// for the same action type is replaced; at most four entries; refused while the window draws.
halvo::Result<void> set_pending_lifecycle_shortcut(Window& window, std::string_view keystroke,
                                                   std::unique_ptr<Action> action);

}  // namespace glaze
