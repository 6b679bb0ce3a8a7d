/*
 * Turns a screen snapshot into a list of positioned cells with shaped glyph runs, then draws that
 * list. `prepare` keeps the state between frames: it compares its inputs with those of the last
 * build, moves over the paints of unchanged rows and shapes only text and style pairs it has not
 * cached. `paint_grid` changes none of this, so `prepare` must have run first, with the snapshot
 * and metrics that the paint input carries.
 */
#include "ui/terminal/grid.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::terminal {

namespace {

// Indexed directly by colour numbers 0 to 15; `prepare` also takes entry 0 as the default
// background of the dark presentation.
constexpr std::array<std::uint32_t, 16> kBasePalette = {0x17181C, 0xCD5353, 0x8DB670, 0xD4B064, 0x7599C5, 0xAD85C5,
                                                        0x70B5B8, 0xD7D7D7, 0x686A70, 0xEF7272, 0xA8CF8C, 0xF2CA7D,
                                                        0x91B5E3, 0xCBA2E5, 0x91D3D6, 0xFFFFFF};

std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (r << 16) | (g << 8) | b; }

// Empty means the cell names no colour and the caller picks the default. Numbers 16 to 231 are a
// 6×6×6 cube with red as the highest digit: 110 gives 94, digits 2, 3, 4, and so 135, 175, 215.
// Numbers from 232 are greys, from 8 up to 238 at 255.
std::optional<std::uint32_t> cell_rgb(const std::optional<CellColor>& color) {
  if (!color) return std::nullopt;
  if (const auto* rgb = std::get_if<jux::capture::RgbColor>(&*color)) return pack(rgb->r, rgb->g, rgb->b);
  const unsigned n = std::get<std::uint8_t>(*color);
  if (n < 16) return kBasePalette[n];
  if (n <= 231) {
    const unsigned m = n - 16;
    // The first step above zero is 95 and later ones add 40, so the cube's levels are not evenly
    // spaced.
    auto step = [](unsigned k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 55 + 40 * k); };
    return pack(step(m / 36), step((m / 6) % 6), step(m % 6));
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (n - 232));
  return pack(grey, grey, grey);
}

struct Colour {
  glaze::Hsla hsla;
};

Colour from_rgb(std::uint32_t rgb) { return {glaze::to_hsla(glaze::rgb(rgb))}; }

bool same_cell(const jux::capture::TerminalCell& a, const jux::capture::TerminalCell& b) {
  return a.c == b.c && a.fg == b.fg && a.bg == b.bg && a.b == b.b && a.d == b.d && a.u == b.u && a.r == b.r &&
         a.w == b.w;
}

bool same_row(const std::vector<jux::capture::TerminalCell>& a, const std::vector<jux::capture::TerminalCell>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_cell);
}

}  // namespace

std::optional<glaze::Rgba> cell_rgba(const std::optional<CellColor>& color) {
  auto rgb = cell_rgb(color);
  if (!rgb) return std::nullopt;
  return glaze::rgb(*rgb);
}

std::optional<glaze::Hsla> cell_color(const std::optional<CellColor>& color) {
  auto rgba = cell_rgba(color);
  if (!rgba) return std::nullopt;
  return glaze::to_hsla(*rgba);
}

GridSize measure_grid(float width, float height, const TerminalMetrics& metrics) {
  auto fit = [](float extent, float cell) -> std::uint16_t {
    // Written as negated comparisons so that a NaN size also ends here and gives one cell.
    if (!(cell > 0) || !(extent > 0)) return 1;
    const double n = std::floor(static_cast<double>(extent) / cell);
    // The clamp comes before the cast because a double outside the 16-bit range must not be
    // converted. A width of 803 with cells of 8 gives 100.375, floored to 100.
    return static_cast<std::uint16_t>(std::clamp(n, 1.0, static_cast<double>(kMaxGridSide)));
  };
  return {fit(height, metrics.line_height), fit(width, metrics.cell_width)};
}

