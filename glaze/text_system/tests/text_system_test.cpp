// The text system over the real back end: font resolution with the fallback stack, run
// splitting, truncation, and line painting into a recording target.

#include <gtest/gtest.h>

#include <cmath>

#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/text_system.h"
#include "glaze/text_system/utf8_chars.h"
#include "glaze/text_system/window_text_system.h"

namespace glaze {
namespace {
namespace text_system_test {

// Built on first use and kept for the whole process, so whatever it caches carries over from test
// to test. The test that counts calls to the platform makes systems of its own instead.
std::shared_ptr<TextSystem> shared_text_system() {
  static auto shared =
      TextSystem::create(std::make_shared<LinuxTextSystem>(LinuxTextSystem::Options{true, {}, "en-US"}));
  return shared;
}

Font font(const char* family) {
  Font f;
  f.family = SharedString::from_static(family);
  return f;
}

// len counts bytes, not characters. The three empty fields are background, underline and
// strikethrough, so a run is undecorated until a test sets one of them.
TextRun run(std::size_t len, const char* family = "DejaVu Sans", Hsla color = black()) {
  return TextRun{len, font(family), color, std::nullopt, std::nullopt, std::nullopt};
}

// The two lookups treat an unknown family differently: font_id reports an error, and must report
// the same one when asked again, while resolve_font always hands back an id by way of the fallback
// stack.
TEST(GlazeTextSystem, UnknownFamilyResolvesThroughTheFallbackStackAndIsCachedAsAnError) {
  auto ts = shared_text_system();
  auto missing = ts->font_id(font("No Such Family"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, kNoMatchingFont);
  EXPECT_EQ(ts->font_id(font("No Such Family")).error().message, kNoMatchingFont);
  FontId resolved = ts->resolve_font(font("No Such Family"));
  // The cast holds only because shared_text_system builds its system over a LinuxTextSystem.
  auto* backend = static_cast<LinuxTextSystem*>(ts->platform().get());
  // Without the default faces installed the stack ends up on DejaVu Sans.
  std::string name = backend->postscript_name(resolved);
  EXPECT_TRUE(name == "IBMPlexMono" || name == "DejaVuSans") << name;
  ASSERT_EQ(ts->fallback_stack().size(), 10u);
  EXPECT_EQ(ts->fallback_stack()[0].family.view(), ".KivMono");
  EXPECT_EQ(ts->fallback_stack()[8].family.view(), "DejaVu Sans");
}

// Answers raster bounds only (a width of its own plus the glyph id) and counts the asks.
struct BoundsOnlyPlatform final : PlatformTextSystem {
  explicit BoundsOnlyPlatform(int width) : width(width) {}
  int width;
  int asked = 0;
  halvo::Status add_fonts(std::vector<FontData>) override { return {}; }
  std::vector<std::string> all_font_names() const override { return {}; }
  halvo::Result<FontId> font_id(const Font&) override { return halvo::fail("no fonts"); }
  FontMetrics font_metrics(FontId) const override { return {}; }
  halvo::Result<Bounds<float>> typographic_bounds(FontId, GlyphId) const override { return halvo::fail("no fonts"); }
  halvo::Result<Size<float>> advance(FontId, GlyphId) const override { return halvo::fail("no fonts"); }
  std::optional<GlyphId> glyph_for_char(FontId, char32_t) const override { return std::nullopt; }
  halvo::Result<Bounds<int>> glyph_raster_bounds(const RenderGlyphParams& params) override {
    ++asked;
    // The width names both the platform and the glyph: a platform of width 10 answers 17 for glyph
    // 7. Bounds cached for another system would therefore show up as a wrong number.
    return Bounds<int>{{0, -8}, {width + static_cast<int>(params.glyph_id), 10}};
  }
  halvo::Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams&, const Bounds<int>&) override {
    return halvo::fail("no fonts");
  }
  LineLayout layout_line(std::string_view, float, const std::vector<FontRun>&) override { return {}; }
};

TEST(GlazeTextSystem, RasterBoundsAreEachSystemsOwnAndAskedOfThePlatformOnce) {
  const RenderGlyphParams params{1, 7, 14, {2, 0}, 1, false};
  // Systems made and dropped in turn (an address may come back) and two alive at once, asked
  // alternately for the same glyph: each answers with its own platform's bounds.
  for (int width : {10, 20, 30}) {
    auto platform = std::make_shared<BoundsOnlyPlatform>(width);
    auto system = TextSystem::create(platform);
    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(system->raster_bounds(params)->size.width, width + 7) << width;
    // Three asks reach the platform once; the other two are answered by the system.
    EXPECT_EQ(platform->asked, 1) << width;
  }
  auto first = std::make_shared<BoundsOnlyPlatform>(40);
  auto second = std::make_shared<BoundsOnlyPlatform>(50);
  auto a = TextSystem::create(first), b = TextSystem::create(second);
  for (int ask = 0; ask < 3; ++ask) {
    EXPECT_EQ(a->raster_bounds(params)->size.width, 47);
    EXPECT_EQ(b->raster_bounds(params)->size.width, 57);
  }
  RenderGlyphParams other_variant = params;
  // Only the horizontal variant changes, from 2 to 3. The fake platform ignores it and gives 47
  // again, so it takes the call count to show that the variant is part of the key.
  other_variant.subpixel_variant.x = 3;
  EXPECT_EQ(a->raster_bounds(other_variant)->size.width, 47);
  EXPECT_EQ(first->asked, 2);  // a new variant is a new glyph
  EXPECT_EQ(second->asked, 1);
}

// A shaped line carries two separate splits of the same text: font runs in its layout, and
// decoration runs for how it is painted. Each case here changes one of them and expects the other
// to stay whole.
TEST(GlazeTextSystem, ShapeLineSplitsFontRunsByFontAndDecorationRunsByBackground) {
  WindowTextSystem window(shared_text_system());
  TextRun plain = run(3);
  TextRun highlighted = run(3);
  highlighted.background_color = Hsla{0.5f, 1, 0.5f, 1};
  ShapedLine line = window.shape_line(SharedString("abcdef"), 14, {plain, highlighted});
  ASSERT_EQ(line.layout->runs.size(), 1u);  // one font run: a background alone does not split it
  EXPECT_EQ(line.decoration_runs.size(), 2u);

  // The fonts differ but the colour and decorations are equal, so one decoration run spans both
  // font runs.
  ShapedLine two_fonts = window.shape_line(SharedString("abcdef"), 14, {run(3), run(3, "DejaVu Serif")});
  EXPECT_EQ(two_fonts.layout->runs.size(), 2u);
  EXPECT_EQ(two_fonts.decoration_runs.size(), 1u);

  ShapedLine empty = window.shape_line(SharedString(""), 14, {});
  EXPECT_TRUE(empty.layout->runs.empty());
  EXPECT_TRUE(empty.decoration_runs.empty());
}

TEST(GlazeTextSystem, ShapeTextSplitsAtNewlinesAndCarriesRunsAcross) {
  WindowTextSystem window(shared_text_system());
  SharedString text("a\n\nb");
  // Run lengths include the newlines: 2 + 0 + 2 covers all four bytes. The first run takes "a" and
  // its newline, the empty run takes nothing, and the last takes the second newline and "b", which
  // is why the third line must be red.
  auto lines = window.shape_text(text, 14, {run(2), run(0), run(2, "DejaVu Sans", Hsla{0, 1, 0.5f, 1})}, std::nullopt,
                                 std::nullopt);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].text.view(), "a");
  EXPECT_EQ((*lines)[1].len(), 0u);
  EXPECT_EQ((*lines)[2].text.view(), "b");
  EXPECT_EQ((*lines)[2].decoration_runs.size(), 1u);
  EXPECT_EQ((*lines)[2].decoration_runs[0].color, (Hsla{0, 1, 0.5f, 1}));

