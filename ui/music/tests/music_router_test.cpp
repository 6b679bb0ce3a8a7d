// The command router and the panel keys against the scripted provider.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/music/music_render.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_router_test {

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
  // From the open provider menu the current provider's row answers and closes the menu.
  f.with([](MusicPanel& p, Cx& cx) {
    p.launcher_selection = 2;
    p.open_provider_menu(cx);
    EXPECT_TRUE(p.provider_menu_open);
    EXPECT_FALSE(p.launcher_selection);
  });
  EXPECT_EQ(f.route("launcher.provider.spotify"), std::nullopt);
  EXPECT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.provider_menu_open; }));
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

// The volume waits for every music request of the panel, the status poll too; without a running
// player Play, Next and Previous do nothing and say nothing.
TEST(MusicRouter, VolumeWaitsForEveryRequestAndPlaybackNeedsARunningPlayer) {
  PanelFixture f;
  f.start();
  f.with([](MusicPanel& p, Cx& cx) {
    p.status_requested_at.reset();
    p.poll_status(cx);
    ASSERT_TRUE(p.panel_session.in_flight.contains(RequestKind::status));
    EXPECT_EQ(p.set_volume(100, cx), std::string(kVolumeRefused));
  });
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    EXPECT_EQ(p.set_volume(100, cx), std::nullopt);
    EXPECT_EQ(p.set_volume(55, cx), std::string(kVolumeRefused));  // a second action waits
    EXPECT_EQ(p.set_volume(100.5, cx), std::string(kVolumeRefused));
  });
  f.settle();
  f.clear_calls();
  f.with([](MusicPanel& p, Cx&) { p.panel_session.player.reset(); });
  for (const char* command : {"play", "next", "previous"}) EXPECT_EQ(f.route(command), std::nullopt) << command;
  EXPECT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.notice.has_value(); }));
  f.settle();
  EXPECT_EQ(f.count(K::play_pause) + f.count(K::next) + f.count(K::previous), 0u);
}

// Pointer drags over a 200-pixel track at x 100: the slider rule, the track that was drawn, and
// the volume's own rule on release.
TEST(MusicRouter, DragsSeekOnlyTheTrackTheyStartedOnAndSetTheVolumeOnRelease) {
  const SliderBounds track{100, 200};
  struct Percent {
    float x;
    SliderBounds track;
    std::optional<double> percent;
  };
  for (const Percent& c : {Percent{150, track, 25.0}, Percent{50, track, 0.0}, Percent{400, track, 100.0},
                           Percent{150, SliderBounds{100, 0}, std::nullopt}, Percent{std::nanf(""), track, std::nullopt}})
    EXPECT_EQ(slider_percent(c.x, c.track), c.percent) << c.x << " " << c.track.width;

  PanelFixture f;
  f.start();
  const std::string drawn = f.with([](MusicPanel& p, Cx&) { return p.progress_identity(); });
  ASSERT_FALSE(drawn.empty());
  f.clear_calls();
  // Released on the track it started on: seeks to the place (half of 200 s).
  f.with([&](MusicPanel& p, Cx& cx) {
    p.begin_seek_drag(drawn, track, 150, cx);
    p.move_seek_drag(track, 200, cx);
    p.end_seek_drag(cx);
  });
  f.settle();
  ASSERT_EQ(f.count(K::seek), 1u);
  EXPECT_EQ(f.sent().back().number, 100);
  // The next track began before the release: nothing is sought.
  f.clear_calls();
  f.with([&](MusicPanel& p, Cx& cx) {
    p.begin_seek_drag(p.progress_identity(), track, 150, cx);
    ASSERT_TRUE(p.pending_seek);
    p.panel_session.player->spotifyUrl = testing::track(2).uri;
    p.end_seek_drag(cx);
    EXPECT_FALSE(p.pending_seek);
    // A press with the key of an earlier frame starts no drag.
    p.begin_seek_drag(drawn, track, 150, cx);
    EXPECT_FALSE(p.pending_seek);
  });
  f.settle();
  EXPECT_EQ(f.count(K::seek), 0u);

  // A volume drag released while the player poll runs waits for no request: it is refused; once
  // the poll answered, a release is taken at the pointer's place.
  f.with([&](MusicPanel& p, Cx& cx) {
    p.status_requested_at.reset();
    p.poll_status(cx);
    p.begin_volume_drag(track, 130, cx);
    p.move_volume_drag(track, 160, cx);
    EXPECT_EQ(p.pending_volume, 30.0);
    p.end_volume_drag(cx);
    EXPECT_FALSE(p.pending_volume);
    ASSERT_TRUE(p.notice);
    EXPECT_EQ(p.notice->text, std::string(kVolumeRefused));
  });
  f.settle();
  EXPECT_EQ(f.count(K::volume), 0u);
  f.with([&](MusicPanel& p, Cx& cx) {
    p.begin_volume_drag(track, 130, cx);
    p.move_volume_drag(track, 160, cx);
    p.end_volume_drag(cx);
    EXPECT_FALSE(p.notice);
  });
  f.settle();
  ASSERT_EQ(f.count(K::volume), 1u);
  EXPECT_EQ(f.sent().back().number, 30);
}

