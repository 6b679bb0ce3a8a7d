// The workspace geometry of the music panel, the icons its controls draw, the provider symbols of
// the standalone preferences, and the album square's progress stroke.

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/interface_assets/interface_assets.h"
#include "ui/music/music_icons.h"
#include "ui/music/music_render.h"
#include "ui/music/music_wordmark.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_render_test {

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
    // The panel's frame keeps 8 on every side round the player area.
    const auto l = workspace_layout(c.width + 16, c.height + 16, false, false, c.compact);
    EXPECT_EQ(l.kind, c.kind) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(l.artwork, c.artwork) << c.width << "x" << c.height;
  }
}

TEST(MusicRender, SidebarAndTrayTakeTheirBandsInsideTheInsetUnlessCompact) {
  auto l = workspace_layout(900, 600, true, true, false);
  EXPECT_EQ(l.sidebar.x, 8);
  EXPECT_EQ(l.sidebar.y, 8);
  EXPECT_EQ(l.sidebar.height, 532);
  EXPECT_EQ(l.player.x, 184);
  EXPECT_EQ(l.player.y, 8);
  EXPECT_EQ(l.player.width, 708);
  EXPECT_EQ(l.player.height, 532);
  EXPECT_EQ(l.tray.x, 8);
  EXPECT_EQ(l.tray.y, 540);
  EXPECT_EQ(l.tray.width, 884);
  l = workspace_layout(900, 600, true, true, true);
  EXPECT_EQ(l.player.x, 8);
  EXPECT_EQ(l.player.width, 884);
  EXPECT_EQ(l.player.height, 584);
}

// The inset is at most half of each side; a panel without a size has no regions.
TEST(MusicRender, ThePanelFrameInsetShrinksWithASmallPanel) {
  struct Case {
    float width, height;
    Rect player;
  };
  for (const Case& c : std::vector<Case>{{10, 6, {3, 3, 4, 0}},
                                         {12, 40, {6, 6, 0, 28}},
                                         {0, 300, {}},
                                         {std::numeric_limits<float>::infinity(), 300, {}},
                                         {400, std::numeric_limits<float>::quiet_NaN(), {}}}) {
    const auto f = panel_frame(c.width, c.height, 0, 0);
    EXPECT_EQ(std::tuple(f.player.x, f.player.y, f.player.width, f.player.height),
              std::tuple(c.player.x, c.player.y, c.player.width, c.player.height))
        << c.width << "x" << c.height;
  }
}

// A new panel carries the product wordmark decoded at its canvas size, the same image for every
// panel of the process.
TEST(MusicRender, ThePanelCarriesTheWordmarkDecodedOnce) {
  const auto image = wordmark_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(0).width, kWordmarkWidth);
  EXPECT_EQ(image->size(0).height, kWordmarkHeight);
  EXPECT_EQ(wordmark_image(), image);
  EXPECT_NE(wordmark_svg().find(R"(viewBox="-160 -390 1360 1120")"), std::string::npos) << wordmark_svg();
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

// The played part runs around the album square from the top centre clockwise: nothing but the
// closed track before the start, and half way it ends at the bottom centre, with a round cap
// of the stroke's width at each end.
class AlbumRingTest : public ::testing::Test, public glaze::test::WindowTest {};

TEST_F(AlbumRingTest, ThePlayedPartRunsAroundTheArtwork) {
  halvo::testing::TempDir dir;
  auto panel = with([&](glaze::App& app) {
    return app.new_entity<MusicPanel>([&](Cx& cx) { return MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx); });
  });
  struct Drawn {
    std::size_t paths = 0;
    std::vector<glaze::Bounds<float>> caps;
  };
  const auto draw = [&](double position) {
    with([&](glaze::App& app) {
      panel.update(app, [&](MusicPanel& p, Cx&) {
        auto paused = testing::playing(40, position);  // paused, so the position stays put
        paused.state = hm::PlaybackState::paused;
        p.panel_session.player = paused;
      });
    });
    open([&](glaze::Window&, glaze::App& app) {
      return panel.update(app, [&](MusicPanel& p, Cx& cx) { return album_ring(p, 100, cx); });
    });
    return update_window([](glaze::Window& w, glaze::App&) {
      Drawn drawn;
      const auto& scene = w.rendered_frame().scene;
      drawn.paths = scene.paths.size();
      for (const auto& quad : scene.quads)
        if (quad.bounds.size.width == 3 && quad.bounds.size.height == 3) drawn.caps.push_back(quad.bounds);
      return drawn;
    });
  };
  const Drawn start = draw(0);
  EXPECT_EQ(start.paths, 1u);
  EXPECT_TRUE(start.caps.empty());
  const Drawn half = draw(100);  // of 200 seconds
  EXPECT_EQ(half.paths, 2u);
  ASSERT_EQ(half.caps.size(), 2u);
  EXPECT_EQ(half.caps[0], (glaze::Bounds<float>{{48.5f, 0}, {3, 3}}));
  EXPECT_NEAR(half.caps[1].origin.x, 48.5f, 0.01f);
  EXPECT_NEAR(half.caps[1].origin.y, 97.0f, 0.01f);
}

