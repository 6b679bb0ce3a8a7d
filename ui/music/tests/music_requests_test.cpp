// The request model and the result drain against a scripted provider.

#include <gtest/gtest.h>

#include <fstream>

#include "domain/music/confirmation.h"
#include "ui/music/music_render.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_requests_test {

using testing::K;
using testing::PanelFixture;

// The provider's answers reach the panel only when the fixture settles its jobs, so the checks
// after the start see finished state: one status read, one recent read, and nothing left in
// flight.
TEST(MusicRequests, StartLoadsThePlayerAndRecentTracks) {
  PanelFixture f;
  // Before the services exist a request is refused with the loading text.
  f.with([](MusicPanel& p, Cx& cx) { p.send_panel_request({.kind = K::recent}, cx); });
  // The notice is dereferenced unchecked here, so the refusal must have set one. A request sent
  // before the start is refused with a text, not queued: the count of one recent read below comes
  // from the start alone.
  EXPECT_EQ(f.with([](MusicPanel& p, Cx&) { return p.notice->text; }), kStillLoading);
  f.start();
  EXPECT_EQ(f.count(K::control), 1u);
  EXPECT_EQ(f.count(K::recent), 1u);
  f.with([](MusicPanel& p, Cx&) {
    ASSERT_TRUE(p.panel_session.player);
    EXPECT_EQ(p.panel_session.player->title, "Song 1");
    EXPECT_EQ(p.panel_session.track_rows.size(), 3u);
    EXPECT_TRUE(p.panel_session.in_flight.empty());
    // The counter holds the permits in use, not those left, so zero means that both jobs of the
    // start gave theirs back.
    EXPECT_EQ(p.request_permits->load(), 0u);
  });
}

TEST(MusicRequests, TheLauncherTimesItsSearchesAndTracksReads) {
  PanelFixture f;
  f.start();
  using namespace std::chrono_literals;
  // Sends one request for the session named by which (0 the panel, 1 the launcher), lets it be
  // answered and returns the launcher's latency. Callers must reset the latency between calls, or
  // an old figure could pass for a new one.
  const auto sent_and_answered = [&](hm::MusicRequest request, std::uint8_t which) {
    f.with([&](MusicPanel& p, Cx& cx) {
      p.send_request(which, request, cx);
      // The job answers within this turn of the test clock: the start is moved back instead.
      if (which == 1) {
        // The assertion leaves only this inner lambda, which must return void for it to compile.
        // It also guards the dereference on the next line.
        ASSERT_EQ(p.launcher_search_started_at, p.now());
        *p.launcher_search_started_at -= 300ms;
      }
    });
    f.settle();
    return f.with([](MusicPanel& p, Cx&) { return p.launcher_latency; });
  };
  EXPECT_EQ(f.with([](MusicPanel& p, Cx&) { return p.launcher_latency; }), std::nullopt);
  // The panel's own reads leave the launcher's figures alone.
  EXPECT_EQ(sent_and_answered({.kind = K::search, .text = "harbour"}, 0), std::nullopt);
  EXPECT_EQ(sent_and_answered({.kind = K::search, .text = "harbour"}, 1), std::chrono::milliseconds(300));
  // Both launcher reads measure 300 ms, so without this reset the next check would pass on the
  // figure left by the search.
  f.with([](MusicPanel& p, Cx&) { p.launcher_latency.reset(); });
  EXPECT_EQ(sent_and_answered({.kind = K::recent}, 1), std::chrono::milliseconds(300));
  // A failed search is answered too: its latency is measured all the same.
  *f.script = [](const hm::MusicRequest&) -> hm::MusicResult<hm::MusicReply> { return hm::music_failure("offline"); };
  f.with([](MusicPanel& p, Cx&) { p.launcher_latency.reset(); });
  EXPECT_EQ(sent_and_answered({.kind = K::search, .text = "harbour"}, 1), std::chrono::milliseconds(300));
}