// What assistive technology asks of the volume and the progress controls: each request kind
// reaches its own rule, and the other ids go through the router like a press.
TEST(MusicRouter, AssistiveValueRequestsKeepTheControlsRules) {
  PanelFixture f;
  // The stand-in player keeps the volume it was given, as a real one does.
  auto volume = std::make_shared<std::atomic<double>>(40);
  *f.script = [volume](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::volume) volume->store(r.number);
    if (r.kind == K::seek) return hm::MusicReply(testing::playing(volume->load(), r.number));
    if (r.kind == K::recent) return hm::MusicReply(std::vector<hm::Track>{});
    return hm::MusicReply(testing::playing(volume->load()));
  };
  f.start();
  ASSERT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.progress_identity(); }).empty());
  using A = semantic::ActionKind;
  const double nan = std::nan("");
  // "@" stands for the progress control's identity as it is drawn when the request comes.
  struct Case {
    std::string id;
    A kind;
    std::optional<double> value;
    std::optional<std::string> answer;
    std::optional<K> sent;
    double number = 0;
  };
  const Case cases[] = {
      {"volume.set", A::SetValue, 100, std::nullopt, K::volume, 100},
      {"volume.set", A::SetValue, 0, std::nullopt, K::volume, 0},
      {"volume.set", A::SetValue, 100.5, std::string(kVolumeRefused)},
      {"volume.set", A::SetValue, -1, std::string(kVolumeRefused)},
      {"volume.set", A::SetValue, nan, std::string(kVolumeRefused)},
      {"volume.set", A::SetValue, std::nullopt, std::string(kVolumeNeedsNumber)},
      {"volume.set", A::Increment, 50, std::string(kVolumeNeedsNumber)},
      {"volume.up", A::Increment, std::nullopt, std::nullopt, K::volume, 5},  // 5 up from the 0 above
      {"seek.set:@", A::SetValue, 30, std::nullopt, K::seek, 30},
      {"seek.set:@", A::Increment, 30, std::string("This playback progress action is unavailable.")},
      {"seek.set:@", A::SetValue, nan, std::string("Playback progress requires a finite time in seconds.")},
      {"seek.set:0:spotify:track:0000000000000000000001", A::SetValue, 30,
       std::string("The playback progress control belongs to an earlier track or player state.")},
      {"no.such.control", A::Increment, std::nullopt, std::string("This music action is unavailable.")},
  };
  for (const auto& c : cases) {
    f.settle();
    f.clear_calls();
    const auto answer = f.with([&](MusicPanel& p, Cx& cx) {
      std::string id = c.id;
      if (id.ends_with("@")) id = id.substr(0, id.size() - 1) + p.progress_identity();
      return p.perform_value_action(id, c.kind, c.value, cx);
    });
    EXPECT_EQ(answer, c.answer) << c.id << " " << (c.value ? *c.value : -999);
    f.settle();
    if (!c.sent) {
      EXPECT_EQ(f.count(K::volume) + f.count(K::seek), 0u) << c.id;
      continue;
    }
    ASSERT_FALSE(f.sent().empty()) << c.id;
    EXPECT_EQ(f.sent().back().kind, *c.sent) << c.id;
    EXPECT_EQ(f.sent().back().number, c.number) << c.id;
  }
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
  // In the standalone panel the keys stay with the panel and the list brings the row into view.
  f.with([](MusicPanel& p, Cx&) { p.window_layout = true; });
  key("down");
  key("down");
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_EQ(p.wanted_focus, std::optional<glaze::FocusId>(p.focus.id()));
    ASSERT_TRUE(p.list_scroll.state().pending_scroll);
    EXPECT_EQ(p.list_scroll.state().pending_scroll->item_index, 2u);
    p.window_layout = false;
  });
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