TerminalMetrics fit_screen_columns(const TerminalMetrics& metrics, std::uint16_t screen_cols, float width) {
  const float needed = static_cast<float>(screen_cols) * metrics.cell_width;
  // Metrics are only ever shrunk. 132 columns of 8 need 1056; in a width of 800 everything is
  // scaled by about 0.76, which keeps the proportions of the cell and leaves the row count to grow
  // with the smaller line height.
  if (!(width > 0) || !(needed > width)) return metrics;
  const float scale = width / needed;
  TerminalMetrics fitted = metrics;
  fitted.font_size *= scale;
  fitted.cell_width *= scale;
  fitted.line_height *= scale;
  fitted.baseline *= scale;
  return fitted;
}

std::size_t GridLayoutCache::shaped_runs() const {
  std::size_t n = 0;
  for (const auto& [text, styles] : runs_) n += styles.size();
  return n;
}

bool GridLayoutCache::prepare(const std::shared_ptr<const CaptureSnapshot>& snapshot, const TerminalMetrics& metrics,
                              const glaze::Font& window_font, Presentation presentation, float width, float height,
                              const RunShaper& shape) {
  // `clear` leaves the shaped runs and the font in place, so a later snapshot can reuse them. The
  // result is false although the list is now empty.
  if (!snapshot) {
    clear();
    return false;
  }
  // Rounds up and adds one, so cells cut by the edge are still drawn: 805 over 8 gives 101, then
  // 102. A cell size of zero or less draws nothing.
  const auto limit = [](float extent, float cell) -> std::size_t {
    if (!(cell > 0)) return 0;
    return static_cast<std::size_t>(std::ceil(std::max(extent, 0.0f) / cell)) + 1;
  };
  const std::size_t row_limit = limit(height, metrics.line_height);
  const std::size_t col_limit = limit(width, metrics.cell_width);
  glaze::Font regular = window_font;
  regular.family = metrics.family;
  const bool font_same = metrics_ && *metrics_ == metrics && regular_ == regular;
  // Snapshots are compared by pointer here, which is cheap; a new snapshot with equal contents
  // goes on to the comparison row by row.
  if (font_same && presentation_ == presentation && row_limit_ == row_limit && col_limit_ == col_limit &&
      snapshot_ == snapshot)
    return false;
  // With the same font, colours and limits, a row whose cells are those of the previous
  // snapshot's row keeps its paints: a typed key changes one row, not the screen.
  const bool rows_reusable = font_same && presentation_ == presentation && row_limit_ == row_limit &&
                             col_limit_ == col_limit && snapshot_ && row_starts_.size() == snapshot_->cells.size() + 1;
  // `StyleKey` holds colour, weight and underline but no font or size, so runs shaped with another
  // font would be found again under the same key unless they are dropped here.
  if (!font_same) {
    runs_.clear();
    regular_ = regular;
    bold_ = regular;
    bold_.weight = 700.0f;
  }
  const Colour primary{theme::text(presentation.dark)};
  // A reverse cell without a background of its own shows its text in the default background.
  const Colour default_background = from_rgb(presentation.dark ? kBasePalette[0] : 0xFFFFFF);

  // The old paints and row starts are moved aside together, as the starts index into exactly that
  // list when a kept row is copied out below.
  std::vector<CellPaint> previous = std::exchange(paints_, {});
  std::vector<std::size_t> previous_starts = std::exchange(row_starts_, {});
  paints_.reserve(std::min(snapshot->cells.size(), row_limit) * std::min<std::size_t>(snapshot->cols, col_limit));
  row_starts_.reserve(snapshot->cells.size() + 1);
  const float cw = metrics.cell_width, lh = metrics.line_height;
  // The previous cell's colours: most cells repeat them, so the conversion is done once per change.
  std::optional<CellColor> last_fg_key, last_bg_key;
  Colour last_fg = primary, last_bg{};
  // The sixteen base colours are fixed, and a few of them (bright black, red) fall under 4.5:1
  // on the panel's ground; text that has no background of its own is drawn in the nearest
  // colour that reads, as "Finished · exit 1" must. Cells with their own background keep theirs.
  Colour last_fg_on_ground = primary;
  bool last_bg_set = false, have_fg = false, have_bg = false;
  for (std::size_t r = 0; r < snapshot->cells.size(); ++r) {
    // Recorded for rows past the limit too, so that the starts number one more than the snapshot's
    // rows, which `rows_reusable` checks next time.
    row_starts_.push_back(paints_.size());
    if (r >= row_limit) continue;
    if (rows_reusable && r < snapshot_->cells.size() && same_row(snapshot->cells[r], snapshot_->cells[r])) {
      // Positions stay right because the row index and the metrics are the same. The moved paints
      // bring their run pointers along, which keeps those runs in the cache.
      paints_.insert(paints_.end(), std::make_move_iterator(previous.begin() + static_cast<std::ptrdiff_t>(previous_starts[r])),
                     std::make_move_iterator(previous.begin() + static_cast<std::ptrdiff_t>(previous_starts[r + 1])));
      continue;
    }
    std::size_t column = 0;
    for (const auto& cell : snapshot->cells[r]) {
      if (column >= col_limit) break;
      if (!have_fg || last_fg_key != cell.fg) {
        last_fg_key = cell.fg;
        have_fg = true;
        auto rgb = cell_rgb(cell.fg);
        last_fg = rgb ? from_rgb(*rgb) : primary;
        const bool base_colour = cell.fg && std::holds_alternative<std::uint8_t>(*cell.fg) && std::get<std::uint8_t>(*cell.fg) < 16;
        last_fg_on_ground = base_colour ? Colour{theme::readable_on_panel(last_fg.hsla, presentation.dark, presentation.palette,
                                                                          theme::kTextContrast)}
                                        : last_fg;
      }
      if (!have_bg || last_bg_key != cell.bg) {
        last_bg_key = cell.bg;
        have_bg = true;
        auto rgb = cell_rgb(cell.bg);
        last_bg_set = rgb.has_value();
        if (rgb) last_bg = from_rgb(*rgb);
      }
      // The contrast-adjusted colour is for text on the panel's own ground only; a cell with its
      // own background shows the plain one.
      Colour text = last_bg_set ? last_fg : last_fg_on_ground;
      bool background = last_bg_set;
      glaze::Hsla background_colour = last_bg.hsla;
      // Reverse swaps the pair and always fills. The fill takes the unadjusted foreground, so a
      // reverse cell with no colours becomes a block of the primary text colour with text in the
      // default background.
      if (cell.r) {
        text = last_bg_set ? last_bg : default_background;
        background = true;
        background_colour = last_fg.hsla;
      }
      CellPaint paint{static_cast<float>(column) * cw, static_cast<float>(r) * lh, cw * (cell.w ? 2.0f : 1.0f), lh,
                      nullptr, background, background_colour};
      if (!cell.c.empty()) {
        auto& styles = runs_[cell.c];
        // The key uses the colour after reversal, so a reversed and a plain cell that end in the
        // same text colour share one run.
        auto& cached = styles[StyleKey{text.hsla, cell.b, cell.u}];
        if (!cached.run) {
          auto line = shape(cell.c, cell.b ? bold_ : regular_, metrics.font_size, text.hsla, cell.u);
          float ascent = 0, descent = 0;
          if (line.layout) ascent = line.layout->ascent, descent = line.layout->descent;
          // The spare height is split evenly above and below the glyphs, which gives the run's own
          // baseline. With a line height of 20, ascent 12, descent 4 and a cell baseline of 15,
          // that is 14 and the offset is 1.
          const float y = metrics.baseline - (ascent + (lh - ascent - descent) * 0.5f);
          cached.run = std::make_shared<const ShapedRun>(ShapedRun{std::move(line), y});
        }
        paint.run = cached.run;
      }
      paints_.push_back(std::move(paint));
      // A wide cell is one entry that covers two columns, so the column can run ahead of the
      // entry's index in the row.
      column += cell.w ? 2 : 1;
    }
  }
  row_starts_.push_back(paints_.size());
  // Must happen before the sweep below: paints that were not carried over still hold their runs,
  // and their count would keep unused ones alive.
  previous.clear();
  // Runs this frame no longer uses go at once, so the cache stays the size of the screen: a run
  // that only the cache holds is drawn nowhere now (kept rows hold theirs).
  for (auto it = runs_.begin(); it != runs_.end();) {
    std::erase_if(it->second, [](const auto& entry) { return !entry.second.run || entry.second.run.use_count() <= 1; });
    it = it->second.empty() ? runs_.erase(it) : std::next(it);
  }
  // Stored last, since the loop above still compares rows with the old snapshot.
  metrics_ = metrics;
  snapshot_ = snapshot;
  presentation_ = presentation;
  row_limit_ = row_limit;
  col_limit_ = col_limit;
  return true;
}