  SharedString single("one line");
  auto one = window.shape_text(single, 14, {run(single.size())}, std::nullopt, std::nullopt);
  ASSERT_EQ(one->size(), 1u);
  // Comparing data pointers rather than contents shows that text without a newline is passed on,
  // not copied.
  EXPECT_EQ((*one)[0].text.data(), single.data());  // the same shared string
}

TEST(GlazeTextSystem, LineClampLimitsWrapsAcrossLines) {
  WindowTextSystem window(shared_text_system());
  std::string paragraph = "word word word word word word word word word word word word";
  SharedString text(paragraph + "\n" + paragraph);
  // Just wide enough for two words, so the twelve words of a paragraph need at least six visual
  // lines, or five boundaries.
  float wrap = window.shape_line(SharedString("word word "), 14, {run(10)}).width() + 1;
  auto unclamped = window.shape_text(text, 14, {run(text.size())}, wrap, std::nullopt);
  ASSERT_GE((*unclamped)[0].layout->wrap_boundaries.size(), 5u);
  // The added space lengthens the text by one byte, and the run has to grow with it to cover the
  // text.
  auto clamped = window.shape_text(SharedString(paragraph + "\n" + paragraph + " "), 14, {run(text.size() + 1)}, wrap, 2);
  // The clamp of 2 is one budget for the whole text, not for each line. The first line spends it
  // with its single wrap; the second is still returned, but unwrapped.
  EXPECT_EQ((*clamped)[0].layout->wrap_boundaries.size(), 1u);
  EXPECT_EQ((*clamped)[1].layout->wrap_boundaries.size(), 0u);
}

// The kept text and the suffix together must stay strictly below the width. At 10 columns "a
// longer" and the suffix take 9, and one more character would reach 10. A text that fits by itself
// comes back unchanged, without a suffix.
TEST(GlazeTextSystem, TruncationTable) {
  auto ts = shared_text_system();
  FontId id = *ts->font_id(font("DejaVu Sans Mono"));
  auto wrapper = ts->line_wrapper(id, 10);
  float w = wrapper->width_for_char('x');
  struct Case {
    std::string text;
    float width_in_chars;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"short", 10, "short"},
      {"exactly10!", 10.2f, "exactly10!"},
      {"a longer line of text", 10, "a longer…"},
      {"ab", 0.5f, "…"},
      {"ééééééééééé", 6, "éééé…"},  // cut on a character boundary
  };
  for (const auto& c : cases) {
    // truncate_line rewrites the runs in place, so each case needs fresh ones.
    std::vector<TextRun> runs{run(c.text.size())};
    SharedString result = wrapper->truncate_line(SharedString(c.text), c.width_in_chars * w, "…", runs);
    EXPECT_EQ(result.view(), c.expected) << c.text;
    // The runs must still cover the result byte for byte. "…" is three bytes in UTF-8, so "a
    // longer…" needs a total of 8 + 3 = 11.
    std::size_t total = 0;
    for (const auto& r : runs) total += r.len;
    EXPECT_EQ(total, result.size()) << c.text;
    // A lone suffix is left out because it may be wider than the limit, as in the case of half a
    // column.
    if (result.view() != c.text && result.size() > std::string_view("…").size()) {
      float prefix = 0;
      // Widths are summed by character, not by byte: "é" is two bytes but a single column.
      text::for_each_char(result.view(), [&](const text::Utf8Char& ch) { prefix += wrapper->width_for_char(ch.value); });
      EXPECT_LT(prefix, c.width_in_chars * w) << c.text;
    }
  }
}

