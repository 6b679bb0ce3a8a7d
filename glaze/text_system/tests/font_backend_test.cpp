// The Linux font back end against the machine's real fonts, with HarfBuzz's and FriBiDi's own
// command-line tools as the oracles for advances and visual order.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "glaze/text_system/font_match.h"
#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/utf8_chars.h"
#include "testing/run_program.h"

namespace glaze {
namespace {
namespace font_backend_test {

// Checks font lookup, face matching, shaping, glyph rasterising, metrics and locale detection
// through the public calls of the text system. A typical test builds a `Font` with `font()`, turns
// it into a `FontId` with `font_id`, passes that id in a `FontRun` to `layout_line`, and compares
// the glyphs with a reference. Two instances are shared between tests, one with system fonts only
// and one that also has the default faces directory. Tests that change the font database or need a
// fresh lookup cache build their own `LinuxTextSystem`. Tests that need the default faces skip
// themselves when those are not installed.
constexpr const char* kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The instance is built on the first call and lives until the process ends, so tests see lookups
// and fallback faces that earlier ones left behind. A test that adds or drops faces must not use
// it.
std::shared_ptr<LinuxTextSystem> system_fonts_only() {
  static auto shared = std::make_shared<LinuxTextSystem>(LinuxTextSystem::Options{true, {}, "en-US"});
  return shared;
}

// The lambda runs once, when the static is initialised, so the fonts directory is read for the
// first caller only.
std::shared_ptr<LinuxTextSystem> with_default_faces() {
  static auto shared = [] {
    LinuxTextSystem::Options options{true, {kDefaultFontsDirectory}, "en-US"};
    return std::make_shared<LinuxTextSystem>(options);
  }();
  return shared;
}

// One file stands for the whole set: the tests behind this check also open the bold italic and
// mono faces, and they fail rather than skip if just those are absent.
bool default_faces_installed() {
  return std::filesystem::exists(std::filesystem::path(kDefaultFontsDirectory) / "IBMPlexSans-Regular.woff");
}

// `from_static` is meant for text that lives as long as the program, so callers pass string
// literals. A family name put together at run time goes into its own `SharedString` afterwards, as
// the compressed faces test does.
Font font(const char* family, float weight = 400, FontStyle style = FontStyle::Normal) {
  Font f;
  f.family = SharedString::from_static(family);
  f.weight = weight;
  f.style = style;
  return f;
}

// Runs and their glyphs are stored left to right as drawn, while `index` is a byte offset into the
// text. In a right-to-left stretch the offsets therefore fall: four two-byte Hebrew letters from
// byte 4 give 10, 8, 6, 4.
std::vector<std::size_t> visual_indices(const LineLayout& layout) {
  std::vector<std::size_t> indices;
  for (const auto& run : layout.runs)
    for (const auto& glyph : run.glyphs) indices.push_back(glyph.index);
  return indices;
}

TEST(GlazeTextFontBackend, AdvancesOfHelloWorldMatchHbShape) {
  auto fonts = system_fonts_only();
  auto id = fonts->font_id(font("DejaVu Sans"));
  ASSERT_TRUE(id.has_value()) << id.error().message;
  // The oracle is given a file path and the text system a family name. This check ties the two
  // together, so that both shape with the same face.
  ASSERT_EQ(fonts->postscript_name(*id), "DejaVuSans");
  const std::string text = "Hello, world";
  auto run = halvo::testing::run_program(
      "/usr/bin/hb-shape", {.args = {"--no-glyph-names", "--no-clusters", "--output-format=json", kDejaVuSansFile, text}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // hb-shape prints {"g":..,"ax":..} per glyph, in font units at the default scale (units per em).
  std::vector<int> expected;
  // The key `"ax":` is five characters long, so the number starts at `pos + 5`, and `stoi` stops
  // at the first character after it. Searching again from `pos + 1` moves past the match just
  // read.
  for (std::size_t pos = run.out.find("\"ax\":"); pos != std::string::npos; pos = run.out.find("\"ax\":", pos + 1))
    expected.push_back(std::stoi(run.out.substr(pos + 5)));
  // The text is plain ASCII and forms no ligature, so there is one glyph per byte. That is what
  // lets the loop below use `i` both as glyph number and as expected byte index.
  ASSERT_EQ(expected.size(), text.size());

  float size = 16;
  LineLayout layout = fonts->layout_line(text, size, {FontRun{text.size(), *id}});
  ASSERT_EQ(layout.runs.size(), 1u);
  const auto& glyphs = layout.runs[0].glyphs;
  ASSERT_EQ(glyphs.size(), text.size());
  float upem = static_cast<float>(fonts->font_metrics(*id).units_per_em);
  float x = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_NEAR(glyphs[i].position.x, x, 1e-3) << "glyph " << i;
    EXPECT_EQ(glyphs[i].index, i);
    // The position is compared before the advance is added, because a glyph sits where the ones
    // before it end. With 2048 units per em, an advance of 1024 units at size 16 moves the pen 8
    // pixels. After the last glyph `x` is the line width.
    x += expected[i] * size / upem;
  }
  EXPECT_NEAR(layout.width, x, 1e-3);
}

TEST(GlazeTextFontBackend, MixedHebrewComesOutInFribidisVisualOrder) {
  auto fonts = system_fonts_only();
  auto id = *fonts->font_id(font("DejaVu Sans"));
  for (std::string text : {"abc שלום def", "שלום abc עולם", "one two שלוש ארבע five"}) {
    // Padding would put spaces around a right-to-left line and mirroring would swap brackets, so
    // both are turned off to leave the plain reordered characters. The program works line by line,
    // hence the newline added here and cut off again below.
    auto run = halvo::testing::run_program("/usr/bin/fribidi", {.args = {"--nopad", "--nomirror"}, .input = text + "\n"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string visual = run.out.substr(0, run.out.find('\n'));
    LineLayout layout = fonts->layout_line(text, 14, {FontRun{text.size(), id}});
    // Each glyph stands for the characters up to the next cluster start (ligatures cover two).
    std::vector<std::size_t> indices = visual_indices(layout);
    // The offsets in visual order are not ascending where Hebrew occurs, and the binary search
    // below needs sorted input. The unsorted copy still decides the order in which the pieces are
    // joined.
    std::vector<std::size_t> starts = indices;
    std::sort(starts.begin(), starts.end());
    std::string ours;
    for (std::size_t index : indices) {
      // `upper_bound` finds the first cluster start after this one, which gives the byte length of
      // the cluster. In "abc שלום def" the glyph at 10 is followed by a start at 12, so two bytes
      // are copied, one whole letter. The cluster with the highest offset runs to the end of the
      // text.
      auto next = std::upper_bound(starts.begin(), starts.end(), index);
      ours += text.substr(index, (next == starts.end() ? text.size() : *next) - index);
    }
    EXPECT_EQ(ours, visual) << text;
  }
}

TEST(GlazeTextFontBackend, LatinPlusEmojiGivesTwoRunsAndAColourTileAtTheRequestedSize) {
  auto fonts = system_fonts_only();
  auto id = *fonts->font_id(font("DejaVu Sans"));
  const std::string text = "Hi \xF0\x9F\xA6\x80";  // "Hi 🦀", which DejaVu Sans lacks
  LineLayout layout = fonts->layout_line(text, 20, {FontRun{text.size(), id}});
  ASSERT_EQ(layout.runs.size(), 2u);
  EXPECT_EQ(layout.runs[0].font_id, id);
  FontId emoji = layout.runs[1].font_id;
  EXPECT_NE(emoji, id);
  EXPECT_EQ(fonts->postscript_name(emoji), "NotoColorEmoji");
  ASSERT_EQ(layout.runs[1].glyphs.size(), 1u);
  const ShapedGlyph& glyph = layout.runs[1].glyphs[0];
  EXPECT_TRUE(glyph.is_emoji);
  // The index counts bytes: "Hi " takes up bytes 0 to 2, so the four-byte emoji starts at 3.
  EXPECT_EQ(glyph.index, 3u);

  // The fallback face keeps its identity on later use.
  LineLayout again = fonts->layout_line(text, 12, {FontRun{text.size(), id}});
  // The second layout uses another size, so an equal id shows that the fallback belongs to the
  // face and not to the size it was first needed at.
  ASSERT_EQ(again.runs.size(), 2u);
  EXPECT_EQ(again.runs[1].font_id, emoji);

  // Size 20 at scale 2 gives the 40 device pixels that the bounds below are measured against. The
  // glyph id is valid only together with the fallback face's id, not with the id that was
  // requested.
  RenderGlyphParams params{static_cast<std::uint32_t>(emoji.value), glyph.id, 20, {0, 0}, 2.0f, true};
  auto bounds = fonts->glyph_raster_bounds(params);
  ASSERT_TRUE(bounds.has_value()) << bounds.error().message;
  // The strike (109 pixels) is scaled to the 40-pixel device size.
  EXPECT_GE(bounds->size.width, 36);
  // The upper limit is what catches a tile left at the strike's own size, and the lower one a tile
  // drawn at 20 pixels without the scale factor.
  EXPECT_LE(bounds->size.width, 52);
  EXPECT_GE(bounds->size.height, 36);
  EXPECT_LE(bounds->size.height, 52);
  auto tile = fonts->rasterize_glyph(params, *bounds);
  ASSERT_TRUE(tile.has_value()) << tile.error().message;
  // Colour tiles hold four bytes per pixel with no padding between rows, so the loop below can
  // step through the bytes without regard to rows.
  ASSERT_EQ(tile->bytes.size(), static_cast<std::size_t>(bounds->size.width * bounds->size.height * 4));
  // The crab is red: in BGRA order the third byte of its opaque pixels outweighs the first.
  std::size_t red = 0, blue = 0, opaque = 0;
  for (std::size_t i = 0; i < tile->bytes.size(); i += 4) {
    // Alpha is the fourth byte. Transparent background and soft edges are left out so that the
    // sums describe the drawn body alone.
    if (tile->bytes[i + 3] < 250) continue;
    ++opaque;
    blue += tile->bytes[i];
    red += tile->bytes[i + 2];
  }
  // The first division by 4 turns bytes into pixels and the second takes a quarter of them. A 48
  // by 48 tile has 9216 bytes and 2304 pixels, so more than 576 must be opaque. This also rules
  // out a blank tile.
  EXPECT_GT(opaque, tile->bytes.size() / 4 / 4);
  EXPECT_GT(red, 2 * blue);
}

TEST(GlazeTextFontBackend, AliasesResolveToTheDefaultFaces) {
  if (!default_faces_installed()) GTEST_SKIP() << "the IBM Plex faces are not installed";
  auto fonts = with_default_faces();
  auto plex = fonts->font_id(font("IBM Plex Sans"));
  ASSERT_TRUE(plex.has_value()) << plex.error().message;
  EXPECT_EQ(fonts->postscript_name(*plex), "IBMPlexSans");
  // The comparison is between ids, not names: an alias has to yield the very id of the real
  // family, so text set under either name uses one font.
  EXPECT_EQ(*fonts->font_id(font(".SystemUIFont")), *plex);
  EXPECT_EQ(*fonts->font_id(font(".KivSans")), *plex);
  EXPECT_EQ(*fonts->font_id(font("Kiv Plex Sans")), *plex);
  auto mono = fonts->font_id(font(".KivMono"));
  ASSERT_TRUE(mono.has_value()) << mono.error().message;
  EXPECT_EQ(fonts->postscript_name(*mono), "IBMPlexMono");
  EXPECT_EQ(fonts->postscript_name(*fonts->font_id(font("IBM Plex Sans", 700))), "IBMPlexSans-Bold");
  EXPECT_EQ(fonts->postscript_name(*fonts->font_id(font("IBM Plex Sans", 400, FontStyle::Italic))), "IBMPlexSans-Italic");
  // Bold italic at a weight between faces: 650 looks upwards first.
  EXPECT_EQ(fonts->postscript_name(*fonts->font_id(font("IBM Plex Sans", 650, FontStyle::Italic))),
            "IBMPlexSans-BoldItalic");
}

// The compressed default faces are kept decompressed: what the text system shapes and draws with
// them is what FreeType makes of the compressed file itself, glyph for glyph, in every face.
TEST(GlazeTextFontBackend, CompressedFacesShapeAsTheirOwnFilesDo) {
  if (!default_faces_installed()) GTEST_SKIP() << "the IBM Plex faces are not installed";
  auto fonts = with_default_faces();
  // Beyond ASCII, the text has an accented letter, a dash and an "fi" pair, so character mapping
  // and a possible ligature are compared as well as plain advances.
  const std::string text = "Halvo m\u00e9ta, 0123 \u2014 fi";
  const float size = 16;
  for (const auto& [file, weight, style] : {std::tuple{"IBMPlexSans-Regular.woff", 400.0f, FontStyle::Normal},
                                            std::tuple{"IBMPlexSans-BoldItalic.woff", 700.0f, FontStyle::Italic},
                                            std::tuple{"IBMPlexMono-Regular.woff", 400.0f, FontStyle::Normal}}) {
    SCOPED_TRACE(file);
    const std::string family = std::string(file).starts_with("IBMPlexMono") ? "IBM Plex Mono" : "IBM Plex Sans";
    // The family is filled in on the next line because it is a local string, which `from_static`
    // is not meant for.
    Font requested = font("", weight, style);
    requested.family = SharedString(family);
    auto id = fonts->font_id(requested);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    LineLayout layout = fonts->layout_line(text, size, {FontRun{text.size(), *id}});

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    const std::string path = (std::filesystem::path(kDefaultFontsDirectory) / file).string();
    ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    // HarfBuzz takes its own reference to the FreeType face here. `FT_Done_Face` below gives up
    // only the test's reference.
    hb_face_t* hb_face = hb_ft_face_create_referenced(face);
    hb_font_t* hb = hb_font_create(hb_face);
    // The font holds a reference to the face, so the test can let go of its own at once. The face
    // goes away with the font.
    hb_face_destroy(hb_face);
    const unsigned upem = face->units_per_EM;
    // With the scale equal to the units per em, advances come back in font units, and the division
    // by `upem` below turns them into pixels at `size`.
    hb_font_set_scale(hb, static_cast<int>(upem), static_cast<int>(upem));
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
    // Shaping needs a direction, script and language on the buffer. They are derived from the
    // text, which is Latin and so runs left to right.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hb, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<std::pair<GlyphId, float>> expected;
    float x = 0;
    for (unsigned i = 0; i < count; ++i) {
      // After `hb_shape` the `codepoint` field holds a glyph id, no longer a character. The
      // expected x is the sum of the advances before the glyph, without its own offset.
      expected.emplace_back(infos[i].codepoint, x);
      x += positions[i].x_advance * size / static_cast<float>(upem);
    }
    // `infos` and `positions` point into the buffer, so everything needed has been copied to
    // `expected` before this. The HarfBuzz font goes before the FreeType face and library that it
    // draws on.
    hb_buffer_destroy(buffer);
    hb_font_destroy(hb);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::vector<std::pair<GlyphId, float>> shaped;
    for (const auto& run : layout.runs) {
      // Each run must use the requested face. A fallback for some character would bring in glyph
      // ids of another font, which cannot be compared with those from this file.
      EXPECT_EQ(run.font_id, *id);
      // Glyphs of all runs go into one list, which works because `position.x` counts from the
      // start of the line and not of the run.
      for (const auto& glyph : run.glyphs) shaped.emplace_back(glyph.id, glyph.position.x);
    }
    ASSERT_EQ(shaped.size(), expected.size());
    for (std::size_t i = 0; i < shaped.size(); ++i) {
      EXPECT_EQ(shaped[i].first, expected[i].first) << "glyph " << i;
      EXPECT_NEAR(shaped[i].second, expected[i].second, 1e-3) << "glyph " << i;
    }
  }
}

// Each glyph stands where the characters before it end: IBM Plex Sans positions the spacing
// backtick as an accent of the letter before it, which drew "a`b" as "à b" and made the command
// "Run `halvo-glaze models setup speech` once" read with stray gaps. A combining accent still sits
// on its letter.
TEST(GlazeTextFontBackend, ASpacingCharacterKeepsItsPlaceAndAnAccentSitsOnItsLetter) {
  if (!default_faces_installed()) GTEST_SKIP() << "the IBM Plex faces are not installed";
  auto fonts = with_default_faces();
  auto plex = *fonts->font_id(font("IBM Plex Sans"));
  struct Case {
    std::string text;
    std::size_t glyph;  // the glyph of the character in question
    bool on_its_own;    // drawn in its own place, not over the glyph before it
  };
  // The cases put the mark after a letter, before a space, at the very start of the line and as a
  // closing quote. The last case is the opposite one, where the mark has to overlap the letter.
  for (const Case& c : std::vector<Case>{{"a`b", 1, true},
                                         {"speech` once", 6, true},
                                         {"`x`", 0, true},
                                         {"'a'", 2, true},
                                         {"x\xCC\x83", 1, false}}) {  // x with a combining tilde: no composed form
    LineLayout layout = fonts->layout_line(c.text, 16, {FontRun{c.text.size(), plex}});
    ASSERT_EQ(layout.runs.size(), 1u) << c.text;
    const auto& glyphs = layout.runs[0].glyphs;
    // This also makes sure that the tilde came out as a glyph of its own. Had it merged with the
    // x, there would be no glyph 1 to look at.
    ASSERT_GT(glyphs.size(), c.glyph) << c.text;
    // Where the glyph's own room starts: the width of the text before it.
    const std::string before = c.text.substr(0, glyphs[c.glyph].index);
    const float start = fonts->layout_line(before, 16, {FontRun{before.size(), plex}}).width;
    const float drawn = glyphs[c.glyph].position.x;
    // `before` is shaped without the glyph, so kerning between the two can shift the start a
    // little. The one-pixel tolerance allows for that, yet a mark drawn back over its letter is
    // much further off.
    if (c.on_its_own) EXPECT_NEAR(drawn, start, 1.0f) << c.text;
    else EXPECT_LT(drawn, layout.width - 2) << c.text << ": the accent is not on its letter";  // it has no room of its own
  }
}

// A generic family is the installed face it names: each one or none, as that face is installed.
TEST(GlazeTextFontBackend, GenericFamiliesNameTheirFixedFaces) {
  LinuxTextSystem fonts(LinuxTextSystem::Options{true, {}, "en-US"});
  const std::pair<const char*, const char*> generics[] = {{"serif", "DejaVu Serif"},
                                                          {"sans-serif", "Open Sans"},
                                                          {"monospace", "Noto Sans Mono"},
                                                          {"cursive", "Comic Sans MS"},
                                                          {"fantasy", "Impact"}};
  bool any = false;
  for (const auto& [generic, family] : generics) {
    SCOPED_TRACE(generic);
    auto named = fonts.font_id(font(family));
    auto by_generic = fonts.font_id(font(generic));
    // Either both lookups succeed or both fail. A generic name whose face is absent must not
    // quietly resolve to some other font.
    ASSERT_EQ(by_generic.has_value(), named.has_value());
    if (!named) continue;
    EXPECT_EQ(*by_generic, *named);
    any = true;
  }
  // With none of the faces installed, the loop has only compared failures, so the test reports a
  // skip and not a pass.
  if (!any) GTEST_SKIP() << "none of the generic families' faces is installed";
}

TEST(GlazeTextFontBackend, MissingFamilyFailsAndStaysFailedForTheSameKey) {
  // System fonts are off and no directory is given, so the database starts empty and the first
  // lookup is bound to fail, even where DejaVu Sans is installed.
  LinuxTextSystem fonts(LinuxTextSystem::Options{false, {}, "en-US"});
  auto missing = fonts.font_id(font("DejaVu Sans"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, kNoMatchingFont);
  std::ifstream in(kDejaVuSansFile, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function named `bytes`.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(fonts.add_fonts({FontData::from_bytes(bytes)}).has_value());
  // The added face is listed by name at once, which shows that the failed lookup below comes from
  // the cached result and not from a face that did not load.
  EXPECT_EQ(fonts.all_font_names(), std::vector<std::string>{"DejaVu Sans"});
  // The empty candidate list stays cached for that key.
  EXPECT_FALSE(fonts.font_id(font("DejaVu Sans")).has_value());
  // Another feature list is another key, which sees the added face.
  Font with_features = font("DejaVu Sans");
  // The feature itself does not matter here. A non-empty tag list makes the lookup key differ from
  // the one that failed earlier.
  with_features.features.tags = std::make_shared<const std::vector<std::pair<std::string, std::uint32_t>>>(
      std::vector<std::pair<std::string, std::uint32_t>>{{"liga", 1}});
  EXPECT_TRUE(fonts.font_id(with_features).has_value());
}

TEST(GlazeTextFontBackend, FacesWithoutAnMGlyphLeaveTheDatabaseWhenAskedFor) {
  // Looking up the emoji family takes it out of this instance's database, so the shared instance
  // would pass the change on to other tests.
  LinuxTextSystem fonts(LinuxTextSystem::Options{true, {}, "en-US"});
  auto before = fonts.all_font_names();
  ASSERT_NE(std::find(before.begin(), before.end(), "Noto Color Emoji"), before.end());
  auto emoji = fonts.font_id(font("Noto Color Emoji"));
  ASSERT_FALSE(emoji.has_value());
  EXPECT_EQ(emoji.error().message, kNoMatchingFont);
  auto after = fonts.all_font_names();
  EXPECT_EQ(std::find(after.begin(), after.end(), "Noto Color Emoji"), after.end());
  // Exactly one name is gone, so the lookup removed no other family.
  EXPECT_EQ(after.size() + 1, before.size());
  // It still stands in for characters that other faces lack.
  FontId dejavu = *fonts.font_id(font("DejaVu Sans"));
  const std::string crab = "\xF0\x9F\xA6\x80";
  LineLayout layout = fonts.layout_line(crab, 16, {FontRun{crab.size(), dejavu}});
  ASSERT_EQ(layout.runs.size(), 1u);
  EXPECT_EQ(fonts.postscript_name(layout.runs[0].font_id), "NotoColorEmoji");
}

TEST(GlazeTextFontBackend, FeaturesOfTheRequestReachTheShaper) {
  auto fonts = system_fonts_only();
  Font plain = font("DejaVu Serif");
  Font no_ligatures = plain;
  no_ligatures.features.tags = std::make_shared<const std::vector<std::pair<std::string, std::uint32_t>>>(
      std::vector<std::pair<std::string, std::uint32_t>>{{"liga", 0}});
  FontId with = *fonts->font_id(plain);
  FontId without = *fonts->font_id(no_ligatures);
  // Features are part of a font's identity: the same face with other features gets an id of its
  // own. Layout is told only the id, so this is how the setting reaches the shaper.
  EXPECT_NE(with, without);
  // "fi" is two bytes, the length given to the run. With the default features the pair becomes a
  // single ligature glyph, and with `liga` at 0 it stays two.
  EXPECT_EQ(fonts->layout_line("fi", 20, {FontRun{2, with}}).runs[0].glyphs.size(), 1u);
  EXPECT_EQ(fonts->layout_line("fi", 20, {FontRun{2, without}}).runs[0].glyphs.size(), 2u);
}

TEST(GlazeTextFontBackend, FeatureTagsMustHaveFourCharacters) {
  auto fonts = system_fonts_only();
  // The tags have three, five and no characters. The family is installed, so the only reason for a
  // failure is the tag, and it shows up in `font_id`, before any text is laid out.
  for (const char* tag : {"lig", "ligaa", ""}) {
    Font f = font("DejaVu Sans");
    f.features.tags = std::make_shared<const std::vector<std::pair<std::string, std::uint32_t>>>(
        std::vector<std::pair<std::string, std::uint32_t>>{{tag, 1}});
    auto id = fonts->font_id(f);
    ASSERT_FALSE(id.has_value()) << tag;
    EXPECT_EQ(id.error().message, kIncorrectFeatureFlagFormat);
  }
}

TEST(GlazeTextFontBackend, SpaceHasEmptyBoundsAndIsNeverRasterised) {
  auto fonts = system_fonts_only();
  auto id = *fonts->font_id(font("DejaVu Sans"));
  auto space = fonts->glyph_for_char(id, ' ');
  ASSERT_TRUE(space.has_value());
  // `glyph_for_char` looks in the given face only. The crab is found by the fallback during
  // layout, but here it has no glyph.
  EXPECT_FALSE(fonts->glyph_for_char(id, 0x1F980).has_value());
  RenderGlyphParams params{static_cast<std::uint32_t>(id.value), *space, 16, {0, 0}, 1, false};
  auto bounds = fonts->glyph_raster_bounds(params);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->size.width, 0);
  // Empty bounds are a valid answer, but rasterising with them is an error. A caller has to test
  // the bounds first and leave such glyphs out.
  auto raster = fonts->rasterize_glyph(params, *bounds);
  ASSERT_FALSE(raster.has_value());
  EXPECT_EQ(raster.error().message, kGlyphBoundsEmpty);
}

TEST(GlazeTextFontBackend, SubpixelOffsetIsTheSameShareOfADevicePixelAtEveryScale) {
  auto fonts = system_fonts_only();
  auto id = *fonts->font_id(font("DejaVu Sans"));
  GlyphId l = *fonts->glyph_for_char(id, 'l');
  // 16 px at scale 2 and 32 px at scale 1 are the same device size; variant 2 must be the same
  // half-pixel shift in both.
  RenderGlyphParams at_two{static_cast<std::uint32_t>(id.value), l, 16, {2, 0}, 2.0f, false};
  RenderGlyphParams at_one{static_cast<std::uint32_t>(id.value), l, 32, {2, 0}, 1.0f, false};
  RenderGlyphParams unshifted{static_cast<std::uint32_t>(id.value), l, 32, {0, 0}, 1.0f, false};
  auto b2 = *fonts->glyph_raster_bounds(at_two);
  auto b1 = *fonts->glyph_raster_bounds(at_one);
  EXPECT_EQ(b2, b1);
  EXPECT_EQ(fonts->rasterize_glyph(at_two, b2)->bytes, fonts->rasterize_glyph(at_one, b1)->bytes);
  auto b0 = *fonts->glyph_raster_bounds(unshifted);
  // Without this check the equality above would also hold for a rasteriser that ignores the
  // sub-pixel variant altogether.
  EXPECT_NE(fonts->rasterize_glyph(unshifted, b0)->bytes, fonts->rasterize_glyph(at_one, b1)->bytes);
}

TEST(GlazeTextFontBackend, MetricsComeFromTheFontTables) {
  auto fonts = system_fonts_only();
  auto id = *fonts->font_id(font("DejaVu Sans"));
  FontMetrics m = fonts->font_metrics(id);
  EXPECT_EQ(m.units_per_em, 2048u);
  EXPECT_GT(m.ascent, 0);
  // Descent is given as a positive distance, not as a negative coordinate below the baseline.
  EXPECT_GT(m.descent, 0);
  EXPECT_EQ(m.bounding_box.size.height, m.ascent - m.descent);
  EXPECT_GT(m.x_height, 0);
  EXPECT_GT(m.cap_height, m.x_height);
}

TEST(GlazeTextFontBackend, FontNamesAreSortedWithoutDuplicates) {
  auto names = system_fonts_only()->all_font_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // `adjacent_find` sees only neighbouring equal names, so it proves there are no duplicates only
  // because the list was found to be sorted.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
}

TEST(GlazeTextFontMatch, PicksByWidthThenStyleThenWeight) {
  using enum FontStyle;
  // `picked` is a position in `faces`, so reordering the faces of a case means changing its answer
  // too. The properties are written as weight, style and width, whereas matching looks at width
  // first and weight last.
  struct Case {
    std::vector<FaceProperties> faces;
    FaceProperties wanted;
    std::size_t picked;
  };
  std::vector<Case> cases = {
      {{{400, Normal, 1}, {700, Normal, 1}}, {700, Normal, 1}, 1},
      {{{300, Normal, 1}, {600, Normal, 1}}, {450, Normal, 1}, 0},   // nothing up to 500: lighter first
      {{{300, Normal, 1}, {500, Normal, 1}}, {400, Normal, 1}, 1},   // 400 looks at 500 first
      {{{300, Normal, 1}, {900, Normal, 1}}, {650, Normal, 1}, 1},   // bold requests look heavier first
      {{{200, Normal, 1}, {600, Normal, 1}}, {300, Normal, 1}, 0},   // light requests look lighter first
      {{{400, Normal, 1}, {400, Oblique, 1}}, {400, Italic, 1}, 1},  // italic falls back to oblique
      {{{700, Italic, 1}, {400, Normal, 1}}, {400, Italic, 1}, 0},   // style before weight
      {{{400, Normal, 0.75f}, {400, Normal, 1.25f}}, {400, Normal, 1}, 0},  // narrower before wider
      {{{400, Normal, 1}, {700, Italic, 0.75f}}, {700, Italic, 1}, 0},      // width before style
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(match_face(cases[i].faces, cases[i].wanted), cases[i].picked) << "case " << i;
  // With no faces there is nothing to pick, and the result is empty, not index 0.
  EXPECT_FALSE(match_face({}, {}).has_value());
}

TEST(GlazeTextFontBackend, LocaleComesFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* lang;
    const char* expected;
  };
  // `LANGUAGE` wins over `LANG`, and the first entry of its colon-separated list counts. The
  // encoding suffix is dropped and the underscore becomes a hyphen, so "de_DE.UTF-8" gives
  // "de-DE". "C" and an empty environment both give "en-US".
  for (auto [language, lang, expected] : std::vector<Case>{
           {nullptr, "de_DE.UTF-8", "de-DE"}, {"fr_CA:fr", "de_DE.UTF-8", "fr-CA"}, {nullptr, "C", "en-US"},
           {nullptr, nullptr, "en-US"}}) {
    // All four variables are cleared before each case, so that neither the machine's own settings
    // nor the previous case can decide the result.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    if (language) setenv("LANGUAGE", language, 1);
    if (lang) setenv("LANG", lang, 1);
    EXPECT_EQ(locale_from_environment(), expected);
  }
  // Only the two variables that the cases set can still be present. The other two were removed in
  // the loop.
  for (const char* name : {"LANGUAGE", "LANG"}) unsetenv(name);
}

}  // namespace font_backend_test
}  // namespace
}  // namespace glaze