TEST(MusicRequests, ANinthRequestIsRefusedAndTakesNoIdentity) {
  PanelFixture f;
  f.start();
  f.with([](MusicPanel& p, Cx& cx) {
    const auto before = p.panel_session.request_id;
    // Nothing settles inside this callback, so all eight jobs keep their permits, although each
    // search replaces the one before it. A superseded search still counts against the limit until
    // its job ends.
    for (int i = 0; i < 8; ++i) p.send_panel_request({.kind = K::search, .text = fmt::format("q{}", i)}, cx);
    EXPECT_EQ(p.panel_session.request_id, before + 8);
    p.send_panel_request({.kind = K::search, .text = "ninth"}, cx);
    ASSERT_TRUE(p.notice);
    EXPECT_EQ(p.notice->text, kWaitRequests);
    // The refusal comes before any state changes: the identity stays at before + 8 and the query
    // stays at q7. Had the ninth taken an identity, the answer to q7 would no longer match the
    // newest request and would be dropped.
    EXPECT_EQ(p.panel_session.request_id, before + 8);
    EXPECT_EQ(p.panel_session.query, "q7");
  });
  f.settle();
  // Only the last search's answer is taken; the permits all came back.
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_EQ(p.request_permits->load(), 0u);
    EXPECT_FALSE(p.panel_session.in_flight.contains(RequestKind::search));
  });
}

TEST(MusicRequests, OfTwoQuickSearchesOnlyTheSecondShows) {
  PanelFixture f;
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    // The two searches get rows from different number ranges, 10 and 11 against 20 and 21, so the
    // first row's uri tells whose answer is shown.
    if (r.kind == K::search) return hm::MusicReply(testing::tracks(r.text == "first" ? 10 : 20, 2));
    if (r.kind == K::recent) return hm::MusicReply(std::vector<hm::Track>{});
    return hm::MusicReply(testing::playing());
  };
  f.start();
  f.with([](MusicPanel& p, Cx& cx) {
    p.send_panel_request({.kind = K::search, .text = "first"}, cx);
    // The flag pointer is copied before the second search, because that search uses the same key
    // of session and kind. Afterwards the map no longer has to lead to the first job's flag.
    const auto first_flag = p.cancel_flags.at({0, RequestKind::search});
    p.send_panel_request({.kind = K::search, .text = "second"}, cx);
    EXPECT_TRUE(first_flag->load());
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    ASSERT_EQ(p.panel_session.search_rows.size(), 2u);
    EXPECT_EQ(p.panel_session.search_rows[0].uri, testing::track(20).uri);
    // The addresses are compared, not the contents: the visible list must be the session's own
    // search list, neither a copy nor the recent tracks.
    EXPECT_EQ(&p.visible_rows(), &p.panel_session.search_rows);
  });
}

TEST(MusicRequests, AStatusOlderThanAnActionLeavesThePlayer) {
  PanelFixture f;
  f.start();
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::control) {
      auto old = testing::playing();
      old.title = "Old";
      return hm::MusicReply(old);
    }
    // The second argument marks a failure after which the action may still have taken effect. It
    // arrives in the panel as may_have_applied on the player error.
    return hm::music_failure("Spotify could not complete that playback action. Check the player before retrying.", true);
  };
  f.with([](MusicPanel& p, Cx& cx) {
    p.status_requested_at.reset();
    // The order matters: the status read goes out first and the action second, both in one turn.
    // The status answer therefore describes the player before the action and must not replace it,
    // although it succeeds.
    p.send_panel_request({.kind = K::control}, cx);
    // An empty answer means only that the command was accepted. The provider's failure comes
    // later, through the drain, as the player error checked below.
    EXPECT_EQ(p.route_music_command("next", nullptr, cx), std::nullopt);
    EXPECT_TRUE(p.is_action_in_flight());
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    ASSERT_TRUE(p.panel_session.player);
    // The title Old would show here if the status answer had been accepted. Its request still
    // leaves the in-flight map, so a dropped answer does not block the next status read.
    EXPECT_EQ(p.panel_session.player->title, "Song 1");
    EXPECT_TRUE(p.panel_session.in_flight.empty());
    ASSERT_TRUE(p.panel_session.player_error);
    EXPECT_TRUE(p.panel_session.player_error->may_have_applied);
  });
}

