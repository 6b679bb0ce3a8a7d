#pragma once
// Window identities: plain copyable values that keep nothing alive.

#include <cstdint>
#include <functional>

#include "glaze/platform/type_id.h"

namespace glaze {

// A generational key: it matches a window slot only while the slot carries the same version.
struct WindowId {
  std::uint32_t version = 0;
  std::uint32_t index = 0;
  friend bool operator==(const WindowId&, const WindowId&) = default;
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

struct AnyWindowHandle {
  WindowId window_id;
  // The type identity of the window's root view.
  TypeId root_view_type;
  friend bool operator==(const AnyWindowHandle&, const AnyWindowHandle&) = default;
};

}  // namespace glaze

template <>
struct std::hash<glaze::WindowId> {
  std::size_t operator()(const glaze::WindowId& id) const noexcept {
    return (static_cast<std::size_t>(id.version) << 32) | id.index;
  }
};
