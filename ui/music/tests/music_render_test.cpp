// The workspace geometry of the music panel, and the icons its controls draw.

#include <gtest/gtest.h>

#include "ui/music/music_icons.h"
#include "ui/music/music_render.h"

namespace halvo::ui::music {
namespace {

TEST(MusicRender, PlayerKindFollowsTheAreaSize) {
  struct Case {
    float width, height;
    bool compact;
    WorkspaceKind kind;
    float artwork;
  };
  for (const Case& c : std::vector<Case>{{560, 400, false, WorkspaceKind::wide, 263.2f},
                                         {559, 400, false, WorkspaceKind::medium, 192},
                                         {800, 230, true, WorkspaceKind::compact_tall, 112},
                                         {800, 229, true, WorkspaceKind::compact_short, 64},
                                         {800, 40, true, WorkspaceKind::compact_short, 28},
                                         {800, 100, true, WorkspaceKind::compact_short, 64}}) {
    const auto l = workspace_layout(c.width, c.height, false, false, c.compact);
    EXPECT_EQ(l.kind, c.kind) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(l.artwork, c.artwork) << c.width << "x" << c.height;
  }
}

TEST(MusicRender, SidebarAndTrayTakeTheirBandsUnlessCompact) {
  auto l = workspace_layout(900, 600, true, true, false);
  EXPECT_EQ(l.player.x, 176);
  EXPECT_EQ(l.player.width, 724);
  EXPECT_EQ(l.player.height, 548);
  EXPECT_EQ(l.tray.y, 548);
  l = workspace_layout(900, 600, true, true, true);
  EXPECT_EQ(l.player.width, 900);
  EXPECT_EQ(l.player.height, 600);
}

// Every symbol a control shows is drawn as an icon, so no control depends on a font that has
// the symbol; only the provider marks and the darkness steps stay text.
TEST(MusicRender, ControlSymbolsAreDrawnAsTheirOwnIcons) {
  struct Case {
    std::string_view glyph;
    std::optional<std::string_view> icon;
  };
  for (const Case& c : std::vector<Case>{{"◀|", "skip-back"},  {"|▶", "skip-forward"}, {"⤨", "shuffle"},
                                         {"↻", "repeat"},      {"Ⅱ", "pause"},         {"▶", "play"},
                                         {"⋯", "ellipsis"},    {"◐", "settings"},      {"list-music", "list-music"},
                                         {"search", "search"}, {"♫", std::nullopt},    {"+", std::nullopt},
                                         {"−", std::nullopt},  {"list", std::nullopt}}) {
    EXPECT_EQ(icon_for_glyph(c.glyph), c.icon) << c.glyph;
  }
  for (std::string_view name : {"list-music", "skip-back", "skip-forward", "shuffle", "repeat", "volume-1", "volume-x",
                                "settings", "search", "play", "pause", "external-link"}) {
    const std::string light = icon_svg(name, false);
    EXPECT_NE(light, icon_svg("ellipsis", false)) << name << " draws the fallback";
    EXPECT_EQ(light.find("currentColor"), std::string::npos) << name;
    EXPECT_NE(light.find("#f0f0f2"), std::string::npos) << name;
    EXPECT_NE(icon_svg(name, true).find("#202126"), std::string::npos) << name;
  }
  // An unknown name draws the three dots; each name and colour is made once.
  EXPECT_EQ(icon_svg("no-such-icon", false), icon_svg("ellipsis", false));
  EXPECT_EQ(icon_image("shuffle", false), icon_image("shuffle", false));
  EXPECT_NE(icon_image("shuffle", false), icon_image("shuffle", true));
}

}  // namespace
}  // namespace halvo::ui::music
