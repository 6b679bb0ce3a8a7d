/*
 * Computes pixel sizes for the folder columns and the gallery and keeps no state between calls.
 * split_width runs first: column_widths takes its result, and reveal_offset takes the widths and
 * column area that follow from it. gallery_grid stands apart and must agree with the paddings and
 * gaps that render_gallery draws.
 */
#include "ui/files/files_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo::ui::files {

WidthSplit split_width(double panel_width, double window_width, bool sidebar_visible, bool preview_visible,
                       std::optional<double> preview_fraction) {
  WidthSplit s;
  double total = panel_width > 0 ? panel_width : std::max(window_width, 500.0);
  if (std::isinf(total) || !(total > 0)) total = 0;
  s.total = total;
  s.sidebar = sidebar_visible ? kSidebarWidth : 0;
  s.content = std::max(total - s.sidebar, 0.0);
  if (preview_visible) {
    s.divider = s.content > 0 ? 1 : 0;
    // The columns keep at least 168 before the preview gets anything. With total 1000, sidebar 152
    // and no fraction, content is 848, room 679 and the preview 500, which leaves 347 for the
    // columns.
    const double room = std::max(s.content - kMinColumnWidth - s.divider, 0.0);
    const double fraction = preview_fraction && std::isfinite(*preview_fraction) ? *preview_fraction : 0.5;
    s.preview = std::clamp(total * fraction, std::min(room, kMinPreviewWidth), room);
  }
  s.column_area = std::max(s.content - s.preview - s.divider, 0.0);
  s.default_column = std::min(std::max(s.column_area * 0.5, kMinColumnWidth), s.column_area);
  return s;
}

std::vector<double> column_widths(const WidthSplit& split, const std::vector<std::string>& folders,
                                  const std::map<std::string, double>& overrides, std::size_t active) {
  std::vector<double> widths;
  for (const auto& folder : folders) {
    auto found = overrides.find(folder);
    if (found == overrides.end()) widths.push_back(split.default_column);
    else widths.push_back(std::isfinite(found->second) ? std::clamp(found->second, kMinColumnWidth, kMaxColumnWidth) : 200);
  }
  if (folders.size() == 1) {
    auto found = overrides.find(folders[0]);
    widths[0] = found != overrides.end() ? found->second : split.column_area;
  }
  if (active < widths.size()) widths[active] = std::min(widths[active], split.column_area);
  return widths;
}

double reveal_offset(const std::vector<double>& widths, double column_area, std::optional<std::size_t> active) {
  if (std::isinf(column_area)) column_area = 0;
  if (column_area == 0 || !active || *active >= widths.size()) return 0;
  double upto = 0, all = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const double w = std::isfinite(widths[i]) && widths[i] > 0 ? widths[i] : 0;
    all += w;
    if (i <= *active) upto += w;
  }
  // Widths 200, 200 and 200 in an area of 300 with column 1 active give 400 - 300 = 100.
  return std::min(std::max(upto - column_area, 0.0), std::max(all - column_area, 0.0));
}

GalleryGrid gallery_grid(double width, float tile_size, std::size_t entries, bool any_detail) {
  const float w = static_cast<float>(std::max(std::isfinite(width) ? width : 0.0, 160.0));
  const float inner = w - 32;
  // A row of n tiles has n - 1 gaps, so one gap is added to both sides: width 800 and tile 120
  // give 780 / 132, so 5 per row, each stretched to (768 - 48) / 5 = 144.
  const double fit = std::floor((inner + 12) / (tile_size + 12));
  std::size_t per_row = 1;
  if (fit >= static_cast<double>(std::numeric_limits<std::size_t>::max())) per_row = std::numeric_limits<std::size_t>::max();
  else if (fit > 1) per_row = static_cast<std::size_t>(fit);
  GalleryGrid grid;
  grid.per_row = per_row;
  grid.tile = std::max((inner - static_cast<float>(per_row - 1) * 12) / static_cast<float>(per_row), 72.0f);
  grid.row_height = grid.tile + 6 + 12 + (any_detail ? 33.0f : 18.0f);
  // Division and remainder round up without the overflow that adding per_row - 1 could cause.
  grid.rows = entries / per_row + (entries % per_row != 0 ? 1 : 0);
  return grid;
}

}  // namespace halvo::ui::files