TEST(GlazeTextSystem, TruncationGivesTheSuffixTheStyleOfTheRunItCutsIn) {
  auto ts = shared_text_system();
  auto wrapper = ts->line_wrapper(*ts->font_id(font("DejaVu Sans Mono")), 10);
  float w = wrapper->width_for_char('x');
  Hsla red{0, 1, 0.5f, 1};
  std::vector<TextRun> runs{run(3), run(10, "DejaVu Sans", red), run(5)};
  // "ab..." takes 5 of the 6 columns. The cut falls in the first run, which becomes 2 bytes of
  // text plus 3 of suffix, and the runs after it are dropped.
  SharedString result = wrapper->truncate_line(SharedString("abcdefghijklmnopq"), 6 * w, "...", runs);
  ASSERT_EQ(result.view(), "ab...");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].len, 5u);
  // The previous call changed the runs, so they are set up again.
  runs = {run(3), run(10, "DejaVu Sans", red), run(5)};
  result = wrapper->truncate_line(SharedString("abcdefghijklmnopq"), 9 * w, "...", runs);
  ASSERT_EQ(result.view(), "abcde...");
  ASSERT_EQ(runs.size(), 2u);
  // At 9 columns the cut falls in the red run: the first run keeps its 3 bytes, and the second
  // holds "de" and the suffix, 2 + 3 = 5, in red.
  EXPECT_EQ(runs[1].len, 5u);
  EXPECT_EQ(runs[1].color, red);
}