// In the standalone preferences each provider choice shows its symbol, 20 x 20, from the
// interface assets the music window serves.
TEST_F(AlbumRingTest, TheStandalonePreferencesShowEachProvidersSymbol) {
  halvo::testing::TempDir dir;
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  with([](glaze::App& app) { app.set_asset_source(std::make_shared<interface_assets::InterfaceAssets>()); });
  auto panel = with([&](glaze::App& app) {
    return app.new_entity<MusicPanel>([&](Cx& cx) { return MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx); });
  });
  with([&](glaze::App& app) { panel.update(app, [](MusicPanel& p, Cx&) { p.window_layout = true; }); });
  open([&](glaze::Window&, glaze::App& app) {
    return panel.update(app, [&](MusicPanel& p, Cx& cx) { return appearance_popover(p, cx); });
  });
  const auto symbols = [&] {
    return update_window([](glaze::Window& w, glaze::App&) {
      std::size_t n = 0;
      for (const auto& sprite : w.rendered_frame().scene.polychrome_sprites)
        n += sprite.bounds.size.width == 20 && sprite.bounds.size.height == 20;
      return n;
    });
  };
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    update_window([](glaze::Window& w, glaze::App& app) {
      w.refresh();
      w.draw(app);
      return 0;
    });
    return symbols() == 2;
  })) << symbols() << " provider symbols drawn";
}

// The workspace player's dark ground is the contour paint's shape of the window's corner, drawn
// by the canvas inside the panel's bounds: its colour, its extent and, being rounded, no point of
// it in the window's corners.
TEST_F(AlbumRingTest, TheWorkspacePlayerIsDrawnOnItsRoundedGround) {
  halvo::testing::TempDir dir;
  auto panel = with([&](glaze::App& app) {
    return app.new_entity<MusicPanel>([&](Cx& cx) { return MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx); });
  });
  open([&](glaze::Window& window, glaze::App& app) {
    return panel.update(app, [&](MusicPanel& p, Cx& cx) { return render_music_panel(p, window, cx); });
  });
  struct Ground {
    std::optional<glaze::Bounds<float>> bounds;
    bool corner_covered = false;
    glaze::Size<float> viewport;
    bool square_fill = false;
  };
  const Ground ground = update_window([](glaze::Window& w, glaze::App&) {
    Ground g;
    g.viewport = w.viewport_size();
    const glaze::Hsla colour = rgba_colour(kGroundColour);
    const auto& scene = w.rendered_frame().scene;
    for (const auto& path : scene.paths) {
      if (path.color.solid != colour) continue;
      g.bounds = path.bounds;
      for (const auto& v : path.vertices)
        if ((v.x < 2 && v.y < 2) || (v.x > g.viewport.width - 2 && v.y > g.viewport.height - 2)) g.corner_covered = true;
      break;
    }
    for (const auto& quad : scene.quads)
      if (quad.background.solid == colour) g.square_fill = true;
    return g;
  });
  ASSERT_TRUE(ground.bounds) << "no ground was painted";
  EXPECT_NEAR(ground.bounds->origin.x, kGroundInset, 0.5f);
  EXPECT_NEAR(ground.bounds->origin.y, kGroundInset, 0.5f);
  EXPECT_NEAR(ground.bounds->size.width, ground.viewport.width - 2 * kGroundInset, 0.5f);
  EXPECT_NEAR(ground.bounds->size.height, ground.viewport.height - 2 * kGroundInset, 0.5f);
  EXPECT_FALSE(ground.corner_covered) << "the ground is not rounded";
  EXPECT_FALSE(ground.square_fill) << "the panel still paints a square ground under it";
}

}  // namespace music_render_test
}  // namespace
}  // namespace halvo::ui::music
