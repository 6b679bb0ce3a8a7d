#pragma once
// What a frame keeps for pointer input: the mouse listeners that element paint registered, and
// the cursor requests resolved against the hovered hitboxes.

#include <functional>
#include <optional>
#include <vector>

#include "glaze/platform/input.h"
#include "glaze/platform/keyboard.h"
#include "glaze/window/hitbox.h"

namespace glaze {

class App;
class Window;
enum class DispatchPhase : std::uint8_t;

using MouseListener = std::function<void(const InputEvent&, DispatchPhase, Window&, App&)>;

// A style for one hitbox (while hovered) or, without a hitbox, for the whole window.
struct CursorRequest {
  std::optional<HitboxId> hitbox;
  CursorStyle style = CursorStyle::Arrow;
};

}  // namespace glaze