// A paint target that draws nothing and keeps the positions it is given, in call order. Its scale
// factor of 1 leaves the recorded coordinates unscaled, and glyphs and emoji share one list, so a
// count covers both.
struct Recorder final : TextPaintTarget {
  std::shared_ptr<TextSystem> system = shared_text_system();
  // Origin and size, reaching from -1000 to 3000 both ways, so nothing the tests paint is culled
  // unless they narrow it.
  Bounds<float> mask{{-1000, -1000}, {4000, 4000}};
  std::vector<std::pair<Point<float>, GlyphId>> glyphs;
  std::vector<std::pair<Point<float>, float>> underlines;
  int layers = 0;
  TextSystem& text_system() override { return *system; }
  float scale_factor() const override { return 1; }
  Bounds<float> content_mask() const override { return mask; }
  void paint_layer(const Bounds<float>&, const std::function<void()>& paint) override {
    ++layers;
    // The callback has to run here, or whatever is painted inside a layer would go unrecorded.
    paint();
    --layers;
  }
  halvo::Status paint_glyph(Point<float> origin, FontId, GlyphId glyph, float, Hsla) override {
    glyphs.emplace_back(origin, glyph);
    return {};
  }
  halvo::Status paint_emoji(Point<float> origin, FontId, GlyphId glyph, float) override {
    glyphs.emplace_back(origin, glyph);
    return {};
  }
  void paint_underline(Point<float> origin, float width, const UnderlineStyle&) override {
    underlines.emplace_back(origin, width);
  }
  void paint_strikethrough(Point<float>, float, const StrikethroughStyle&) override {}
  void paint_quad(const Bounds<float>& bounds, Hsla color) override { quads.emplace_back(bounds, color); }
  std::vector<std::pair<Bounds<float>, Hsla>> quads;
};

TEST(GlazeTextSystem, PaintPlacesWrappedLinesOneLineHeightApartWithUnderlinesPerLine) {
  WindowTextSystem window(shared_text_system());
  TextRun underlined = run(11);
  underlined.underline = UnderlineStyle{1, std::nullopt, false};
  // One more than the width of "hello ", so "world" has to move to the second line.
  float wrap = window.shape_line(SharedString("hello "), 16, {run(6)}).width() + 1;
  auto lines = window.shape_text(SharedString("hello world"), 16, {underlined}, wrap, std::nullopt);
  ASSERT_EQ((*lines)[0].layout->wrap_boundaries.size(), 1u);
  Recorder recorder;
  ASSERT_TRUE((*lines)[0].paint({10, 100}, 20, TextAlign::Left, std::nullopt, recorder).has_value());
  EXPECT_EQ(recorder.layers, 0);
  ASSERT_EQ(recorder.glyphs.size(), 10u);  // the space has no ink
  EXPECT_FLOAT_EQ(recorder.glyphs[0].first.x, 10);
  // Index 5 is "w", as the five letters of "hello" come first and the space is not painted.
  EXPECT_FLOAT_EQ(recorder.glyphs[5].first.x, 10);  // "w" starts the second line at the origin
  EXPECT_FLOAT_EQ(recorder.glyphs[5].first.y - recorder.glyphs[0].first.y, 20);
  // The single underlined run spans the wrap and has to be painted as one piece per visual line,
  // the second starting again at the left edge.
  ASSERT_EQ(recorder.underlines.size(), 2u);
  EXPECT_FLOAT_EQ(recorder.underlines[1].first.y - recorder.underlines[0].first.y, 20);
  EXPECT_FLOAT_EQ(recorder.underlines[1].first.x, 10);
}

