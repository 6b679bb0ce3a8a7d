/*
 * Checks how a music reply is matched to the request behind it, how reply contents are validated,
 * and which pending requests survive a cancel. A table runs through outcome(), which reduces the
 * result of confirm_response to one string; the later tests call validate_reply and the state
 * helpers directly. The last test builds up a single MusicState, so the order of its steps
 * matters.
 */
#include <gtest/gtest.h>

#include "domain/music/confirmation.h"

namespace halvo::music {
namespace {
namespace confirmation_test {

using K = MusicRequest::Kind;
const std::string kTrack = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";

Snapshot snapshot(bool ok, bool running, PlaybackState state) {
  Snapshot s;
  s.ok = ok;
  s.running = running;
  s.state = state;
  return s;
}

// Success and failure both become text, so one expected string per row covers the two. The
// response is taken by value because confirm_response consumes it.
std::string outcome(const MusicRequest& request, MusicResponse response) {
  auto confirmed = confirm_response(request, std::move(response));
  return confirmed ? "confirmed" : confirmed.error().message;
}

TEST(MusicConfirmation, ConfirmsOnlyWhatTheResponseShows) {
  // A player that is not running still confirms a pause, but play needs running and playing
  // together, as the first rows show.
  auto paused_idle = snapshot(true, false, PlaybackState::paused);
  auto playing = snapshot(true, true, PlaybackState::playing);
  auto with_volume = [&](double v) {
    Snapshot s = playing;
    s.volume = v;
    return s;
  };
  auto with_track = [&](std::optional<std::string> uri) {
    Snapshot s = playing;
    s.spotifyUrl = std::move(uri);
    return s;
  };
  const std::string confirmed = "confirmed";
  const std::string state(kStateNotConfirmed), track(kTrackNotConfirmed), wrong(kWrongResponseKind);
  struct Case {
    MusicRequest request;
    MusicResponse response;
    std::string expected;
  };
  // The volume rows ask for 49.5 and accept 49, 50 and 51 but not 48.9, which fits a band of one
  // around the rounded 50. A page reply must carry the requested page number, while a plain track
  // list has none to compare and passes.
  const std::vector<Case> cases = {
      {{K::pause}, paused_idle, confirmed},
      {{K::play}, paused_idle, state},
      {{K::play}, snapshot(true, false, PlaybackState::playing), state},
      {{K::play}, playing, confirmed},
      {{K::play}, std::vector<Track>{}, state},
      {{K::volume, "", 49.5}, with_volume(49.0), confirmed},
      {{K::volume, "", 49.5}, with_volume(50.0), confirmed},
      {{K::volume, "", 49.5}, with_volume(51.0), confirmed},
      {{K::volume, "", 49.5}, with_volume(48.9), state},
      {{K::volume, "", 49.5}, playing, state},
      {{K::play_track, kTrack}, with_track(kTrack), confirmed},
      {{K::play_track, kTrack}, with_track("spotify:track:0000000000000000000000"), track},
      {{K::play_track, kTrack}, with_track(std::nullopt), track},
      {{K::next}, paused_idle, confirmed},
      {{K::seek}, std::vector<Track>{}, wrong},
      {{K::library_tracks, "", 0, false, 3}, TracksPage{{}, 2}, wrong},
      {{K::library_tracks, "", 0, false, 3}, TracksPage{{}, 3}, confirmed},
      {{K::library_tracks, "", 0, false, 3}, std::vector<Track>{}, confirmed},
      {{K::library_playlists, "", 0, false, 1}, PlaylistsPage{{}, 1}, confirmed},
      {{K::library_playlists, "", 0, false, 1}, std::vector<Track>{}, wrong},
      {{K::search, "abba"}, playing, wrong},
      {{K::search, "abba"}, std::vector<Track>{}, confirmed},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcome(cases[i].request, cases[i].response), cases[i].expected) << i;
  Snapshot shuffled = playing;
  shuffled.shuffle = true;
  EXPECT_EQ(outcome({K::shuffle, "", 0, true}, shuffled), confirmed);
  EXPECT_EQ(outcome({K::shuffle, "", 0, false}, shuffled), state);
  // The snapshot leaves repeat unset, and an absent value does not confirm a request to turn it
  // on.
  EXPECT_EQ(outcome({K::repeat, "", 0, true}, playing), state);
}

TEST(MusicConfirmation, ValidatesEveryPartOfAReply) {
  constexpr auto kSpotify = PlaybackProvider::spotify;
  EXPECT_TRUE(validate_reply(std::vector<Track>{Track{kTrack, "t", "a"}}, kSpotify));
  // One bad identity rejects the whole page, even beside a good track.
  EXPECT_EQ(validate_reply(TracksPage{{Track{kTrack, "t", "a"}, Track{"bad", "t", "a"}}, 1}, kSpotify).error().message,
            kInvalidTrack);
  EXPECT_EQ(validate_reply(std::vector<Playlist>{Playlist{"short", "p"}}, kSpotify).error().message, kInvalidPlaylist);
  Snapshot loud = snapshot(true, true, PlaybackState::playing);
  loud.volume = 120;
  EXPECT_EQ(validate_reply(loud, kSpotify).error().message, kInvalidSample);
}

TEST(MusicConfirmation, KeepsTheActionInFlightAndClosesPlaylists) {
  MusicState state;
  state.pending[kActionSlot] = {K::pause};
  state.pending[kSearchSlot] = {K::search, "x"};
  state.pending[kTracksSlot] = {K::playlist_tracks, "p", 0, false, 1};
  EXPECT_TRUE(action_pending(state));
  state.track_rows = {Track{kTrack, "browse", "a"}};
  state.selected_playlist = Playlist{"4uLU6hMCjMI75M1A2tKUQC", "list"};
  state.playlist_rows = {Track{kTrack, "in list", "a"}};
  state.playlist_has_more = true;
  // The open playlist's rows take precedence over the browse list until close_playlist clears the
  // selection.
  EXPECT_EQ(browse_tracks(state).front().title, "in list");
  close_playlist(state);
  EXPECT_EQ(browse_tracks(state).front().title, "browse");
  EXPECT_FALSE(state.pending.contains(kTracksSlot));
  EXPECT_FALSE(state.playlist_has_more);
  cancel_pending_except_action(state);
  // The tracks request already went with the playlist, so this cancel removes the search and
  // leaves the action.
  EXPECT_EQ(state.pending.size(), 1u);
  EXPECT_TRUE(action_pending(state));
}

}  // namespace confirmation_test
}  // namespace
}  // namespace halvo::music