TEST(MusicRouter, TheLibraryOpensTheSidebarAndLoadsThePlaylistsOnce) {
  PanelFixture f;
  f.start();
  f.route("search");
  f.route("appearance");
  f.clear_calls();
  for (int i = 0; i < 2; ++i) {
    f.with([](MusicPanel& p, Cx& cx) { p.show_library(cx); });
    EXPECT_EQ(f.with([](MusicPanel& p, Cx&) { return p.view(); }), MusicView::library);
    EXPECT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.search_open || p.appearance_sheet_open; }));
  }
  f.settle();
  // The second opening found the first one's request in flight.
  EXPECT_EQ(f.count(K::library_playlists), 1u);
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

// What the panel tells the workspace: its query once per change of it, its track record once
// per change of the record (not per redraw), and from the compact form the request to be shown
// before the search opens.
TEST(MusicRouter, ThePanelAnnouncesItsQueryItsRecordAndTheCompactSearch) {
  PanelFixture f;
  auto events = std::make_shared<std::vector<MusicPanelEvent>>();
  auto listening = [&] {
    auto borrow = f.cell->borrow_mut();
    return borrow.app().new_subscription(
        f.panel->entity_id(), glaze::App::EventListener{glaze::type_id<MusicPanelEvent>(),
                                                         [events](const glaze::AnyBox& e, glaze::App&) {
                                                           events->push_back(*static_cast<const MusicPanelEvent*>(e.get()));
                                                           return true;
                                                         }});
  }();
  f.start();
  const auto taken = [&](MusicPanelRequest request) {
    std::vector<std::string> out;
    for (const auto& e : *events)
      if (e.request == request) out.push_back(e.text);
    events->clear();
    return out;
  };
  // Started, the record is announced once; a redraw that changes nothing announces nothing.
  EXPECT_EQ(taken(MusicPanelRequest::MetadataChanged).size(), 1u);
  f.with([](MusicPanel&, Cx& cx) { cx.notify(); });
  EXPECT_TRUE(taken(MusicPanelRequest::MetadataChanged).empty());
  f.with([](MusicPanel& p, Cx& cx) {
    p.search_open = true;
    p.panel_session.search_rows = {testing::track(4)};
    p.panel_selection = 0;
    cx.notify();
  });
  EXPECT_EQ(taken(MusicPanelRequest::MetadataChanged).size(), 1u);

  // The query: a change is announced with its text, the same text again and a refused one not.
  EXPECT_EQ(f.with([](MusicPanel& p, Cx& cx) { return p.set_query_text("harbour", cx); }), std::nullopt);
  EXPECT_EQ(taken(MusicPanelRequest::QueryText), std::vector<std::string>{"harbour"});
  f.with([](MusicPanel& p, Cx& cx) { (void)p.set_query_text("harbour", cx); });
  f.with([](MusicPanel& p, Cx& cx) { (void)p.set_query_text(std::string(201, 'a'), cx); });
  EXPECT_TRUE(taken(MusicPanelRequest::QueryText).empty());
  EXPECT_EQ(f.with([](MusicPanel& p, Cx&) { return p.panel_session.query; }), "harbour");

  // "search" opens the search in both forms; the compact form first asks to leave it.
  f.route("search.close");
  for (const bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "workspace");
    events->clear();
    f.with([&](MusicPanel& p, Cx&) { p.compact = compact; });
    EXPECT_EQ(f.route("search"), std::nullopt);
    EXPECT_EQ(taken(MusicPanelRequest::Resize).size(), compact ? 1u : 0u);
    EXPECT_TRUE(f.with([](MusicPanel& p, Cx&) { return p.search_open; }));
  }
}

}  // namespace music_router_test
}  // namespace
}  // namespace halvo::ui::music