// A failure after which a change may have reached the player words every later text of the
// panel, even once that failure's own error and notice are gone.
TEST(MusicRequests, AMayHaveAppliedFailureStaysWithThePanel) {
  PanelFixture f;
  f.start();
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::control) return hm::MusicReply(testing::playing());
    return hm::music_failure("Spotify could not complete that playback action. Check the player before retrying.", true);
  };
  EXPECT_FALSE(f.with([](MusicPanel& p, Cx&) { return p.mutation_flag(); }));
  EXPECT_EQ(f.route("next"), std::nullopt);
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    ASSERT_TRUE(p.notice);
    ASSERT_TRUE(p.panel_session.player_error);
    EXPECT_TRUE(p.mutation_flag());
    // With the notice cleared here and the player error cleared by the successful status read that
    // follows, neither can be what keeps the flag set.
    p.notice.reset();
    p.send_panel_request({.kind = K::control}, cx);
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_FALSE(p.panel_session.player_error);
    EXPECT_TRUE(p.mutation_flag());
    // This error carries false as its own mark, so the changed wording can come only from the
    // panel's flag, which is passed in its place.
    p.panel_session.tracks_error = MusicError{"Spotify request failed.", false};
    EXPECT_EQ(presentable_message(p.panel_session.tracks_error->text, p.mutation_flag()),
              "Playback may have changed. Check the player before trying again.");
  });
}

// Artwork follows an accepted player only while the panel is shown.
TEST(MusicRequests, AHiddenPanelFetchesNoArtwork) {
  PanelFixture f;
  // The script holds this by reference and reads it at each call, so changing it between requests
  // changes the song that the provider reports, along with its uri and artwork address.
  int track = 0;
  *f.script = [&track](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::recent) return hm::MusicReply(testing::tracks(1, 3));
    auto s = testing::playing();
    s.title = fmt::format("Song {}", track);
    s.spotifyUrl = testing::track(track).uri;
    s.artworkUrl = fmt::format("https://i.scdn.co/image/ab67616d0000b27{}", track);
    return hm::MusicReply(s);
  };
  f.start();
  // The baseline is taken after the start, whose own status answer for track 0 may already have
  // asked for artwork.
  const auto before = f.with([](MusicPanel& p, Cx&) { return p.artwork_request_id; });
  track = 1;
  f.with([](MusicPanel& p, Cx& cx) {
    p.panel_shown = false;
    p.send_panel_request({.kind = K::control}, cx);
  });
  f.settle();
  f.with([&](MusicPanel& p, Cx& cx) {
    ASSERT_TRUE(p.panel_session.player);
    EXPECT_EQ(p.panel_session.player->title, "Song 1");
    // The hidden panel still accepts the new player, as the title shows. Only the artwork request
    // is held back.
    EXPECT_EQ(p.artwork_request_id, before);
    p.panel_shown = true;
    // The provider reports track 1 again, the one accepted while hidden. The artwork must be
    // fetched now even though the track did not change with this answer, so the identity rises by
    // exactly one.
    p.send_panel_request({.kind = K::control}, cx);
  });
  f.settle();
  EXPECT_EQ(f.with([](MusicPanel& p, Cx&) { return p.artwork_request_id; }), before + 1);
}

