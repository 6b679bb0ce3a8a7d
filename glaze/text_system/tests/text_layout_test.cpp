// The text elements' layout object over real shaping in DejaVu Sans Mono (every character the
// same width).

#include <gtest/gtest.h>

#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/text_layout.h"

namespace glaze {
namespace {
namespace text_layout_test {

// system has to stay declared before window, which is built from it: members are initialised in
// declaration order.
struct Fixture {
  std::shared_ptr<TextSystem> system =
      TextSystem::create(std::make_shared<LinuxTextSystem>(LinuxTextSystem::Options{true, {}, "en-US"}));
  WindowTextSystem window{system};
  TextStyle style;
  float advance = 0;
  Fixture() {
    style.font_family = SharedString::from_static("DejaVu Sans Mono");
    style.font_size = AbsoluteLength::px(10);
    style.line_height = DefiniteLength::px(20);
    // Width of one character at size 10. The expected widths and positions below are multiples of
    // it.
    advance = window.shape_line(SharedString("x"), 10, {TextRun{1, style.font(), black()}}).width();
  }
  // The input takes a copy of the style, so a test must change f.style before it calls this.
  TextMeasureInput input(std::string text) { return text_measure_input(SharedString(std::move(text)), std::nullopt, style, 16); }
};

TEST(GlazeTextLayout, NowrapGivesOneVisualLinePerLine) {
  Fixture f;
  f.style.white_space = WhiteSpace::Nowrap;
  TextLayout layout;
  // The available 30 has no effect here: Nowrap gives no wrap width, and without an overflow
  // setting there is no truncation width. The longer line has 25 characters.
  Size<float> size = layout.measure(f.input("a long first line of text\nsecond"), f.window, std::nullopt, 30.0f);
  EXPECT_EQ(size.height, 40);
  EXPECT_EQ(size.width, std::ceil(25 * f.advance));
}

TEST(GlazeTextLayout, TruncationWithALineClampFitsTheClampedLines) {
  Fixture f;
  f.style.text_overflow = TextOverflow{SharedString::from_static("…")};
  f.style.line_clamp = 2;
  float available = 10 * f.advance;
  TextLayout layout;
  Size<float> size = layout.measure(f.input(std::string(60, 'a')), f.window, std::nullopt, available);
  const auto& data = layout.data();
  ASSERT_EQ(data.lines.size(), 1u);
  // The text is cut to the room of both clamped lines, 20 characters, and then wrapped at 10,
  // which gives one boundary and two visual lines of 20.
  EXPECT_EQ(data.truncation_width, 2 * available);
  EXPECT_LT(data.lines[0].len(), 60u);
  EXPECT_EQ(data.lines[0].layout->wrap_boundaries.size(), 1u);
  EXPECT_EQ(size.height, 40);
}

TEST(GlazeTextLayout, StoredSizeIsReusedOnlyForTheSameWidths) {
  Fixture f;
  TextLayout layout;
  auto input = f.input("hello wide world");
  float narrow = 6 * f.advance;
  Size<float> wrapped = layout.measure(input, f.window, std::nullopt, narrow);
  EXPECT_EQ(layout.measure(input, f.window, std::nullopt, narrow), wrapped);
  // The second call asked for the same widths and was answered from the stored size.
  EXPECT_EQ(layout.shaping_count(), 1u);
  // A max-content query has no wrap width: it must not get the narrow size.
  Size<float> unwrapped = layout.measure(input, f.window, std::nullopt, std::nullopt);
  EXPECT_EQ(layout.shaping_count(), 2u);
  EXPECT_EQ(unwrapped.height, 20);
  EXPECT_GT(unwrapped.width, wrapped.width);

  // Without wrapping the truncation width still matters.
  f.style.white_space = WhiteSpace::Nowrap;
  f.style.text_overflow = TextOverflow{SharedString::from_static("...")};
  TextLayout truncated;
  // Neither query below has a wrap width, so only the truncation widths of 10 and 20 characters
  // keep the second from getting the first one's size.
  auto long_input = f.input(std::string(40, 'b'));
  Size<float> short_size = truncated.measure(long_input, f.window, std::nullopt, 10 * f.advance);
  Size<float> long_size = truncated.measure(long_input, f.window, std::nullopt, 20 * f.advance);
  EXPECT_LT(short_size.width, long_size.width);
}

TEST(GlazeTextLayout, PositionsMapToIndicesInsideAndOutsideTheText) {
  Fixture f;
  TextLayout layout;
  std::string text = "abc\ndefgh";
  layout.measure(f.input(text), f.window, std::nullopt, std::nullopt);
  layout.prepaint({{10, 100}, {200, 40}}, text);
  float a = f.advance;
  EXPECT_EQ(layout.index_for_position({50, 90}), (TextIndex{0, true}));
  EXPECT_EQ(layout.index_for_position({10 + a * 1.5f, 105}), (TextIndex{1, false}));
  // The second line starts at byte 4, after "abc" and its newline, and column 2 within it gives 4
  // + 2 = 6.
  EXPECT_EQ(layout.index_for_position({10 + a * 2.5f, 125}), (TextIndex{6, false}));
  EXPECT_EQ(layout.index_for_position({150, 105}), (TextIndex{3, true}));  // right of "abc"
  // Below the last line the answer is the end of the text, marked as outside.
  EXPECT_EQ(layout.index_for_position({50, 300}), (TextIndex{text.size(), true}));
}

// The copy is made before anything is measured, yet it sees the result, and bounds set through it
// show up in the original: both hold the same cell.
TEST(GlazeTextLayout, ClonesShareTheMeasuredLayout) {
  Fixture f;
  TextLayout layout;
  TextLayout clone = layout;
  layout.measure(f.input("shared"), f.window, std::nullopt, std::nullopt);
  EXPECT_TRUE(clone.measured());
  clone.prepaint({{0, 0}, {100, 20}}, "shared");
  EXPECT_TRUE(layout.data().bounds.has_value());
}

TEST(GlazeTextLayoutDeathTest, PhasesOutOfOrderStopTheProcess) {
  EXPECT_DEATH(TextLayout().prepaint({}, "early"), "measurement has not been performed on early");
  Fixture f;
  TextLayout layout;
  layout.measure(f.input("x"), f.window, std::nullopt, std::nullopt);
  // EXPECT_DEATH runs its statement in a child process, so the test itself goes on. This layout is
  // measured but has no bounds yet.
  EXPECT_DEATH(layout.index_for_position({}), "prepaint has not been performed");
  TextStyle style;
  // "é" takes bytes 1 and 2, so a run of 2 bytes would end inside it.
  EXPECT_DEATH(text_measure_input(SharedString("héllo"), std::vector<TextRun>{TextRun{2, style.font()}}, style, 16),
               "invalid text run");
}

}  // namespace text_layout_test
}  // namespace
}  // namespace glaze