TEST(GlazeTextSystem, GlyphsAreCulledByTheirInkNotTheLineTop) {
  WindowTextSystem window(shared_text_system());
  ShapedLine line = window.shape_line(SharedString("gy"), 40, {run(2)});
  Recorder recorder;
  // The mask starts just below the baseline, where the descenders of "g" and "y" still show.
  float baseline = (40 - line.layout->ascent - line.layout->descent) / 2 + line.layout->ascent;
  // The top of the line, at 0, lies above this mask. A cull by line top would drop both glyphs,
  // while their ink still reaches into it.
  recorder.mask = {{0, baseline + 2}, {400, 400}};
  ASSERT_TRUE(line.paint({0, 0}, 40, recorder).has_value());
  EXPECT_EQ(recorder.glyphs.size(), 2u);
  recorder.glyphs.clear();
  recorder.mask = {{0, 60}, {400, 400}};  // wholly below the ink
  ASSERT_TRUE(line.paint({0, 0}, 40, recorder).has_value());
  EXPECT_TRUE(recorder.glyphs.empty());
}

}  // namespace text_system_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace text_system_test {

// One background over a wrapped line must become one quad per visual line, each covering just the
// marked columns there.
TEST(GlazeTextSystem, BackgroundsPaintOneQuadPerStretchAndContinueAcrossWraps) {
  WindowTextSystem window(shared_text_system());
  Hsla red{0, 1, 0.5f, 1};
  TextRun plain = run(2, "DejaVu Sans Mono");
  TextRun marked = run(9, "DejaVu Sans Mono");
  marked.background_color = red;
  // One column's width. The wrap width below adds 0.01 to five of them, so that rounding cannot
  // push a full line over the limit.
  float a = window.shape_line(SharedString("x"), 10, {run(1, "DejaVu Sans Mono")}).width();
  // "ab" plain, then "cd efgh i" marked, wrapped at 5 columns into "abcd ", "efgh " and "i".
  auto lines = window.shape_text(SharedString("abcd efgh i"), 10, {plain, marked}, 5 * a + 0.01f, std::nullopt);
  ASSERT_EQ((*lines)[0].layout->wrap_boundaries.size(), 2u);
  Recorder recorder;
  (*lines)[0].paint_background({0, 0}, 20, TextAlign::Left, std::nullopt, recorder);
  ASSERT_EQ(recorder.quads.size(), 3u);
  // "ab" fills columns 0 and 1, so the first quad starts at column 2 and runs for three columns up
  // to the wrap at 5.
  EXPECT_NEAR(recorder.quads[0].first.origin.x, 2 * a, 1e-3);
  EXPECT_NEAR(recorder.quads[0].first.size.width, 3 * a, 1e-3);  // "cd " up to the wrap
  // After a wrap the quad starts at the left edge, not at the column where the marked run began.
  EXPECT_EQ(recorder.quads[1].first.origin, (Point<float>{0, 20}));
  EXPECT_NEAR(recorder.quads[1].first.size.width, 5 * a, 1e-3);  // "efgh "
  EXPECT_EQ(recorder.quads[2].first.origin, (Point<float>{0, 40}));
  // The last quad stops where the text ends instead of filling the wrap width.
  EXPECT_NEAR(recorder.quads[2].first.size.width, a, 1e-3);  // "i" to the end
  EXPECT_EQ(recorder.quads[2].second, red);
}

}  // namespace text_system_test
}  // namespace
}  // namespace glaze