// While a playback action of either session is unconfirmed, no further library page starts:
// the request is refused with the action's sentence and nothing is left pending for it.
TEST(MusicRequests, AFurtherPageWaitsForTheActionOfEitherSession) {
  struct Case {
    const char* name;
    std::uint8_t acting;  // the session whose action is in flight
    hm::MusicRequest page;
  };
  const hm::Playlist mix{std::string(22, 'P'), "Mix"};
  const Case cases[] = {
      {"playlists after the panel's action", 0, {.kind = K::library_playlists, .page = 50}},
      {"playlists after the launcher's action", 1, {.kind = K::library_playlists, .page = 50}},
      {"tracks after the panel's action", 0, {.kind = K::library_tracks, .page = 50}},
      {"playlist tracks after the launcher's action", 1, {.kind = K::playlist_tracks, .text = mix.id, .page = 50}},
  };
  // Each case gets its own fixture, so an action or a notice of one case cannot decide the next.
  for (const Case& c : cases) {
    PanelFixture f;
    f.start();
    f.with([&](MusicPanel& p, Cx& cx) {
      MusicSession& s = p.panel_session;
      s.playlists = {mix};
      s.selected_playlist = mix;
      // The paging state is set by hand so that offset 50 is the next page of each list the cases
      // ask for. Otherwise the request could be refused for a wrong offset, and the check for the
      // action's sentence would not test the rule.
      s.playlists_page = s.tracks_page = MusicPage{true, 50};
      s.playlist_has_more = true;
      s.playlist_next_offset = 50;
      p.send_request(c.acting, {.kind = K::pause}, cx);
      // A failed assertion leaves only this callback, and the loop goes on to the next step, so
      // the case name is added to tell which one broke.
      ASSERT_TRUE(hm::action_pending(p.session(c.acting))) << c.name;
      p.send_panel_request(c.page, cx);
      ASSERT_TRUE(p.notice) << c.name;
      EXPECT_EQ(p.notice->text, kWaitAction) << c.name;
      // A request is recorded twice, in pending by slot and in in_flight by kind. A refusal must
      // leave both untouched, or the later retry of the same page would find itself already under
      // way.
      EXPECT_FALSE(s.pending.contains(slot_of(request_kind(c.page)))) << c.name;
      EXPECT_FALSE(s.in_flight.contains(request_kind(c.page))) << c.name;
    });
    f.settle();
    // Once the action is answered the same page starts.
    f.with([&](MusicPanel& p, Cx& cx) {
      EXPECT_FALSE(p.is_action_in_flight()) << c.name;
      p.send_panel_request(c.page, cx);
      EXPECT_TRUE(p.panel_session.pending.contains(slot_of(request_kind(c.page)))) << c.name;
    });
  }
}

// Cancelling the library work leaves each session with its unconfirmed action alone, in the
// state the rules read and in the identities its answer is matched by; that answer still lands.
TEST(MusicRequests, CancellingLibraryWorkKeepsOnlyTheActionsInBothSessions) {
  PanelFixture f;
  f.start();
  f.with([](MusicPanel& p, Cx& cx) {
    p.send_panel_request({.kind = K::search, .text = "harbour"}, cx);
    p.send_panel_request({.kind = K::library_playlists}, cx);
    p.send_launcher_request({.kind = K::search, .text = "dock"}, cx);
    // The action goes out while the three library requests are still unanswered, so the cancel has
    // to pick it out from among them.
    p.send_panel_request({.kind = K::pause}, cx);
    p.cancel_library_requests();
    for (std::uint8_t which : {0, 1}) {
      const MusicSession& s = p.session(which);
      std::vector<std::uint8_t> slots, tickets;
      for (const auto& [slot, request] : s.pending) slots.push_back(slot);
      // The in-flight kinds are turned into slots so that the two records can be compared
      // directly. A cancel that cleared only one of them would leave the lists unequal.
      for (const auto& [kind, pending] : s.in_flight) tickets.push_back(slot_of(kind));
      // The panel keeps exactly one entry, its pause. The launcher had only a search, so both of
      // its lists must be empty.
      EXPECT_EQ(slots, which == 0 ? std::vector<std::uint8_t>{hm::kActionSlot} : std::vector<std::uint8_t>{});
      EXPECT_EQ(tickets, slots);
    }
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    // The kept action is still matched when its answer arrives, which empties both records. Had
    // the cancel removed its identity, the answer would have had nothing to match.
    EXPECT_TRUE(p.panel_session.pending.empty());
    EXPECT_TRUE(p.panel_session.in_flight.empty());
    ASSERT_TRUE(p.panel_session.player);
  });
}

