// The workspace geometry of the music panel.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace halvo::ui::music
