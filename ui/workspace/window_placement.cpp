/*
 * Works out where the workspace window opens by turning mode and presentation into a content size,
 * then centring that size plus the outer margin on the primary display. The display's area feeds
 * both the compact size and the centring, so the two agree. Nothing is kept between calls.
 */
#include "ui/workspace/window_placement.h"

#include <algorithm>
#include <cmath>

#include "glaze/app/app.h"
#include "glaze/window/window.h"

namespace halvo::workspace {

// No mode counts as files, which gives 0 unless `wide` is set.
std::uint8_t initial_presentation(std::optional<WorkspaceMode> mode, bool wide) {
  const WorkspaceMode m = mode.value_or(WorkspaceMode::files);
  std::uint8_t presentation = 0;
  if (m == WorkspaceMode::sources) {
    presentation = 2;
  } else if (m == WorkspaceMode::system || m == WorkspaceMode::settings) {
    presentation = 3;
  } else if (m == WorkspaceMode::plugins) {
    presentation = 2;
  }
  // Comes last so that it overrides even the 3 of system and settings.
  if (wide) presentation = 2;
  return presentation;
}

glaze::Size<float> compact_size(bool tall, std::optional<glaze::Size<float>> display) {
  const auto clean = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
  const float w = display ? clean(display->width) : 0, h = display ? clean(display->height) : 0;
  if (w <= 0 || h <= 0) return {kCompactMinWidth, tall ? kNoDisplayTallHeight : kNoDisplayHeight};
  // The display cap is applied after the minimum, so it wins: a 420 wide display gives 151.2,
  // raised to 400, then cut to 380. At 1920 the share stands, 691.2.
  const float width = std::min(std::clamp(kCompactWidthShare * w, kCompactMinWidth, kCompactMaxWidth),
                               std::max(w - kOuterMargin, 0.0f));
  const float room = std::max(h - kOuterMargin, 0.0f);
  const float height = tall ? room : std::min(std::max(kCompactHeightShare * h, kCompactMinHeight), room);
  return {width, height};
}

glaze::Size<float> content_size(WorkspaceMode mode, std::uint8_t presentation, glaze::Size<float> compact) {
  // Tested before the mode, so even settings gets the bar's size here.
  if (presentation <= 1) return {400, 64};
  switch (mode) {
    case WorkspaceMode::files:
    case WorkspaceMode::terminal:
    case WorkspaceMode::web: return {std::max(1.84f * compact.width, 1000.0f), compact.height};
    case WorkspaceMode::settings: return {798, 491};
    default: return compact;
  }
}

std::optional<glaze::Bounds<float>> centered_overlay_geometry(glaze::Bounds<float> area, glaze::Size<float> outer) {
  const float x = area.origin.x + (area.size.width - outer.width) * 0.5f;
  const float y = area.origin.y + (area.size.height - outer.height) * 0.5f;
  // Writing `!(width > 0)` also rejects NaN, which `width <= 0` would let through.
  if (!std::isfinite(x) || !std::isfinite(y) || !(outer.width > 0) || !(outer.height > 0) ||
      !std::isfinite(outer.width) || !std::isfinite(outer.height))
    return std::nullopt;
  return glaze::Bounds<float>{{x, y}, outer};
}

Placement window_placement(glaze::App& app, WorkspaceMode mode, std::uint8_t presentation, bool tall) {
  auto display = app.platform().primary_display();
  std::optional<glaze::Bounds<float>> area;
  if (display) {
    auto work = display->work_area();
    area = work && *work ? **work : display->bounds();
  }
  std::optional<glaze::Size<float>> display_size;
  if (area) {
    // An unusable dimension becomes 0, which makes compact_size choose its fixed fallback.
    const auto clean = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    display_size = glaze::Size<float>{clean(area->size.width), clean(area->size.height)};
  }
  const glaze::Size<float> content = content_size(mode, presentation, compact_size(tall, display_size));
  const glaze::Size<float> outer{content.width + kOuterMargin, content.height + kOuterMargin};
  if (!display) return {glaze::centered_bounds(std::nullopt, outer, app), std::nullopt};
  glaze::Bounds<float> bounds = glaze::centered_bounds(display->id(), outer, app);
  // `area` is set whenever `display` is, so the dereference relies on the return above. If the
  // geometry is refused, glaze's own centring stands.
  if (auto overlay = centered_overlay_geometry(*area, outer)) bounds = *overlay;
  return {bounds, display->id()};
}

}  // namespace halvo::workspace
