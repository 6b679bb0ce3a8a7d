#pragma once
// The split of the files panel's width between the favourites sidebar, the folder columns and
// the preview pane, the width of each column, and the strip's scroll that keeps the active
// column in view. Pure arithmetic on logical pixels.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::ui::files {

inline constexpr double kSidebarWidth = 152;
inline constexpr double kMinColumnWidth = 168;
inline constexpr double kMaxColumnWidth = 232;
inline constexpr double kMinPreviewWidth = 280;

struct WidthSplit {
  double total = 0, sidebar = 0, content = 0, preview = 0, divider = 0, column_area = 0, default_column = 0;
};

// `panel_width` 0 means unknown: the window's width is taken, at least 500.
WidthSplit split_width(double panel_width, double window_width, bool sidebar_visible, bool preview_visible,
                       std::optional<double> preview_fraction);

std::vector<double> column_widths(const WidthSplit& split, const std::vector<std::string>& folders,
                                  const std::map<std::string, double>& overrides, std::size_t active);

// How far the strip scrolls so the active column's right edge is in view.
double reveal_offset(const std::vector<double>& widths, double column_area, std::optional<std::size_t> active);

// The gallery's grid for a view `width` wide: tiles per row, tile width, row height and rows.
struct GalleryGrid {
  std::size_t per_row = 1;
  float tile = 0;
  float row_height = 0;
  std::size_t rows = 0;
};
GalleryGrid gallery_grid(double width, float tile_size, std::size_t entries, bool any_detail);

}  // namespace halvo::ui::files
