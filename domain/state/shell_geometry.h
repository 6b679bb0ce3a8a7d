#pragma once
// The frame of the workspace window: margin, sidebar column, footer band with its corner
// panel, the content area and its corner radius; plus the helpers that reconcile the
// window size with the compositor. Pure functions, called on every layout.

#include <array>
#include <cstdint>

#include "domain/state/geometry.h"

namespace halvo {

enum class ShapeFamily : std::uint8_t { rounded = 0, squared = 1 };

namespace shape {

struct Radii {
  std::array<double, 7> corners{};  // position 1 (the outer window radius) first
  bool squared = false;
  bool rounded = false;
  friend bool operator==(const Radii&, const Radii&) = default;
};

// The process-wide current family; the preferences code sets it when it reads or changes it.
ShapeFamily current_family();
void set_current_family(ShapeFamily family);

Radii radii();
Radii radii(ShapeFamily family);
// The radius of a rectangle inset by `inset` inside the outer window corner.
double inner_radius(double inset);
double inner_radius(ShapeFamily family, double inset);

}  // namespace shape

namespace shell_layout {

struct Input {
  double width = 0;
  double height = 0;
  double corner_panel_width = 0;
  double corner_panel_height = 0;
  double sidebar_width = 0;
  double footer_height = 0;
};

// An absent part has the rectangle (0, 0, 0, 0).
struct ShellFrames {
  geometry::Rect window;
  geometry::Rect content;
  geometry::Rect sidebar;
  geometry::Rect footer;
  geometry::Rect corner_panel;
  double margin = 0;
  double content_radius = 0;
  friend bool operator==(const ShellFrames&, const ShellFrames&) = default;
};

ShellFrames compute(const Input& input);
ShellFrames compute(const Input& input, ShapeFamily family);

}  // namespace shell_layout

namespace frame {

struct HeaderFrames {
  geometry::Rect window;
  geometry::Rect header;
  geometry::Rect content;
  friend bool operator==(const HeaderFrames&, const HeaderFrames&) = default;
};

// The frame of a window with a header bar: the standalone Music window lays out its shell by it.
HeaderFrames with_header(double width, double height);

}  // namespace frame

namespace size {

geometry::Size clamp_to_bounds(geometry::Size size, geometry::Size bounds);
// True when the inner size fits the outer one, with one pixel of slack on each axis.
bool fits(geometry::Size outer, geometry::Size inner);

}  // namespace size

namespace state {
// The names the workspace window code uses for the same rules.
inline geometry::Size clamp_window_size(geometry::Size size, geometry::Size available) {
  return size::clamp_to_bounds(size, available);
}
inline bool window_size_covers(geometry::Size content, geometry::Size target) { return size::fits(content, target); }
inline Result<geometry::Rect> fit_frame_into_work_area(const geometry::Rect& frame, const geometry::Rect& work_area) {
  return geometry::fit_rect_into(frame, work_area);
}
}  // namespace state
}  // namespace halvo