// A typed query that changes drops the search of the old one, whose late answer fills nothing;
// a query the rules refuse leaves the query, the rows and the search in flight as they were.
TEST(MusicRequests, ATypedQueryDropsTheSearchOfTheOldOne) {
  PanelFixture f;
  f.start();
  std::optional<PendingRequest> old;
  f.with([&](MusicPanel& p, Cx& cx) {
    p.send_panel_request({.kind = K::search, .text = "harbour"}, cx);
    // The ticket is copied while the search is still in flight. The accepted change of query
    // removes it from the map, and the late answer below needs it.
    old = p.panel_session.in_flight.at(RequestKind::search);
    // The rows are filled by hand, since the search has not been answered yet. They make it
    // visible whether a change of query keeps or clears the list.
    p.panel_session.search_rows = testing::tracks(300, 2);
    // The control character makes the rules refuse this text. The call still returns an empty
    // answer, so the refusal is told through the notice alone.
    EXPECT_EQ(p.set_query_text("harbour\x01", cx), std::nullopt);
    ASSERT_TRUE(p.notice);
    EXPECT_EQ(p.notice->text, hm::kQueryRefused);
    EXPECT_EQ(p.panel_session.query, "harbour");
    EXPECT_EQ(p.panel_session.search_rows.size(), 2u);
    EXPECT_TRUE(p.panel_session.pending.contains(hm::kSearchSlot));

    EXPECT_EQ(p.set_query_text("harbour lights", cx), std::nullopt);
    EXPECT_EQ(p.panel_session.query, "harbour lights");
    EXPECT_TRUE(p.panel_session.search_rows.empty());
    EXPECT_FALSE(p.panel_session.pending.contains(hm::kSearchSlot));
    EXPECT_FALSE(p.panel_session.in_flight.contains(RequestKind::search));
    // The late answer is placed in the queue by hand with the old ticket, so the drain has to
    // reject it by identity whether or not the cancelled job would ever have delivered one.
    p.results.push_back({hm::MusicReply(testing::tracks(400, 3)), *old, 0});
    p.drain_music_results(cx);
    EXPECT_TRUE(p.panel_session.search_rows.empty());
  });
}

TEST(MusicRequests, AnAppliedFailureDoesNotWordALaterSearchFailure) {
  PanelFixture f;
  f.start();
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind == K::search) return hm::music_failure("No matching tracks.");
    return hm::music_failure("Spotify desktop control timed out.", true);
  };
  f.route("next");
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    // The error's own flag chooses the wording here, not the panel's lasting one. The action's
    // failure carries true and gets the cautious sentence; the search failure that replaces it
    // carries false and keeps its own text.
    const auto& e = *p.panel_session.player_error;
    EXPECT_EQ(presentable_message(e.text, e.may_have_applied), "Playback may have changed. Check the player before trying again.");
    p.send_panel_request({.kind = K::search, .text = "nothing"}, cx);
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    const auto& e = *p.panel_session.player_error;
    EXPECT_EQ(presentable_message(e.text, e.may_have_applied), "No matching tracks.");
  });
}

// Leaving an open playlist (the recent list) drops its page in flight: a failure that arrives
// for it later is not shown on the recent tracks, and the playlist's rows and paging are gone.
TEST(MusicRequests, LeavingAPlaylistDropsItsPageInFlight) {
  PanelFixture f;
  f.start();
  const hm::Playlist mix{std::string(22, 'P'), "Mix"};
  std::optional<PendingRequest> page;
  f.with([&](MusicPanel& p, Cx& cx) {
    p.panel_session.playlists = {mix};
    p.send_panel_request({.kind = K::playlist_tracks, .text = mix.id}, cx);
    page = p.panel_session.in_flight.at(RequestKind::playlist_tracks);
    // These three values stand in for a playlist whose first page has loaded, so the checks after
    // leaving it prove that the rows and the paging were really cleared.
    p.panel_session.playlist_rows = testing::tracks(500, 2);
    p.panel_session.playlist_has_more = true;
    p.panel_session.playlist_next_offset = 30;
  });
  ASSERT_TRUE(page);
  EXPECT_EQ(f.route("recent"), std::nullopt);
  f.with([&](MusicPanel& p, Cx& cx) {
    EXPECT_FALSE(p.panel_session.selected_playlist);
    EXPECT_FALSE(p.panel_session.in_flight.contains(RequestKind::playlist_tracks));
    EXPECT_TRUE(p.panel_session.playlist_rows.empty());
    EXPECT_FALSE(p.panel_session.playlist_has_more);
    // The failure carries the ticket of the dropped page. Without the match by identity it would
    // appear as an error above the recent tracks.
    p.results.push_back({hm::music_failure("The playlist could not be read."), *page, 0});
    p.drain_music_results(cx);
    EXPECT_FALSE(p.panel_session.tracks_error) << p.panel_session.tracks_error->text;
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_FALSE(p.panel_session.tracks_error);
    EXPECT_EQ(p.browse_rows(), testing::tracks(1, 3)) << "the recent list shows";
  });
}

