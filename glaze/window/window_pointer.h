#pragma once
// What a frame keeps for pointer input: the mouse listeners that element paint registered, the
// cursor requests resolved against the hovered hitboxes, and the window-control areas.

#include <functional>
#include <optional>
#include <vector>

#include "glaze/platform/input.h"
#include "glaze/platform/keyboard.h"
#include "glaze/platform/window_control.h"
#include "glaze/window/hitbox.h"

namespace glaze {

class App;
class Window;
enum class DispatchPhase : std::uint8_t;

// Move-only: a frame's listeners own the element handlers moved into them at paint.
using MouseListener = std::move_only_function<void(const InputEvent&, DispatchPhase, Window&, App&)>;

// A style for one hitbox (while hovered) or, without a hitbox, for the whole window.
struct CursorRequest {
  std::optional<HitboxId> hitbox;
  CursorStyle style = CursorStyle::Arrow;
};

// Appended in paint order, so an ancestor's registration comes before its descendants'.
using WindowControlHitbox = WindowControlRegistration<Hitbox>;

}  // namespace glaze
