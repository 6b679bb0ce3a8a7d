// The command router and the panel keys against the scripted provider.

#include <gtest/gtest.h>

#include "ui/music/music_render.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {

using testing::K;
using testing::PanelFixture;

TEST(MusicRouter, StaleRowsAreRefusedAndSendNothing) {
  PanelFixture f;
  f.start();
  const std::uint64_t now = f.with([](MusicPanel& p, Cx&) { return p.list_generation; });
  const std::string uri = testing::track(1).uri;
  f.clear_calls();
  struct Case {
    std::string command;
    std::optional<std::string> answer;
  };
  for (const Case& c : std::vector<Case>{
           {fmt::format("play:{}:{}", now - 1, uri), "The music selection changed. Choose a current track."},
           {"play:" + std::to_string(now), "The track action is stale."},
           {fmt::format("tray.play:{}:spotify:track:0000000000000000009999", now),
            "The selected track is no longer visible. Choose a current track."},
           {"playlist:7", "The playlist action is stale."},
           {"provider.apple", "Apple Music is unavailable on this platform."},
           {"launcher.provider.spotify", "Choose a provider from the current music menu."},
           {"nonsense", "This music action is unavailable."},
       })
    EXPECT_EQ(f.route(c.command), c.answer) << c.command;
  f.settle();
  EXPECT_TRUE(f.sent().empty());
  // The current generation plays the row.
  EXPECT_EQ(f.route(fmt::format("tray.play:{}:{}", now, uri)), std::nullopt);
  f.settle();
  ASSERT_EQ(f.count(K::play_track), 1u);
}

TEST(MusicRouter, VolumeAndSeekStayWithinBounds) {
  PanelFixture f;
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::volume) return hm::MusicReply(testing::playing(r.number, 197));
    if (r.kind == K::recent) return hm::MusicReply(std::vector<hm::Track>{});
    return hm::MusicReply(testing::playing(98, 197));
  };
  f.start();
  EXPECT_EQ(f.route("volume.up"), std::nullopt);
  f.settle();
  EXPECT_EQ(f.sent().back().number, 100);
  EXPECT_EQ(f.route("seek.forward"), std::nullopt);
  f.settle();
  EXPECT_EQ(f.sent().back().kind, K::seek);
  EXPECT_EQ(f.sent().back().number, 200);
  const std::string identity = f.with([](MusicPanel& p, Cx&) { return p.progress_identity(); });
  EXPECT_EQ(f.route("seek.set:" + identity), "This playback progress action is unavailable.");
  EXPECT_EQ(f.with([&](MusicPanel& p, Cx& cx) { return p.run_progress_action("seek.set:" + identity, std::nan(""), true, cx); }),
            "Playback progress requires a finite time in seconds.");
  EXPECT_EQ(f.route("seek.back:0:spotify:track:0000000000000000000001"),
            "The playback progress control belongs to an earlier track or player state.");
}

TEST(MusicRouter, VolumeDragIsTakenWhileTheStatusPollRuns) {
  PanelFixture f;
  f.start();
  f.with([](MusicPanel& p, Cx& cx) {
    p.status_requested_at.reset();
    p.poll_status(cx);
    ASSERT_TRUE(p.panel_session.in_flight.contains(RequestKind::status));
    EXPECT_EQ(p.set_volume(100, cx), std::nullopt);
    EXPECT_EQ(p.set_volume(55, cx), std::string(kVolumeRefused));  // a second action waits
    EXPECT_EQ(p.set_volume(100.5, cx), std::string(kVolumeRefused));
  });
}

TEST(MusicRouter, BackClosesOneLayerAtATime) {
  PanelFixture f;
  f.start();
  f.route("tray");
  f.route("appearance");
  f.route("back");
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_FALSE(p.appearance_sheet_open);
    EXPECT_TRUE(p.tray_open);
  });
  f.route("search");
  f.route("back");
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_FALSE(p.search_open);
    EXPECT_TRUE(p.tray_open);
  });
}

TEST(MusicRouter, KeysMoveTheSelectionAndSpaceStaysInSearch) {
  PanelFixture f;
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::recent) return hm::MusicReply(testing::tracks(1, 20));
    return hm::MusicReply(testing::playing());
  };
  f.start();
  f.route("tray");
  f.settle();
  const auto key = [&](std::string name) {
    return f.with([&](MusicPanel& p, Cx& cx) { return handle_panel_key(p, glaze::Keystroke{{}, name, {}}, false, nullptr, cx); });
  };
  for (int i = 0; i < 15; ++i) key("down");
  f.with([](MusicPanel& p, Cx&) { EXPECT_EQ(p.panel_selection, 11u); });
  for (int i = 0; i < 15; ++i) key("up");
  f.with([](MusicPanel& p, Cx&) { EXPECT_EQ(p.panel_selection, 0u); });
  f.route("search");
  f.clear_calls();
  EXPECT_FALSE(key("space"));
  f.settle();
  EXPECT_EQ(f.count(K::play_pause), 0u);
  f.route("search.close");
  EXPECT_TRUE(key("space"));
  f.settle();
  EXPECT_EQ(f.count(K::play_pause), 1u);
}

TEST(MusicRouter, ShutdownDropsLaterRequestsAndReopens) {
  PanelFixture f;
  f.start();
  std::optional<std::optional<std::string>> answer;
  f.with([&](MusicPanel& p, Cx& cx) { p.shutdown([&](std::optional<std::string> r) { answer = r; }, cx); });
  EXPECT_EQ(f.route("next"), std::string(kClosing));
  f.with([](MusicPanel& p, Cx& cx) {
    p.notice.reset();
    p.send_panel_request({.kind = K::recent}, cx);
    EXPECT_FALSE(p.notice);
  });
  f.settle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  f.with([](MusicPanel& p, Cx& cx) { p.reopen_panel(cx); });
  EXPECT_EQ(f.route("next"), std::nullopt);
}

}  // namespace
}  // namespace halvo::ui::music
