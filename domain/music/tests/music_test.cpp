/*
 * Exercises the shared music rules: identity forms, request bounds, query handling, returned
 * texts, the music view address and snapshot checks. Most cases sit directly on either side of a
 * limit, so a changed comparison or constant shows up as a failure. The tests compare exact
 * messages, through message_of where a Status must read as text, because the message tells which
 * check refused the input. Each test builds its own state and shares only the constants at the
 * top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/music/music.h"
#include "domain/music/snapshot.h"

namespace halvo::music {
namespace {
namespace music_test {

constexpr auto kSpotify = PlaybackProvider::spotify;
constexpr auto kApple = PlaybackProvider::appleMusic;
constexpr auto kVlc = PlaybackProvider::vlc;
// Exactly 22 letters and digits, the length a Spotify identity needs; the tests cut or extend it
// by one to miss that length.
const std::string kId = "4uLU6hMCjMI75M1A2tKUQC";
const double kNan = std::numeric_limits<double>::quiet_NaN();

std::string message_of(const Status& status) { return status ? "ok" : status.error().message; }

TEST(MusicIdentities, AcceptsOnlyProviderForms) {
  EXPECT_TRUE(is_track_identity(kSpotify, "spotify:track:" + kId));
  // The Spotify prefix matches in any letter case, whereas the Apple Music prefix further down
  // must be lower case.
  EXPECT_TRUE(is_track_identity(kSpotify, "SPOTIFY:TRACK:" + kId));
  EXPECT_FALSE(is_track_identity(kSpotify, "spotify:track:" + kId.substr(1)));
  EXPECT_FALSE(is_track_identity(kSpotify, "spotify:track:" + kId + "x"));
  EXPECT_FALSE(is_track_identity(kSpotify, "spotify:track:" + kId + ":x"));
  // Still 22 characters long, so the hyphen alone causes the refusal.
  EXPECT_FALSE(is_track_identity(kSpotify, "spotify:track:4uLU6hMCjMI75M1A2tKUQ-"));
  EXPECT_TRUE(is_track_identity(kApple, "music:track:" + std::string(30, '7')));
  EXPECT_FALSE(is_track_identity(kApple, "music:track:" + std::string(31, '7')));
  EXPECT_FALSE(is_track_identity(kApple, "music:track:"));
  EXPECT_FALSE(is_track_identity(kApple, "Music:Track:1"));
  EXPECT_FALSE(is_track_identity(kVlc, "spotify:track:" + kId));
  // The prefix counts towards the limit: 2 + 98 = 100 characters pass and 101 do not.
  EXPECT_TRUE(is_playlist_identity(kApple, "p." + std::string(98, 'a')));
  EXPECT_FALSE(is_playlist_identity(kApple, "p." + std::string(99, 'a')));
  EXPECT_FALSE(is_playlist_identity(kApple, "p."));
  EXPECT_TRUE(is_playlist_identity(kSpotify, kId));
  EXPECT_FALSE(is_playlist_identity(PlaybackProvider::soundcloud, kId));
}

TEST(MusicIdentities, ChecksRequestsThenProvider) {
  using K = MusicRequest::Kind;
  struct Case {
    MusicRequest request;
    PlaybackProvider provider;
    std::string_view outcome;
  };
  // The request is checked before the provider's connection. A valid volume on VLC therefore gets
  // the "not connected" message, while a Spotify track on VLC is refused as not playable. For
  // playlist tracks, a bad identity and a page above 100000 share one message.
  const Case cases[] = {
      {{K::volume, "", 100.0}, kSpotify, "ok"},
      {{K::volume, "", 0.0}, kSpotify, "ok"},
      {{K::volume, "", 100.5}, kSpotify, kInvalidVolume},
      {{K::volume, "", -0.1}, kSpotify, kInvalidVolume},
      {{K::volume, "", kNan}, kSpotify, kInvalidVolume},
      {{K::seek, "", 86400.0}, kApple, "ok"},
      {{K::seek, "", 86400.5}, kApple, kInvalidSeek},
      {{K::library_tracks, "", 0, false, 100000}, kSpotify, "ok"},
      {{K::library_playlists, "", 0, false, 100001}, kSpotify, kInvalidLibraryPage},
      {{K::playlist_tracks, kId, 0, false, 100001}, kSpotify, kInvalidPlaylistPage},
      {{K::playlist_tracks, "nope", 0, false, 1}, kSpotify, kInvalidPlaylistPage},
      {{K::search, "   "}, kSpotify, kQueryEmpty},
      {{K::search, "a\tb"}, kSpotify, kQueryRefused},
      {{K::search, "abba"}, kSpotify, "ok"},
      {{K::volume, "", 50.0}, kVlc, "VLC is not connected yet."},
      {{K::next}, PlaybackProvider::soundcloud, "SoundCloud is not connected yet."},
      {{K::play_track, "spotify:track:" + kId}, kVlc, kNotPlayable},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_library_request(c.request, c.provider)), c.outcome);
}

TEST(MusicIdentities, SetsTheQueryOnlyWhenItPasses) {
  MusicState state;
  state.search_rows.push_back(Track{"spotify:track:" + kId, "t", "a"});
  state.pending[kSearchSlot] = MusicRequest{MusicRequest::Kind::search, "old"};
  state.pending[kActionSlot] = MusicRequest{MusicRequest::Kind::pause};
  // The query is stored as typed, spaces included. A change drops the old results and the pending
  // search, which belong to the former text, but leaves the pending action alone.
  EXPECT_EQ(validate_query(state, " abba ").value(), true);
  EXPECT_EQ(state.query, " abba ");
  EXPECT_TRUE(state.search_rows.empty());
  EXPECT_FALSE(state.pending.contains(kSearchSlot));
  EXPECT_TRUE(state.pending.contains(kActionSlot));
  // The same text again reports no change.
  EXPECT_EQ(validate_query(state, " abba ").value(), false);
  EXPECT_EQ(validate_query(state, "a\x01").error().message, kQueryRefused);
  // 200 characters once trimmed, 201 as typed.
  EXPECT_EQ(validate_query(state, std::string(200, 'x') + " ").error().message, kQueryTooLong);
  // Here 201 characters remain even after trimming, which gives a different message from text that
  // is too long only because of its outer spaces.
  EXPECT_EQ(validate_query(state, std::string(201, 'x')).error().message, kQueryRefused);
  // None of the refused inputs above replaced the stored query.
  EXPECT_EQ(state.query, " abba ");
  // A flag made of several code points is one character.
  std::string flags;
  // Each flag is two code points in eight bytes, so 200 of them make 400 code points and 1600
  // bytes yet count as 200 characters.
  for (int i = 0; i < 200; ++i) flags += "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA";
  EXPECT_TRUE(normalize_query(flags).has_value());
}

TEST(MusicIdentities, ChecksWhatProvidersReturn) {
  Track track{"spotify:track:" + kId, "Title", "Artist"};
  EXPECT_TRUE(validate_track_identity(kSpotify, track));
  // Negative zero compares equal to zero, so it passes the lower bound.
  track.durationMs = -0.0;
  EXPECT_TRUE(validate_track_identity(kSpotify, track));
  track.durationMs = -1.0;
  EXPECT_EQ(message_of(validate_track_identity(kSpotify, track)), kInvalidTrack);
  // The bad duration is cleared first, so that the 4097-byte album is the only cause of the next
  // failure.
  track.durationMs.reset();
  track.album = std::string(4097, 'a');
  EXPECT_EQ(message_of(validate_track_identity(kSpotify, track)), kInvalidTrack);
  EXPECT_TRUE(validate_playlist(kSpotify, Playlist{kId, std::string(4096, 't')}));
  EXPECT_EQ(message_of(validate_playlist(kSpotify, Playlist{kId, std::string(4097, 't')})), kInvalidPlaylist);
}

TEST(MusicIdentities, RecognisesTheMusicViewAddress) {
  EXPECT_TRUE(is_music_view_url("http://127.0.0.1:43121/spotify"));
  EXPECT_TRUE(is_music_view_url("http://127.0.0.1/spotify?token=1"));
  EXPECT_TRUE(is_music_view_url("https://127.0.0.1:1/spotify#x"));
  // The host is compared as text and no name is resolved, so "localhost" and the IPv6 loopback are
  // both refused.
  EXPECT_FALSE(is_music_view_url("http://localhost:43121/spotify"));
  EXPECT_FALSE(is_music_view_url("http://[::1]:43121/spotify"));
  EXPECT_FALSE(is_music_view_url("http://127.0.0.1:43121/spotify/"));
  EXPECT_FALSE(is_music_view_url("/spotify"));
  EXPECT_FALSE(is_music_view_url("not a url"));
  // Spellings that URL parsing turns into the loopback address and path count too.
  EXPECT_TRUE(is_music_view_url("HTTP://127.1/a/../spotify"));
  // "%73" stands for "s", but the path is compared without percent-decoding.
  EXPECT_FALSE(is_music_view_url("http://127.0.0.1/%73potify"));
}

TEST(MusicSnapshot, ValidatesSamples) {
  // A default snapshot is not ok and has no error, which selects the fallback message.
  Snapshot failed;
  EXPECT_EQ(message_of(validate_snapshot(failed, kSpotify)), kRequestNotCompleted);
  failed.error = "Spotify is not running.";
  EXPECT_EQ(message_of(validate_snapshot(failed, kSpotify)), "Spotify is not running.");

  // The base sample sets only ok, so each case below fails or passes on the single field it
  // changes.
  auto sample = [] {
    Snapshot s;
    s.ok = true;
    return s;
  };
  struct Case {
    Snapshot snapshot;
    bool valid;
  };
  std::vector<Case> cases;
  auto with = [&](auto change, bool valid) {
    Snapshot s = sample();
    change(s);
    cases.push_back({s, valid});
  };
  with([](Snapshot& s) { s.positionSeconds = 86400.0; }, true);
  with([](Snapshot& s) { s.positionSeconds = 86400.001; }, false);
  with([](Snapshot& s) { s.volume = 100.0; }, true);
  with([](Snapshot& s) { s.volume = 100.5; }, false);
  with([](Snapshot& s) { s.durationMs = -1.0; }, false);
  with([](Snapshot& s) { s.durationMs = std::numeric_limits<double>::infinity(); }, false);
  with([&](Snapshot& s) { s.volume = kNan; }, false);
  with([&](Snapshot& s) { s.positionSeconds = kNan; }, false);
  with([](Snapshot& s) { s.title = std::string(4096, 't'); }, true);
  with([](Snapshot& s) { s.title = std::string(4097, 't'); }, false);
  // An empty identity counts as no track and passes, while a web address is not in the identity
  // form.
  with([](Snapshot& s) { s.spotifyUrl = ""; }, true);
  with([](Snapshot& s) { s.spotifyUrl = "https://open.spotify.com/track/x"; }, false);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(message_of(validate_snapshot(cases[i].snapshot, kSpotify)), cases[i].valid ? "ok" : kInvalidSample) << i;
}

TEST(MusicSnapshot, EstimatesThePosition) {
  Snapshot playing;
  playing.ok = true;
  playing.running = true;
  playing.state = PlaybackState::playing;
  playing.positionSeconds = 30.0;
  playing.durationMs = 200'000.0;
  // 30 + 5 = 35 lies inside the 200 s track; 30 + 500 is cut to 200. Negative and NaN elapsed
  // times add nothing.
  EXPECT_DOUBLE_EQ(playback_position_at(playing, 5.0), 35.0);
  EXPECT_DOUBLE_EQ(playback_position_at(playing, 500.0), 200.0);
  EXPECT_DOUBLE_EQ(playback_position_at(playing, -3.0), 30.0);
  EXPECT_DOUBLE_EQ(playback_position_at(playing, kNan), 30.0);
  Snapshot paused = playing;
  paused.state = PlaybackState::paused;
  EXPECT_DOUBLE_EQ(playback_position_at(paused, 100.0), 30.0);
  Snapshot no_length = playing;
  no_length.durationMs.reset();
  // Without a duration the upper limit is 0, so the known position of 30 is not reported either.
  EXPECT_DOUBLE_EQ(playback_position_at(no_length, 5.0), 0.0);
}

}  // namespace music_test
}  // namespace
}  // namespace halvo::music
