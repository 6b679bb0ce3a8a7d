#pragma once
// Window-control areas: parts of the window's own drawing that stand for native window controls
// (a title bar to drag, buttons to close or maximise). A back end that draws its own decorations
// asks which area lies under the pointer; what each one-byte value means is the back end's.

#include <cstdint>

namespace glaze {

using WindowControlArea = std::uint8_t;

// One element painted as a window-control area: the area and a copy of the element's hitbox.
// Shared by the window's frame and the contour painting records, each with its own hitbox type.
template <typename HitboxRecord>
struct WindowControlRegistration {
  WindowControlArea area = 0;
  HitboxRecord hitbox;
};

}  // namespace glaze
