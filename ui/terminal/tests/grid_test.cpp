// The paint list of the terminal screen: colours, reverse video, wide cells, the reuse of a
// frame's list and of its shaped runs, and what the painter is asked to draw.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ui/terminal/grid.h"

namespace halvo::terminal {
namespace {
namespace grid_test {

using jux::capture::RgbColor;
using jux::capture::TerminalCell;

const TerminalMetrics kMetrics{glaze::SharedString::from_static("DejaVu Sans Mono"), 14, 10, 20, 15};

struct CountingShaper {
  int calls = 0;
  RunShaper shaper() {
    return [this](const std::string& text, const glaze::Font&, float, glaze::Hsla, bool) {
      ++calls;
      glaze::ShapedLine line;
      auto layout = std::make_shared<glaze::LineLayout>();
      layout->ascent = 12, layout->descent = 4, layout->len = text.size();
      line.layout = layout;
      line.text = glaze::SharedString(text);
      return line;
    };
  }
};

std::shared_ptr<CaptureSnapshot> screen(std::vector<std::vector<TerminalCell>> rows, std::uint16_t cols = 80) {
  auto s = std::make_shared<CaptureSnapshot>();
  s->rows = static_cast<std::uint16_t>(rows.size());
  s->cols = cols;
  s->cells = std::move(rows);
  return s;
}

glaze::Hsla rgb(std::uint32_t v) { return glaze::to_hsla(glaze::rgb(v)); }

TEST(GridTest, PaletteIndexesAndDirectColours) {
  const std::vector<std::pair<CellColor, std::uint32_t>> cases = {
      {CellColor{std::uint8_t{1}}, 0xCD5353}, {CellColor{std::uint8_t{16}}, 0x000000},
      {CellColor{std::uint8_t{21}}, 0x0000FF}, {CellColor{std::uint8_t{196}}, 0xFF0000},
      {CellColor{std::uint8_t{232}}, 0x080808}, {CellColor{std::uint8_t{255}}, 0xEEEEEE},
      {CellColor{RgbColor{1, 2, 3}}, 0x010203}};
  for (const auto& [colour, expected] : cases) EXPECT_EQ(*cell_rgba(colour), glaze::rgb(expected)) << expected;
  EXPECT_FALSE(cell_color(std::nullopt));
}

TEST(GridTest, MeasuresWholeCellsAndAtLeastOne) {
  EXPECT_EQ(measure_grid(801, 479, kMetrics), (GridSize{23, 80}));
  EXPECT_EQ(measure_grid(3, 3, kMetrics), (GridSize{1, 1}));
  EXPECT_EQ(measure_grid(1e9f, 1e9f, kMetrics), (GridSize{65535, 65535}));
}

// A 132-column screen in a pane 800 px wide (80 columns of 10 px) is drawn whole, its last
// column inside the pane; a screen that fits keeps the font's metrics.
TEST(GridTest, AScreenWiderThanThePaneIsDrawnWhole) {
  EXPECT_EQ(fit_screen_columns(kMetrics, 80, 800), kMetrics);
  const auto fitted = fit_screen_columns(kMetrics, 132, 800);
  EXPECT_FLOAT_EQ(fitted.cell_width * 132, 800);
  EXPECT_FLOAT_EQ(fitted.line_height / fitted.cell_width, kMetrics.line_height / kMetrics.cell_width);
  CountingShaper shaper;
  GridLayoutCache cache;
  std::vector<TerminalCell> row(132, TerminalCell{"x"});
  row.back() = TerminalCell{"E"};
  ASSERT_TRUE(cache.prepare(screen({row}, 132), fitted, {}, {}, 800, 400, shaper.shaper()));
  ASSERT_EQ(cache.paints().size(), 132u);
  EXPECT_LE(cache.paints().back().x + cache.paints().back().width, 800.0f + 1e-3f);
}

TEST(GridTest, ReverseVideoSwapsColoursAndUsesTheDefaultBackgroundForText) {
  CountingShaper shaper;
  GridLayoutCache cache;
  const auto red = CellColor{std::uint8_t{1}}, blue = CellColor{std::uint8_t{4}};
  auto s = screen({{TerminalCell{"a", red, blue, false, false, false, true, false},
                    TerminalCell{"b", red, std::nullopt, false, false, false, true, false},
                    TerminalCell{"c", std::nullopt, blue, false, false, false, false, false}}});
  ASSERT_TRUE(cache.prepare(s, kMetrics, {}, {true, 0}, 800, 400, shaper.shaper()));
  const auto& p = cache.paints();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(p[0].background);
  EXPECT_EQ(p[0].background_colour, rgb(0xCD5353));
  EXPECT_TRUE(p[1].background);
  EXPECT_EQ(p[1].background_colour, rgb(0xCD5353));
  EXPECT_NE(p[0].run, p[1].run);  // blue text, then text in the default background
  EXPECT_TRUE(p[2].background);
  EXPECT_EQ(p[2].background_colour, rgb(0x7599C5));
  EXPECT_FLOAT_EQ(p[0].run->y_offset, 15 - (12 + (20 - 12 - 4) * 0.5f));
}

TEST(GridTest, WideCellsTakeTwoColumnsAndTheDrawLimitStopsTheWalk) {
  CountingShaper shaper;
  GridLayoutCache cache;
  std::vector<TerminalCell> row(3, TerminalCell{"x"});
  row.push_back(TerminalCell{"漢", std::nullopt, std::nullopt, false, false, false, false, true});
  row.push_back(TerminalCell{"y"});
  for (int i = 0; i < 100; ++i) row.push_back(TerminalCell{"z"});
  ASSERT_TRUE(cache.prepare(screen({row}, 200), kMetrics, {}, {}, 95, 10, shaper.shaper()));
  const auto& p = cache.paints();
  // 95 px of 10 px cells: columns up to ceil(9.5) + 1 = 11 are visited.
  ASSERT_EQ(p.size(), 10u);
  EXPECT_FLOAT_EQ(p[3].x, 30);
  EXPECT_FLOAT_EQ(p[3].width, 20);
  EXPECT_FLOAT_EQ(p[4].x, 50);
  EXPECT_EQ(shaper.calls, 4);  // x, 漢, y, z: one run per distinct text and style
}

TEST(GridTest, SameSnapshotReusesTheListAndANewOneEvictsUnusedRuns) {
  CountingShaper shaper;
  GridLayoutCache cache;
  auto first = screen({{TerminalCell{"a"}, TerminalCell{"b"}}});
  ASSERT_TRUE(cache.prepare(first, kMetrics, {}, {}, 800, 400, shaper.shaper()));
  EXPECT_FALSE(cache.prepare(first, kMetrics, {}, {}, 800, 400, shaper.shaper()));
  auto second = screen({{TerminalCell{"a"}, TerminalCell{"c"}}});
  ASSERT_TRUE(cache.prepare(second, kMetrics, {}, {}, 800, 400, shaper.shaper()));
  EXPECT_EQ(shaper.calls, 3);  // "a" was kept
  EXPECT_EQ(cache.shaped_runs(), 2u);
  EXPECT_TRUE(cache.prepare(second, kMetrics, {}, {true, 0}, 800, 400, shaper.shaper()));  // new colours
}

// A list built from the previous one (rows kept where their cells did not change) must be the
// list a fresh cache builds for the same snapshot.
TEST(GridTest, KeptRowsGiveTheListAFreshBuildGives) {
  const auto red = CellColor{std::uint8_t{1}};
  const TerminalCell a{"a"}, b{"b"}, reversed{"a", red, std::nullopt, false, false, false, true, false};
  using Rows = std::vector<std::vector<TerminalCell>>;
  struct Case {
    const char* name;
    Rows before, after;
    bool first_row_kept;
  };
  const std::vector<Case> cases = {
      {"one row typed into", {{a}, {a, b}, {b}}, {{a}, {a, b, a}, {b}}, true},
      {"a row cleared", {{a, b}, {b, a}}, {{a, b}, {}}, true},
      {"rows added below", {{a}}, {{a}, {b}, {reversed}}, true},
      {"rows gone", {{a}, {b}, {a, a}}, {{a}}, true},
      {"only the style changed", {{a, b}}, {{reversed, b}}, false},
      {"a row filled after an empty one", {{}, {a}}, {{b}, {a}}, false},
  };
  auto described = [](const GridLayoutCache& cache) {
    std::vector<std::string> out;
    for (const auto& p : cache.paints())
      out.push_back(fmt::format("{},{},{},{},{}", p.x, p.y, p.width, p.background,
                                p.run ? std::string(p.run->line.text.view()) : std::string("-")));
    return out;
  };
  for (const auto& c : cases) {
    CountingShaper shaper;
    GridLayoutCache kept, fresh;
    ASSERT_TRUE(kept.prepare(screen(c.before), kMetrics, {}, {}, 800, 400, shaper.shaper()));
    // What the first row was drawn with, without holding on to it.
    const ShapedRun* first_before = kept.paints().empty() ? nullptr : kept.paints()[0].run.get();
    ASSERT_TRUE(kept.prepare(screen(c.after), kMetrics, {}, {}, 800, 400, shaper.shaper()));
    ASSERT_TRUE(fresh.prepare(screen(c.after), kMetrics, {}, {}, 800, 400, shaper.shaper()));
    EXPECT_EQ(described(kept), described(fresh)) << c.name;
    EXPECT_EQ(kept.shaped_runs(), fresh.shaped_runs()) << c.name;
    // A kept first row is drawn with the very runs it had; a changed one with new ones.
    if (c.first_row_kept) { EXPECT_EQ(kept.paints()[0].run.get(), first_before) << c.name; }
  }
}

struct RecordingPainter final : GridPainter {
  std::vector<std::pair<glaze::Bounds<float>, glaze::Hsla>> fills;
  int runs = 0;
  void fill(glaze::Bounds<float> b, glaze::Hsla c) override { fills.emplace_back(b, c); }
  Status paint_run(const glaze::ShapedLine&, glaze::Point<float>, float) override {
    ++runs;
    return {};
  }
};

TEST(GridTest, SelectionTintWhereAskedAndTheCursorBarOnlyWhileFocused) {
  CountingShaper shaper;
  GridLayoutCache cache;
  auto s = screen({std::vector<TerminalCell>(10, TerminalCell{"q"})});
  s->cursor = {0, 3, true};
  ASSERT_TRUE(cache.prepare(s, kMetrics, {}, {}, 800, 400, shaper.shaper()));
  const glaze::Hsla tint = glaze::to_hsla(glaze::rgba(kSelectionTint));
  auto painted = [&](std::optional<GridSelection> selection, bool focused) {
    RecordingPainter painter;
    paint_grid(cache, {{100, 50}, s.get(), &kMetrics, selection, focused, std::nullopt}, painter);
    return painter;
  };
  auto tinted = painted(GridSelection{5, 2}, false);
  // Three tinted cells and, the screen not having the keys, no cursor.
  ASSERT_EQ(tinted.fills.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tinted.fills[i].second, tint);
    EXPECT_FLOAT_EQ(tinted.fills[i].first.origin.x, 100 + 10.0f * static_cast<float>(2 + i));
  }
  EXPECT_EQ(tinted.runs, 10);
  EXPECT_TRUE(painted(GridSelection{4, 4}, false).fills.empty());
  // Focused: a 2-pixel bar one line high at the cursor cell's left edge, whatever shape the
  // program asked for.
  const glaze::Hsla bar = glaze::to_hsla(glaze::rgb(kCursorColour));
  for (int shape : {0, 2, 4, 6}) {
    s->cursor = {0, 3, true, static_cast<std::uint8_t>(shape)};
    auto cursor = painted(std::nullopt, true);
    ASSERT_EQ(cursor.fills.size(), 1u) << shape;
    EXPECT_FLOAT_EQ(cursor.fills[0].first.origin.x, 130);
    EXPECT_FLOAT_EQ(cursor.fills[0].first.origin.y, 50);
    EXPECT_FLOAT_EQ(cursor.fills[0].first.size.width, 2.0f);
    EXPECT_FLOAT_EQ(cursor.fills[0].first.size.height, kMetrics.line_height);
    EXPECT_EQ(cursor.fills[0].second, bar);
    EXPECT_TRUE(painted(std::nullopt, false).fills.empty()) << shape;
  }
  // A hidden cursor, or one outside the screen, is not drawn.
  s->cursor = {0, 3, false};
  EXPECT_TRUE(painted(std::nullopt, true).fills.empty());
  s->cursor = {0, 80, true};
  EXPECT_TRUE(painted(std::nullopt, true).fills.empty());
}

}  // namespace grid_test
}  // namespace
}  // namespace halvo::terminal
