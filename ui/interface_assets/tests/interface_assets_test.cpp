/*
 * Exercises the icon source through its public load and list: the SVGs must draw, unknown paths
 * must give nothing, variants must change the colours, listings must keep their order and the
 * stored PNGs must have the expected headers. The first test also loads the paths built by the
 * chrome and Settings helpers, so a glyph renamed on one side only fails here. That test runs
 * rsvg-convert from /usr/bin.
 */
#include "ui/interface_assets/interface_assets.h"

#include <fstream>

#include <gtest/gtest.h>

#include "glaze/image/image_decoding.h"
#include "ui/workspace_view/chrome.h"
#include "ui/workspace_view/settings_nav.h"
#include "ui/theme/theme.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::interface_assets {
namespace {

// A path that was not found becomes empty text. A search in it then returns npos, so the EXPECT_NE
// checks report a failure instead of dereferencing an empty optional.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(InterfaceAssets, EveryGeneratedSvgParses) {
  // The listing holds the settings and mode glyphs only, so the bar controls and the wordmarks
  // have to be added by hand.
  std::vector<std::string> paths = list("");
  for (std::string fixed : {"bar-control/expand/dark.svg", "bar-control/expand/light.svg",
                            "bar-control/microphone/dark.svg", "bar-control/microphone/light.svg", "wordmark/dark.svg",
                            "wordmark/light.svg"})
    paths.push_back(fixed);
  // The paths the chrome asks for.
  for (WorkspaceMode mode : WorkspaceMode::all())
    for (bool dark : {true, false}) paths.push_back(workspace_view::mode_glyph_path(mode, dark));
  for (std::string_view control : {"expand", "microphone"})
    for (bool dark : {true, false}) paths.push_back(workspace_view::bar_control_path(control, theme::text(dark)));
  // The paths the Settings tab strip asks for.
  for (int group = 0; group < 6; ++group)
    for (bool dark : {true, false})
      for (bool selected : {true, false})
        paths.push_back(workspace_view::settings_glyph_path(static_cast<workspace_view::SettingsGroup>(group), dark, selected));

  halvo::testing::TempDir temp;
  for (const auto& path : paths) {
    auto svg = load(path);
    ASSERT_TRUE(svg) << path;
    std::string file = temp / "icon.svg";
    // The stream is a temporary that closes at the end of this statement, so the whole document is
    // on disk before the converter opens it. Each round truncates and reuses the same file.
    std::ofstream(file, std::ios::binary) << text_of(svg);
    auto run = halvo::testing::run_program("/usr/bin/rsvg-convert", {.args = {file, "-o", temp / "icon.png"}});
    EXPECT_EQ(run.exit_code, 0) << path << ": " << run.err;
    // The interface draws an image at its own size: a document without one draws nothing.
    auto drawn = glaze::SvgRenderer::render_pixmap(*svg, glaze::SvgScale{1});
    ASSERT_TRUE(drawn) << path << ": " << drawn.error().message;
    EXPECT_GT(drawn->width, 0u) << path;
    EXPECT_GT(drawn->height, 0u) << path;
  }
}

TEST(InterfaceAssets, PathsOutsideTheTableAreNotFound) {
  // These are near misses: a settings variant on a mode glyph, a capital letter in a group name, a
  // path with no variant, and unknown names or folders.
  for (std::string path : {"mode-glyph/files/selected.svg", "settings-glyph/General/selected.svg",
                           "provider-symbol/tidal/dark.png", "mode-glyph/nowhere/dark.svg", "wordmark/dim.svg",
                           "settings-glyph/general", "bar-control/expand/selected.svg", "icons/x.svg"})
    EXPECT_FALSE(load(path)) << path;
}

TEST(InterfaceAssets, VariantsPickTheirColours) {
  EXPECT_NE(text_of(load("settings-glyph/general/selected.svg")).find(R"(stroke="#ffffff")"), std::string::npos);
  EXPECT_NE(text_of(load("settings-glyph/general/light.svg")).find("rgb(22%,23%,26%)"), std::string::npos);
  EXPECT_FALSE(load("settings-glyph/selected/general.svg"));  // the glyph's name comes first
  EXPECT_NE(text_of(load("mode-glyph/terminal/dark.svg")).find("rgb(90.5882353%,74.1176471%,34.5098039%)"),
            std::string::npos);
  EXPECT_NE(text_of(load("wordmark/light.svg")).find(R"(fill="#131313")"), std::string::npos);
  EXPECT_NE(text_of(load("wordmark/dark.svg")).find(R"(viewBox="0 0 920 340")"), std::string::npos);
  EXPECT_NE(text_of(load("bar-control/microphone/light.svg")).find(R"(stroke="#141416")"), std::string::npos);
}

TEST(InterfaceAssets, ListingFollowsGroupThenModeOrder) {
  auto modes = list("mode-glyph/");
  ASSERT_EQ(modes.size(), 28u);
  EXPECT_EQ(modes.front(), "mode-glyph/files/dark.svg");
  EXPECT_EQ(modes.back(), "mode-glyph/settings/light.svg");
  auto glyphs = list("settings-glyph/");
  ASSERT_EQ(glyphs.size(), 18u);
  EXPECT_EQ(glyphs[0], "settings-glyph/general/selected.svg");
  // Six groups in three variants give 18 and fourteen modes in two variants give 28, so the empty
  // prefix lists 46.
  EXPECT_EQ(list("").size(), 46u);
}

TEST(InterfaceAssets, ProviderSymbolsAre88PixelPngsOfTheirSizes) {
  const std::vector<std::pair<std::string, std::size_t>> symbols = {
      {"spotify/dark.png", 1188}, {"spotify/light.png", 1137}, {"apple/dark.png", 1871}, {"apple/light.png", 1590}};
  for (const auto& [name, size] : symbols) {
    auto png = load("provider-symbol/" + name);
    ASSERT_TRUE(png) << name;
    EXPECT_EQ(png->size(), size) << name;
    ASSERT_GT(png->size(), 26u);
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
    };
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
    // The big-endian width is therefore at 16, the height at 20, and the colour type at 25, after
    // the bit depth.
    EXPECT_EQ(be32(16), 88u) << name;
    EXPECT_EQ(be32(20), 88u) << name;
    EXPECT_EQ((*png)[25], 6) << name << ": RGBA";
  }
}

}  // namespace
}  // namespace halvo::interface_assets
