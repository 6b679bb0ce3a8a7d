#pragma once
// Where the workspace window first appears: the initial presentation from the start mode, the
// compact size from the display, the content size for the mode and the centred outer bounds.

#include <cstdint>
#include <optional>

#include "domain/state/workspace_mode.h"
#include "glaze/platform/geometry.h"

namespace glaze {
class App;
}

namespace halvo::workspace {

inline constexpr float kOuterMargin = 40;
inline constexpr float kCompactMinWidth = 400;
inline constexpr float kCompactMaxWidth = 880;
inline constexpr float kCompactWidthShare = 0.36f;
inline constexpr float kCompactHeightShare = 0.72f;
inline constexpr float kCompactMinHeight = 350;
inline constexpr float kNoDisplayTallHeight = 1200;
inline constexpr float kNoDisplayHeight = 700;

// 0 (the bar), 2 (work) or 3 (the wide panels); `wide` always gives 2.
std::uint8_t initial_presentation(std::optional<WorkspaceMode> mode, bool wide);

// From the display's area size; no display (or a zero dimension) gives the fixed fallback.
glaze::Size<float> compact_size(bool tall, std::optional<glaze::Size<float>> display);

glaze::Size<float> content_size(WorkspaceMode mode, std::uint8_t presentation, glaze::Size<float> compact);

// The outer size centred inside `area`; none when the geometry is not finite and positive.
std::optional<glaze::Bounds<float>> centered_overlay_geometry(glaze::Bounds<float> area, glaze::Size<float> outer);

struct Placement {
  glaze::Bounds<float> bounds;
  std::optional<std::uint32_t> display;
};

// The window's outer bounds for `mode` in `presentation`, centred in the primary display's work
// area (or its bounds when it reports none).
Placement window_placement(glaze::App& app, WorkspaceMode mode, std::uint8_t presentation, bool tall);

}  // namespace halvo::workspace
