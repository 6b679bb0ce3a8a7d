#pragma once
// Pointer-sensitive regions inserted while a frame prepaints, and the result of one hit test:
// the ids under a point, topmost first, and how many of them count as hovered.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/window/geometry.h"
#include "glaze/window/scene.h"

namespace glaze {

class Window;

enum class HitboxOcclusion : std::uint8_t { Transparent = 0, Opaque = 1, OpaqueExceptScroll = 2 };

// A prepared contour hit shape: its bounds and its contours in device pixels. The contour work
// supplies the point test.
struct HitShape {
  Bounds<float> bounds;
  std::vector<std::shared_ptr<const void>> contours;
  bool (*contains)(const void* contour, Point<float> device_point) = nullptr;
};

struct HitboxId {
  std::uint64_t value = 0;
  bool is_hovered(const Window& window) const;
  bool should_handle_scroll(const Window& window) const;
  friend bool operator==(const HitboxId&, const HitboxId&) = default;
};

struct Hitbox {
  HitboxId id;
  Bounds<float> bounds;
  ContentMask content_mask;
  std::shared_ptr<const HitShape> shape;
  float shape_scale = 1;
  HitboxOcclusion occlusion = HitboxOcclusion::Transparent;
};

struct HitTest {
  std::vector<HitboxId> ids;
  std::size_t hover_hitbox_count = 0;
  friend bool operator==(const HitTest&, const HitTest&) = default;
};

// Over `hitboxes` in insertion order (later on top).
HitTest hit_test(const std::vector<Hitbox>& hitboxes, Point<float> position);

}  // namespace glaze
