// The standalone geometry, the artwork slot, the view snapshot's time values and the meter
// intents the panel posts, on a headless application with the scripted provider.

#include <gtest/gtest.h>

#include <limits>

#include "testing/wait_for.h"
#include "ui/music/music_render.h"
#include "ui/music/music_snapshot.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_standalone_test {

using namespace std::chrono_literals;
using testing::PanelFixture;

TEST(MusicStandalone, GeometryFollowsTheBodySize) {
  struct Case {
    float width, height;
    bool notice, wide;
    float margin, artwork, column_y;
  };
  // 664 wide takes the wide rules; 663 the narrow ones. A short narrow body leaves no artwork
  // and the column still starts 8 below it; a notice takes 44 off the height.
  const Case cases[] = {
      {664, 564, false, true, 64, 268.8f, 161},
      {663, 564, false, false, 40, 306, 0},
      {384, 564, false, false, 40, 306, 0},
      {384, 200, false, false, 40, 0, 8},
      {384, 608, true, false, 40, 306, 0},
  };
  for (const auto& c : cases) {
    const auto l = standalone_layout(c.width, c.height, c.notice);
    EXPECT_EQ(l.wide, c.wide) << c.width << "x" << c.height;
    EXPECT_EQ(l.margin, c.margin) << c.width;
    EXPECT_FLOAT_EQ(l.artwork, c.artwork) << c.width << "x" << c.height;
    if (!c.wide) EXPECT_FLOAT_EQ(l.column_y, l.artwork_y + l.artwork + 8) << c.width << "x" << c.height;
    else EXPECT_FLOAT_EQ(l.column_y, c.column_y);
    if (c.artwork == 0) { EXPECT_FLOAT_EQ(l.column_y, 8); }
  }
  // Narrow: controls block 3×8 + 82 + 104 = 210; artwork min(564 − 40 − 218, 344, 320) = 306.
  EXPECT_FLOAT_EQ(standalone_layout(384, 564, false).controls_block, 210);
}

TEST(MusicStandalone, ArtworkPixelsAreCheckedAndSwapped) {
  EXPECT_EQ(artwork_image_from_pixels(2, 2, std::vector<std::uint8_t>(15)).error().message,
            "Artwork pixels do not match their dimensions.");
  EXPECT_EQ(artwork_image_from_pixels(0, 2, {}).error().message, "Artwork pixels do not match their dimensions.");
  auto image = artwork_image_from_pixels(1, 1, {1, 2, 3, 4});
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)->as_bytes(0), (std::vector<std::uint8_t>{3, 2, 1, 4}));
}

TEST(MusicStandalone, OneArtworkJobPerTrackAndTheSnapshotTimes) {
  PanelFixture f;
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    auto s = testing::playing();
    s.state = hm::PlaybackState::paused;
    s.positionSeconds = 42.5;
    s.durationMs = 180000;
    s.artworkUrl = "https://i.scdn.co/image/ab67616d0000b273";
    if (r.kind == testing::K::recent) return hm::MusicReply(testing::tracks(1, 3));
    return hm::MusicReply(s);
  };
  f.start();
  f.with([](MusicPanel& p, Cx& cx) { p.poll_status(cx); });
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    EXPECT_EQ(p.artwork_request_id, 1u) << "the same url and key start one job";
    const auto snap = music_view_snapshot(p, p.now() + 30s);
    EXPECT_DOUBLE_EQ(snap.position, 42.5);
    EXPECT_DOUBLE_EQ(snap.duration, 180);
    EXPECT_FALSE(snap.selected) << "the playing track is no selected track";
    // A playing state near the end stops at the length.
    p.panel_session.player->state = hm::PlaybackState::playing;
    p.panel_session.player->positionSeconds = 179;
    p.status_received_at = p.now();
    EXPECT_DOUBLE_EQ(music_view_snapshot(p, p.now() + 5s).position, 180);
    (void)cx;
  });
}

// The selected track's record: a highlighted row of the shown list; neither search text nor
// the playing track is a selected track. The provider is named as the record names it.
TEST(MusicStandalone, TheTrackMetadataNamesOnlyASelectedTrack) {
  PanelFixture f;
  f.with([](MusicPanel& p, Cx&) {
    p.panel_session.query = "harbour";
    p.search_open = true;
    EXPECT_FALSE(p.metadata().uri) << "search text is not a track";

    auto row = testing::track(7);
    row.durationMs = 213500;
    p.panel_session.search_rows = {testing::track(6), row};
    p.panel_selection = 1;
    auto selected = p.metadata();
    EXPECT_EQ(selected.uri, row.uri);
    EXPECT_EQ(selected.provider, "Spotify");
    EXPECT_DOUBLE_EQ(selected.duration, 213.5);

    row.durationMs = std::numeric_limits<double>::quiet_NaN();
    p.panel_session.search_rows = {testing::track(6), row};
    EXPECT_DOUBLE_EQ(p.metadata().duration, 0) << "a duration that is not a number counts as none";

    // With no row highlighted there is no selected track, though one plays.
    p.panel_selection.reset();
    p.panel_session.player = testing::playing();
    EXPECT_FALSE(p.metadata().uri);
    EXPECT_FALSE(music_view_snapshot(p, p.now()).selected);
  });
  struct Case {
    hm::PlaybackProvider provider;
    std::string_view name;
  };
  for (const Case c : {Case{hm::PlaybackProvider::spotify, "Spotify"}, Case{hm::PlaybackProvider::appleMusic, "AppleMusic"},
                       Case{hm::PlaybackProvider::soundcloud, "Soundcloud"}, Case{hm::PlaybackProvider::vlc, "Vlc"}})
    EXPECT_EQ(metadata_provider_name(c.provider), c.name);
}

TEST(MusicStandalone, TheMeterRunsOnlyInTheWorkspace) {
  PanelFixture workspace;
  workspace.start();
  workspace.with([](MusicPanel& p, Cx& cx) {
    p.poll_status(cx);
    (void)cx;
  });
  workspace.settle();
  workspace.with([](MusicPanel& p, Cx&) {
    const auto state = p.meter.controller->state();
    ASSERT_TRUE(state.intent);
    EXPECT_EQ(state.intent->shown, 1);
    EXPECT_TRUE(state.intent->active);
  });
  // Shutdown posts the inactive intent and succeeds once the meter applied it.
  std::optional<std::optional<std::string>> answer;
  workspace.with([&](MusicPanel& p, Cx& cx) { p.shutdown([&](std::optional<std::string> a) { answer = a; }, cx); });
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        workspace.settle();
        return answer.has_value();
      },
      20s));
  EXPECT_EQ(*answer, std::nullopt);
  workspace.with([](MusicPanel& p, Cx&) { EXPECT_FALSE(p.meter.controller->state().intent->active); });

  PanelFixture window;
  window.with([](MusicPanel& p, Cx&) { p.window_layout = true; });
  window.start();
  window.settle();
  window.with([](MusicPanel& p, Cx&) { EXPECT_FALSE(p.meter.controller->state().intent); });
}

}  // namespace music_standalone_test
}  // namespace
}  // namespace halvo::ui::music