namespace {

// A cell whose background differs from the screen's.
void fill_cell(GridPainter& painter, const glaze::Bounds<float>& cell, const glaze::Hsla& background) {
  painter.fill(cell, background);
}

}  // namespace

// Each cell is drawn as background, selection tint, then glyph, so the tint covers the background
// but not that cell's text. The cursor bar follows all cells, and the marked text comes on top of
// it.
void paint_grid(const GridLayoutCache& cache, const GridPaintInput& input, GridPainter& painter) {
  if (!input.snapshot || !input.metrics) return;
  const auto& m = *input.metrics;
  const float ox = input.origin.x, oy = input.origin.y;
  std::optional<std::pair<std::size_t, std::size_t>> selected;
  if (input.selection) {
    // The head may lie before the anchor when the selection was made backwards. The end is
    // exclusive, so equal ends select nothing.
    selected = std::minmax(input.selection->anchor, input.selection->head);
  }
  const glaze::Hsla tint = glaze::to_hsla(glaze::rgba(kSelectionTint));
  const std::size_t cols = input.snapshot->cols;
  for (const auto& paint : cache.paints()) {
    const glaze::Bounds<float> rect{{ox + paint.x, oy + paint.y}, {paint.width, paint.height}};
    if (paint.background) fill_cell(painter, rect, paint.background_colour);
    if (selected && selected->first < selected->second && m.cell_width > 0 && m.line_height > 0) {
      // Recovers the cell's index from its position, rounding because the float products may fall
      // just short of a whole number. At 80 columns, row 2 and column 5 give 165; a wide cell
      // there ends at 167, and a selection touching either half tints it whole.
      const auto start = static_cast<std::size_t>(std::lround(paint.y / m.line_height)) * cols +
                         static_cast<std::size_t>(std::lround(paint.x / m.cell_width));
      const auto end = start + static_cast<std::size_t>(std::lround(paint.width / m.cell_width));
      if (start < selected->second && selected->first < end) painter.fill(rect, tint);
    }
    if (paint.run) {
      if (auto painted = painter.paint_run(paint.run->line, {ox + paint.x, oy + paint.y + paint.run->y_offset},
                                           m.line_height);
          !painted)
        fmt::print(stderr, "{}{}\n", kGlyphFailed, painted.error().message);
    }
  }
  const auto& cursor = input.snapshot->cursor;
  const glaze::Point<float> at{ox + static_cast<float>(cursor.col) * m.cell_width,
                               oy + static_cast<float>(cursor.row) * m.line_height};
  // The cursor is a bar at its cell's left edge, drawn only while the screen has the keys.
  if (input.focused && cursor.visible && cursor.row < input.snapshot->rows && cursor.col < cols)
    painter.fill({at, {kCursorWidth, m.line_height}}, glaze::to_hsla(glaze::rgb(kCursorColour)));
  if (!input.focused) return;
  // Needs the focus but not a visible cursor: the text is placed at the cursor's cell even while
  // the bar is hidden.
  if (input.marked_text && input.marked_text->len() > 0) {
    if (auto painted = painter.paint_run(*input.marked_text, at, m.line_height); !painted)
      fmt::print(stderr, "{}{}\n", kGlyphFailed, painted.error().message);
  }
}

}  // namespace halvo::terminal
