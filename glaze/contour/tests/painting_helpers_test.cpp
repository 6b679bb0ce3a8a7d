/*
 * Checks three painting helpers against literal values: unpacking a packed colour, scaling a
 * gradient stop's alpha, and finding an x position in a shaped line. The last test runs
 * ShapedLine::paint against RecordingPainter, which stores the arguments it is given and returns
 * an error, so both directions of the call can be checked.
 */
#include <gtest/gtest.h>

#include "glaze/contour/colour.h"
#include "glaze/contour/shaped_line.h"

namespace glaze::painting {
namespace {

TEST(PaintingRgba, SplitsThePackedValueMostSignificantByteFirst) {
  EXPECT_EQ(rgba(0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(rgba(0xffffffffu), (Rgba{1, 1, 1, 1}));
  // 0x80 is 128 and sits in the lowest byte, so it comes out as alpha 128/255, while the top byte
  // 0xff becomes red 1.
  EXPECT_EQ(rgba(0xff000080u), (Rgba{1, 0, 0, 128.0f / 255.0f}));
  EXPECT_EQ(rgba(0x00ff4000u), (Rgba{0, 1, 64.0f / 255.0f, 0}));
}

TEST(PaintingColorStop, ScalesOnlyAlphaByTheClampedFactor) {
  LinearColorStop stop{{0.5f, 0.25f, 0.75f, 0.8f}, 0.3f};
  struct Case {
    float factor;
    // Factors are clamped to 0..1 first: 2.0 acts as 1 and keeps 0.8, -1.0 acts as 0, and 0.5
    // gives 0.8 * 0.5 = 0.4.
    float alpha;
  } cases[] = {{2.0f, 0.8f}, {-1.0f, 0.0f}, {0.5f, 0.4f}, {1.0f, 0.8f}};
  for (auto c : cases) {
    LinearColorStop result = LinearColorStop::opacity(stop, c.factor);
    EXPECT_FLOAT_EQ(result.color.a, c.alpha) << c.factor;
    EXPECT_EQ(result.color.h, 0.5f);
    EXPECT_EQ(result.color.s, 0.25f);
    EXPECT_EQ(result.color.l, 0.75f);
    EXPECT_EQ(result.percentage, 0.3f);
  }
}

TEST(PaintingShapedLineLayout, FindsTheFirstGlyphAtOrAfterTheIndex) {
  // "aé b": 'é' takes bytes 1-2; the second run starts at byte 4.
  ShapedLineLayout layout{{ShapedRun{{{{0, 0}, 0}, {{7, 0}, 1}, {{14, 0}, 3}}}, ShapedRun{{{{20, 0}, 4}}}}, 30};
  EXPECT_EQ(ShapedLineLayout::x_at_index(layout, 0), 0);
  EXPECT_EQ(ShapedLineLayout::x_at_index(layout, 2), 14);  // inside 'é': the next glyph
  EXPECT_EQ(ShapedLineLayout::x_at_index(layout, 4), 20);
  // No glyph has an index of 5 or more, so the layout's width, 30, is the answer; a line without
  // runs gives its width in the same way.
  EXPECT_EQ(ShapedLineLayout::x_at_index(layout, 5), 30);
  EXPECT_EQ(ShapedLineLayout::x_at_index(ShapedLineLayout{{}, 12}, 0), 12);
}

struct RecordingPainter : LinePainter {
  int calls = 0;
  // The starting values differ from what the test expects, so a field that paint_line never set
  // would fail its check.
  std::uint8_t alignment = 9;
  std::optional<float> width = 1;
  std::size_t decorations = 0, wraps = 9;
  Point origin;
  halvo::Status paint_line(const ShapedLineLayout&, Point at, float, std::uint8_t align, std::optional<float> w,
                           const std::vector<DecorationRun>& d, const std::vector<WrapBoundary>& b) override {
    ++calls;
    alignment = align, width = w, decorations = d.size(), wraps = b.size(), origin = at;
    return halvo::fail("no font");
  }
};

TEST(PaintingShapedLine, PaintsWithDefaultsAndReturnsTheWindowsResult) {
  ShapedLine line{std::make_shared<ShapedLineLayout>(), "hi", {DecorationRun{2}}};
  RecordingPainter painter;
  auto result = ShapedLine::paint(line, {3, 4}, 18, painter);
  EXPECT_EQ(result.error().message, "no font");
  EXPECT_EQ(painter.calls, 1);
  EXPECT_EQ(painter.alignment, 0);
  EXPECT_FALSE(painter.width.has_value());
  EXPECT_EQ(painter.decorations, 1u);
  EXPECT_EQ(painter.wraps, 0u);
  EXPECT_EQ(painter.origin, (Point{3, 4}));
}

}  // namespace
}  // namespace glaze::painting