TEST(MusicRequests, APagePastTheRowLimitKeepsTheLoadedRows) {
  PanelFixture f;
  f.start();
  *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
    if (r.kind != K::library_tracks) return hm::MusicReply(testing::playing());
    // The fields after the rows include the offset of the next page and then the page's own. The
    // first page brings 1999 rows and names 1999 as next; the second brings 5 and names 2004.
    if (r.page == 0) return hm::MusicReply(hm::TrackPage{testing::tracks(1, 1999), 3000, 1999, 0});
    if (r.page == 1999) return hm::MusicReply(hm::TrackPage{testing::tracks(5000, 5), 3000, 2004, 1999});
    // A page that only repeats loaded rows adds none and raises nothing.
    return hm::MusicReply(hm::TrackPage{testing::tracks(1, 5), 3000, 2009, r.page});
  };
  f.with([](MusicPanel& p, Cx& cx) { p.send_panel_request({.kind = K::library_tracks}, cx); });
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    EXPECT_EQ(p.panel_session.track_rows.size(), 1999u);
    // Only the offset named by the last page may follow. That is 1999 now, so a request for 60 is
    // refused with a notice and the one for 1999 goes out.
    p.send_panel_request({.kind = K::library_tracks, .page = 60}, cx);
    EXPECT_EQ(p.notice->text, kNextPage);
    p.send_panel_request({.kind = K::library_tracks, .page = 1999}, cx);
  });
  f.settle();
  f.with([](MusicPanel& p, Cx& cx) {
    // Five new rows on top of 1999 would make 2004 and pass the limit, so none of them is added
    // and the loaded rows stay.
    EXPECT_EQ(p.panel_session.track_rows.size(), 1999u);
    ASSERT_TRUE(p.panel_session.tracks_error);
    EXPECT_EQ(p.panel_session.tracks_error->text, kRowLimitText);
    // The next offset moves on to 2004 although the rows were dropped, which is why the request
    // for 2004 below is accepted as the following page.
    EXPECT_EQ(p.panel_session.tracks_page.next_offset, 2004u);
    p.send_panel_request({.kind = K::library_tracks, .page = 2004}, cx);
  });
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    EXPECT_EQ(p.panel_session.track_rows.size(), 1999u);
    // The page of repeats counts as a success: it clears the limit error and moves the offset to
    // 2009, while the row count stays at 1999.
    EXPECT_FALSE(p.panel_session.tracks_error);
    EXPECT_EQ(p.panel_session.tracks_page.next_offset, 2009u);
  });
}

TEST(MusicRequests, RandomArrivalOrdersNeverShowAStaleRow) {
  // Several searches, each answered with rows of its own query; whichever subset of the jobs
  // the panel sees, in whatever order, only the newest query's rows may show.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    PanelFixture f;
    *f.script = [](const hm::MusicRequest& r) -> hm::MusicResult<hm::MusicReply> {
      // The number after the q picks the row: q3 is answered with track 30 and q5 with track 50.
      if (r.kind == K::search) return hm::MusicReply(testing::tracks(std::stoi(r.text.substr(1)) * 10, 1));
      return hm::MusicReply(std::vector<hm::Track>{});
    };
    f.start();
    std::vector<MusicResultMessage> answers;
    f.with([&](MusicPanel& p, Cx& cx) {
      for (int i = 1; i <= 5; ++i) {
        p.send_panel_request({.kind = K::search, .text = fmt::format("q{}", i)}, cx);
        // The ticket has to be copied within the loop, as the next search takes over the same
        // entry of the in-flight map.
        PendingRequest pending = p.panel_session.in_flight.at(RequestKind::search);
        answers.push_back({hm::MusicReply(testing::tracks(i * 10, 1)), pending, 0});
      }
    });
    std::srand(seed);
    // A Fisher-Yates shuffle: i runs from 5 down to 2 and each step swaps the last open place with
    // one at 0 to i - 1. Seeding with the loop's number lets a failing order be repeated.
    for (std::size_t i = answers.size(); i > 1; --i) std::swap(answers[i - 1], answers[std::rand() % i]);
    f.with([&](MusicPanel& p, Cx& cx) {
      for (auto& a : answers) {
        p.results.push_back(std::move(a));
        // Draining after each single answer checks every state in between, not just the last one.
        // Until the answer for q5 has come the list may be empty, and then the loop below has
        // nothing to compare.
        p.drain_music_results(cx);
        for (const auto& row : p.panel_session.search_rows) EXPECT_EQ(row.uri, testing::track(50).uri) << seed;
      }
    });
    f.settle();
  }
}

