// The music panel's part of the retained state: what a panel session leaves there and what a
// new session takes back.

#include <gtest/gtest.h>

#include "ui/music/music_panel.h"
#include "ui/retained_state/capture_records.h"
#include "ui/workspace/joins/music_retained.h"

namespace halvo::workspace {
namespace {
namespace music_retained_test {

namespace m = ui::music;
using retained::MusicHistory;
using retained::MusicPlaylist;

music::Track track(std::string uri) { return music::Track{std::move(uri), "title", "artist", {}, {}, {}}; }

TEST(MusicRetained, TheSessionFillsEveryPanelField) {
  struct Case {
    const char* name;
    m::MusicSession session;
    retained::MusicState expected;
  };
  // Holds a stale track list and a stale playing track. Each case's expectation starts as a copy
  // of this state, so a field the case does not change must come out as it is here, and an "old"
  // left behind fails the comparison.
  retained::MusicState kept;
  kept.query = Draft::with_text("nina");
  kept.corner = retained::MusicCorner::top_right;
  kept.tracks = {"old"};
  kept.playing_track = "old";

  std::vector<Case> cases;
  {
    Case c{"the history with its tracks, nothing playing", {}, kept};
    c.session.track_rows = {track("spotify:track:1"), track("spotify:track:2")};
    c.expected.selection = MusicHistory{};
    c.expected.tracks = {"spotify:track:1", "spotify:track:2"};
    // With no request in flight and no error, the load counts as ready.
    c.expected.load = LoadState::ready();
    c.expected.playing_track.reset();
    cases.push_back(std::move(c));
  }
  {
    Case c{"an open playlist still loading, a track playing", {}, kept};
    c.session.provider = music::PlaybackProvider::vlc;
    c.session.selected_playlist = music::Playlist{"pl1", "Evening"};
    // A row left from the history: while the open playlist is still loading, the retained list
    // must be empty rather than show this row as the playlist's.
    c.session.track_rows = {track("history-only")};
    // Of the request's numbers 1, 9 and 0, the 9 is the one the retained load state carries, as
    // loading(9).
    c.session.in_flight[m::RequestKind::playlist_tracks] = m::PendingRequest{{}, 1, 9, 0, music::PlaybackProvider::vlc,
                                                                             m::RequestKind::playlist_tracks};
    // The snapshot is given only a running flag and a title, so the title "Song" is what names the
    // playing track.
    c.session.player = music::Snapshot{};
    c.session.player->running = true;
    c.session.player->title = "Song";
    c.expected.playback_provider = retained::PlaybackProvider::vlc;
    c.expected.selection = MusicPlaylist{"pl1", "Evening"};
    c.expected.tracks = {};
    c.expected.load = LoadState::loading(9);
    c.expected.playing_track = "Song";
    cases.push_back(std::move(c));
  }
  {
    Case c{"a list that failed to load", {}, kept};
    // No request is pending here, so the error decides the load state, and its message is carried
    // over word for word.
    c.session.tracks_error = m::MusicError{"The provider is not reachable.", false};
    c.expected.selection = MusicHistory{};
    c.expected.tracks = {};
    c.expected.load = LoadState::failed("The provider is not reachable.");
    c.expected.playing_track.reset();
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto filled = music_state_of(c.session, kept);
    EXPECT_EQ(filled, c.expected);
    // The query and the corner are the workspace's and stay as they were.
    EXPECT_EQ(filled.query, kept.query);
    EXPECT_EQ(filled.corner, kept.corner);
  }
}

TEST(MusicRetained, ANewSessionTakesBackTheProviderAndThePlaylist) {
  retained::MusicState state;
  state.playback_provider = retained::PlaybackProvider::apple_music;
  state.selection = MusicPlaylist{"pl7", "Morning"};
  // The retained state and the music code have separate provider enums, so this checks the
  // translation from one to the other.
  EXPECT_EQ(restored_provider(state), music::PlaybackProvider::appleMusic);
  m::MusicSession session;
  restore_music_selection(session, state);
  ASSERT_TRUE(session.selected_playlist);
  EXPECT_EQ(session.selected_playlist->id, "pl7");
  EXPECT_EQ(session.selected_playlist->title, "Morning");
  // What it saves next is what it took back.
  EXPECT_EQ(music_state_of(session, state).selection, state.selection);

  state.selection = MusicHistory{};
  // A fresh session: this shows that restoring the history opens no playlist, not that it closes
  // one already open.
  m::MusicSession history;
  restore_music_selection(history, state);
  EXPECT_FALSE(history.selected_playlist);
}

}  // namespace music_retained_test
}  // namespace
}  // namespace halvo::workspace
