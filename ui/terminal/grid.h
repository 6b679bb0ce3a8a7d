#pragma once
// The terminal screen as a paint list: one record per drawn cell with its rectangle, its
// background and its shaped glyph run. Runs are shaped once per distinct cell text and style and
// dropped as soon as a rebuilt frame no longer uses them; a frame whose snapshot, colours, draw
// limits and font did not change keeps the previous list.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "glaze/text_system/shaped_line.h"
#include "glaze/window/color.h"
#include "glaze/window/style_types.h"
#include "jux/capture/capture_records.h"

namespace halvo::terminal {

using jux::capture::CaptureSnapshot;
using jux::capture::CellColor;

inline constexpr std::uint32_t kSelectionTint = 0x638CCE70;  // RGBA
inline constexpr std::uint32_t kCursorColour = 0xE7BD58;
inline constexpr float kCursorWidth = 2.0f;
inline constexpr std::uint16_t kMaxGridSide = 65535;
inline constexpr std::string_view kGlyphFailed = "Terminal glyph failed: ";

std::optional<glaze::Rgba> cell_rgba(const std::optional<CellColor>& color);
// Kept for tests: the grid converts once per colour change.
std::optional<glaze::Hsla> cell_color(const std::optional<CellColor>& color);

struct TerminalMetrics {
  glaze::SharedString family;
  float font_size = 0;
  float cell_width = 0;
  float line_height = 0;
  float baseline = 0;  // from the top of a cell to the text baseline
  friend bool operator==(const TerminalMetrics&, const TerminalMetrics&) = default;
};

struct GridSize {
  std::uint16_t rows = 1, cols = 1;
  friend bool operator==(const GridSize&, const GridSize&) = default;
};
// Whole cells that fit: at least 1 by 1, at most 65535 on each side.
GridSize measure_grid(float width, float height, const TerminalMetrics& metrics);
// The metrics a screen of `screen_cols` is drawn with in a pane of `width`: its own when they fit,
// else scaled down as a whole so that every column is seen (a program that switched to 132
// columns in a narrower pane, as vttest does).
TerminalMetrics fit_screen_columns(const TerminalMetrics& metrics, std::uint16_t screen_cols, float width);

struct ShapedRun {
  glaze::ShapedLine line;
  float y_offset = 0;  // puts the run's baseline on the cell baseline
};

struct CellPaint {
  float x = 0, y = 0, width = 0, height = 0;
  std::shared_ptr<const ShapedRun> run;
  bool background = false;
  glaze::Hsla background_colour;
};

// Shapes one run of `text` in `font` at `size` in `colour`, underlined when asked.
using RunShaper = std::function<glaze::ShapedLine(const std::string& text, const glaze::Font& font, float size,
                                                  glaze::Hsla colour, bool underline)>;

struct Presentation {
  bool dark = false;
  std::uint8_t palette = 0;
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

class GridLayoutCache {
 public:
  // Rebuilds the paint list unless everything it was built from is the same; true when rebuilt.
  bool prepare(const std::shared_ptr<const CaptureSnapshot>& snapshot, const TerminalMetrics& metrics,
               const glaze::Font& window_font, Presentation presentation, float width, float height,
               const RunShaper& shape);
  void clear() {
    paints_.clear();
    row_starts_.clear();
    snapshot_.reset();
  }

  // The paint list, which `paint_grid` (below) draws.
  const std::vector<CellPaint>& paints() const { return paints_; }
  const std::optional<TerminalMetrics>& metrics() const { return metrics_; }
  std::size_t shaped_runs() const;  // kept for tests: a count the program never reads
  const CaptureSnapshot* snapshot() const { return snapshot_.get(); }

 private:
  struct StyleKey {
    glaze::Hsla colour;  // the text colour
    bool bold, underline;
    friend bool operator<(const StyleKey& a, const StyleKey& b) {
      return std::tie(a.colour.h, a.colour.s, a.colour.l, a.colour.a, a.bold, a.underline) <
             std::tie(b.colour.h, b.colour.s, b.colour.l, b.colour.a, b.bold, b.underline);
    }
  };
  struct CachedRun {
    std::shared_ptr<const ShapedRun> run;
  };

  std::optional<TerminalMetrics> metrics_;
  glaze::Font regular_, bold_;
  std::unordered_map<std::string, std::map<StyleKey, CachedRun>> runs_;
  std::vector<CellPaint> paints_;
  // Where each snapshot row's paints begin in `paints_`, and one more for the end.
  std::vector<std::size_t> row_starts_;
  std::shared_ptr<const CaptureSnapshot> snapshot_;
  Presentation presentation_;
  std::size_t row_limit_ = 0, col_limit_ = 0;
};

// The selection's cells, as boundary indexes (row × columns + column) of the drawn snapshot.
struct GridSelection {
  std::size_t anchor = 0, head = 0;
};

// What painting needs of the window: quads and shaped runs.
class GridPainter {
 public:
  virtual ~GridPainter() = default;
  virtual void fill(glaze::Bounds<float> bounds, glaze::Hsla colour) = 0;
  virtual halvo::Status paint_run(const glaze::ShapedLine& line, glaze::Point<float> origin, float line_height) = 0;
};

struct GridPaintInput {
  glaze::Point<float> origin;
  const CaptureSnapshot* snapshot = nullptr;
  const TerminalMetrics* metrics = nullptr;
  std::optional<GridSelection> selection;
  bool focused = false;
  std::optional<glaze::ShapedLine> marked_text;
};

void paint_grid(const GridLayoutCache& cache, const GridPaintInput& input, GridPainter& painter);

}  // namespace halvo::terminal