TEST(MusicRequests, DarkerSixteenTimesSavesTheDarkest) {
  PanelFixture f;
  f.start();
  EXPECT_EQ(f.route("appearance"), std::nullopt);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(f.route("appearance.darker"), std::nullopt);
    // Settling after each step lets its work finish before the next change.
    f.settle();
  }
  f.with([](MusicPanel& p, Cx&) { EXPECT_EQ(p.appearance.darkness, 95); });
  std::ifstream in(f.dir / "MusicAppearance/appearance.json");
  // The whole text is compared, so the key order, the missing spaces and the absence of a final
  // newline are all part of the saved format.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), R"({"backdrop":"aurora","darkness":95,"motion":true})");
}

TEST(MusicRequests, AnUnreadableAppearanceRefusesEveryChange) {
  PanelFixture f;
  // The text is well-formed JSON, yet the panel must report it as unreadable instead of adjusting
  // the value or falling back silently.
  const std::string bytes = R"({"darkness":300})";
  {
    // The file must exist before the start, which is when the panel reads it. The enclosing block
    // closes the stream, so the bytes are written out by then.
    std::filesystem::create_directories(f.dir / "MusicAppearance");
    std::filesystem::permissions(f.dir / "MusicAppearance", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream out(f.dir / "MusicAppearance/appearance.json");
    out << bytes;
  }
  std::filesystem::permissions(f.dir / "MusicAppearance/appearance.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  f.start();
  f.with([](MusicPanel& p, Cx&) { EXPECT_EQ(p.appearance_error, std::string(hm::kAppearanceUnreadable)); });
  f.route("appearance");
  EXPECT_EQ(f.route("appearance.darker"), std::string(hm::kAppearanceUnavailable));
  std::ifstream in(f.dir / "MusicAppearance/appearance.json");
  // The refused change must not write either: the file keeps its bytes exactly and is not replaced
  // by defaults.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), bytes);
}

// The bar's music pod shows activity for 6 s after the playback changed, while the compact
// launcher is shown: the track playing, or that music paused or stopped.
TEST(MusicPod, ShowsThePlaybackItChangedToForSixSeconds) {
  PanelFixture f;
  f.start();
  using A = MusicPanel::PodActivity;
  f.with([](MusicPanel& p, Cx&) {
    ASSERT_TRUE(p.panel_session.player.has_value()) << "the first status answer is a playback change";
    ASSERT_TRUE(p.last_playback_change.has_value());
    EXPECT_EQ(p.pod_activity(*p.last_playback_change), A::none) << "only in the compact launcher";
    p.compact = true;
    const auto at = *p.last_playback_change;
    EXPECT_EQ(p.pod_activity(at), A::playing);
    // The six seconds include their end: exactly 6 s after the change still shows, one nanosecond
    // more does not. The time is passed in, so no waiting is needed.
    EXPECT_EQ(p.pod_activity(at + std::chrono::seconds(6)), A::playing);
    EXPECT_EQ(p.pod_activity(at + std::chrono::seconds(6) + std::chrono::nanoseconds(1)), A::none);

    // A position or volume answer is no change of the playback; a pause is.
    const auto later = at + std::chrono::seconds(20);
    // At 20 s the first window is long over, so any activity seen now could come only from this
    // call. The volume and position differ from the player's, but the track and state are the
    // same.
    p.note_playback(p.panel_session.player, testing::playing(70, 55), later);
    EXPECT_EQ(p.pod_activity(later), A::none);
    auto paused = testing::playing();
    paused.state = hm::PlaybackState::paused;
    p.note_playback(p.panel_session.player, paused, later);
    // The new player is stored only after the call above, which compares the old one with the new.
    // The pod then reads the stored state to choose between playing and paused.
    p.panel_session.player = paused;
    EXPECT_EQ(p.pod_activity(later), A::paused_or_stopped);
    // The window opened by the pause is still running here, so losing the connection alone is what
    // hides the activity.
    p.connected = false;
    EXPECT_EQ(p.pod_activity(later), A::none);
  });
}

}  // namespace music_requests_test
}  // namespace
}  // namespace halvo::ui::music
