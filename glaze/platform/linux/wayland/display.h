#pragma once
// One completed Wayland output as a display, in logical pixels.

#include "glaze/platform/display.h"
#include "glaze/platform/linux/wayland/rules.h"

namespace glaze::wayland {

class WaylandDisplay final : public PlatformDisplay {
 public:
  WaylandDisplay(std::uint32_t id, const OutputRecord& output)
      : id_(id), name_(output.name), bounds_(logical_output_bounds(output)) {}
  WaylandDisplay(std::uint32_t id, std::optional<std::string> name, Bounds<float> bounds)
      : id_(id), name_(std::move(name)), bounds_(bounds) {}

  std::uint32_t id() const override { return id_; }
  // Derived from the output's name alone; an output without one has none.
  halvo::Result<std::array<std::uint8_t, 16>> uuid() const override { return output_uuid(name_); }
  Bounds<float> bounds() const override { return bounds_; }
  Bounds<float> default_bounds() const override { return centred_default_bounds(bounds_); }
  const std::optional<std::string>& name() const { return name_; }

 private:
  std::uint32_t id_;
  std::optional<std::string> name_;
  Bounds<float> bounds_;
};

}  // namespace glaze::wayland
