#pragma once
// One display (monitor) as a back end reports it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "glaze/platform/geometry.h"

namespace glaze {

class PlatformDisplay {
 public:
  virtual ~PlatformDisplay() = default;
  virtual std::uint32_t id() const = 0;
  // A stable identity across runs, or why the display has none.
  virtual halvo::Result<std::array<std::uint8_t, 16>> uuid() const = 0;
  virtual Bounds<float> bounds() const = 0;
  // None when the display server reports no work area.
  virtual halvo::Result<std::optional<Bounds<float>>> work_area() const { return std::optional<Bounds<float>>(); }
  virtual Bounds<float> default_bounds() const { return bounds(); }
};

}  // namespace glaze
