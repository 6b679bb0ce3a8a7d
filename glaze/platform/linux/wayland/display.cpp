/*
 * Reduces a display's optional stable identity to 16 bytes, zeros meaning none.
 */
#include "glaze/platform/linux/wayland/display.h"

namespace glaze::wayland {

std::array<std::uint8_t, 16> WaylandDisplay::uuid() const {
  auto identity = stable_identity();
  return identity ? *identity : std::array<std::uint8_t, 16>{};
}

}  // namespace glaze::wayland
