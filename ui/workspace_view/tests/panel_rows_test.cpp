// Rows the workspace view builds for panels: the music track rows of both list variants, and
// the Settings glyph and page tabs.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/music_rows.h"
#include "ui/workspace_view/settings_nav.h"

namespace halvo::workspace_view {
namespace {
namespace panel_rows_test {

TEST(MusicRows, TheLauncherAndThePanelVariants) {
  const MusicTrack track{"t9", "Song", "Band"};
  // The index and the track id both go into the command, so index 3 and id t9 give "play:3:t9". A
  // true third argument adds the "launcher." prefix and picks the smaller sizes, and the fourth
  // argument comes back as selected.
  const auto launcher = track_row_values(track, 3, true, false);
  const auto panel = track_row_values(track, 3, false, true);
  EXPECT_EQ(launcher.command, "launcher.play:3:t9");
  EXPECT_EQ(panel.command, "play:3:t9");
  for (const auto* v : {&launcher, &panel}) {
    EXPECT_EQ(v->element_id, "music.track.t9");
    EXPECT_EQ(v->label, "Play Song by Band");
    EXPECT_EQ(v->text, "Song\nBand");
    EXPECT_EQ(v->bottom_padding, 4);
    EXPECT_EQ(v->metrics, (std::array<float, 3>{-1.0f, 8.0f, 13.0f}));
  }
  // Each row is its artwork plus the bottom padding of 4: 48 + 4 = 52 in the launcher and 52 + 4 =
  // 56 in the panel. Changing one size means changing the other.
  EXPECT_EQ(std::pair(launcher.row_height, launcher.artwork_size), std::pair(52.0f, 48.0f));
  EXPECT_EQ(std::pair(panel.row_height, panel.artwork_size), std::pair(56.0f, 52.0f));
  EXPECT_EQ(launcher.artwork_radius, theme::shape_pick(8, 2));
  EXPECT_FALSE(launcher.selected);
  EXPECT_TRUE(panel.selected);
}

TEST(MusicRows, ARangeYieldsTheRowsThatExistWithTheFlagHeldMeanwhile) {
  const std::vector<MusicTrack> tracks{{"a", "A", "x"}, {"b", "B", "y"}, {"c", "C", "z"}};
  // Starts at 1, which differs from both 0 and the 7 passed below, so a flag that is restored can
  // be told from one that is merely cleared or left at 7.
  std::uint8_t flag = 1;
  std::vector<std::pair<std::string, bool>> drawn;
  std::vector<std::uint8_t> seen_flags;
  // Reads the flag by reference at the moment each row is rendered, which shows the value held
  // during the call and not just the one left after it.
  auto render = [&](const TrackRowValues& v, std::size_t) {
    drawn.emplace_back(v.element_id, v.selected);
    seen_flags.push_back(flag);
    return glaze::into_any_element(glaze::div());
  };
  // The range is half-open and cut to the three tracks, so 1 to 9 yields indexes 1 and 2. The
  // selected index 2 counts from the start of the whole list, not of the range, which is why track
  // c is the selected one.
  EXPECT_EQ(music_track_rows(1, 9, tracks, 0, false, 2, flag, 7, render).size(), 2u);
  EXPECT_EQ(drawn, (std::vector<std::pair<std::string, bool>>{{"music.track.b", false}, {"music.track.c", true}}));
  EXPECT_EQ(seen_flags, (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(flag, 1);
  // Index 2 exists, but a range from 2 to 2 is empty, so no row is built and the flag still ends
  // at its earlier value.
  EXPECT_TRUE(music_track_rows(2, 2, tracks, 0, true, std::nullopt, flag, 7, render).empty());
  EXPECT_EQ(flag, 1);
}

TEST(SettingsNavigation, GlyphVariantsAndTabIdentities) {
  EXPECT_EQ(settings_glyph_path(SettingsGroup::General, true, false), "settings-glyph/general/dark.svg");
  EXPECT_EQ(settings_glyph_path(SettingsGroup::Account, false, false), "settings-glyph/account/light.svg");
  // Selection wins over the light or dark choice: both settings of the second argument end in
  // selected.svg.
  EXPECT_EQ(settings_glyph_path(SettingsGroup::Extensions, false, true), "settings-glyph/extensions/selected.svg");
  EXPECT_EQ(settings_glyph_path(SettingsGroup::Tools, true, true), "settings-glyph/tools/selected.svg");
  const SettingsPage sources{12, "sources", "Sources"};
  EXPECT_EQ(settings_tab_identity(sources), "page:sources");
  SettingsTabContext context;
  // Selection is matched against the page id 12, not the tab's position, which is 0 here.
  context.selected = 12;
  context.tint = glaze::Hsla{0, 0, 1, 0.5f};
  auto selected = settings_tab(sources, 0, context);
  EXPECT_EQ(selected.base_style().text_style().font_weight, glaze::FontWeight(600));
  EXPECT_FALSE(selected.base_style().border_color.has_value());
  // Page 3 is not the selected page 12, so its weight stays at 500, but its index 2 equals the
  // cursor, which gives it a border. The border takes the tint with its alpha scaled: 0.5 * 0.24 =
  // 0.12.
  auto cursor = settings_tab({3, "search", "Search"}, 2, {12, 2, {}, {}, context.tint});
  EXPECT_EQ(cursor.base_style().text_style().font_weight, glaze::FontWeight(500));
  ASSERT_TRUE(cursor.base_style().border_color.has_value());
  EXPECT_FLOAT_EQ(cursor.base_style().border_color->a, 0.5f * 0.24f);
  // The same page at index 1 loses the border, so the cursor follows the position in the list and
  // not the page id.
  auto plain = settings_tab({3, "search", "Search"}, 1, {12, 2, {}, {}, context.tint});
  EXPECT_FALSE(plain.base_style().border_color.has_value());
}

}  // namespace panel_rows_test
}  // namespace
}  // namespace halvo::workspace_view
