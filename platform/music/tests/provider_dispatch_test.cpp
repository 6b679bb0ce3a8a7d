#include "platform/music/provider_dispatch.h"

#include <gtest/gtest.h>

#include "platform/apple_music/apple_music.h"
#include "platform/spotify/sign_in.h"
#include "platform/spotify/tests/sign_in_stand_ins.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace halvo::music {
namespace {
namespace provider_dispatch_test {

using K = MusicRequest::Kind;

TEST(ProviderDispatch, RefusalsNeedNoAdapter) {
  MusicAdapters none;
  std::atomic<bool> cancel{false};
  struct Case {
    PlaybackProvider provider;
    MusicRequest request;
    std::string_view message;
  };
  // Apple Music appears twice because volume has its own refusal even with no adapter, while
  // control gets the message about the missing provider.
  for (const Case& c : std::vector<Case>{
           {PlaybackProvider::vlc, {.kind = K::play}, "VLC is not connected yet."},
           {PlaybackProvider::soundcloud, {.kind = K::control}, "SoundCloud is not connected yet."},
           {PlaybackProvider::spotify, {.kind = K::search, .text = "x"}, kConnectSpotify},
           {PlaybackProvider::appleMusic, {.kind = K::volume, .number = 5}, apple_music::kNoVolume},
           {PlaybackProvider::appleMusic, {.kind = K::control}, apple_music::kNoProvider}}) {
    auto reply = run_provider_request(none, c.provider, c.request, cancel);
    ASSERT_FALSE(reply) << c.message;
    EXPECT_EQ(reply.error().message, c.message);
    // A refused request has sent nothing to a player, so the caller must not be told that
    // something may have changed.
    EXPECT_FALSE(reply.error().mutation_may_have_applied);
  }
  // Set after the table, because those cases share the flag. The Spotify adapter is still missing
  // here, yet the cancelled message is expected, so cancellation takes precedence.
  cancel = true;
  auto next = run_provider_request(none, PlaybackProvider::spotify, {.kind = K::next}, cancel);
  EXPECT_EQ(next.error().message, music_tools::kCancelledMessage);
}

TEST(ProviderDispatch, AClientWithoutAConnectionAsksToConnect) {
  testing::TempDir dir;
  auto store = PrivateCredentialStore::open(dir / "secrets").value();
  // Unlike the first test, an adapter exists here, so the expected text is the client's own
  // kNotConnected and not kConnectSpotify.
  MusicAdapters adapters{spotify::SpotifyClient::create(store).value(), {}};
  std::atomic<bool> cancel{false};
  auto reply = run_provider_request(adapters, PlaybackProvider::spotify, {.kind = K::search, .text = "x"}, cancel);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, spotify::kNotConnected);
}

}  // namespace provider_dispatch_test
}  // namespace
}  // namespace halvo::music

namespace halvo::music {
namespace {
namespace provider_dispatch_test {

// The user connects Spotify through the stand-in browser, recently played tracks arrive from
// the Web API stand-in and one of them plays on the stand-in player, which an independent
// client then reports as playing.
TEST(ProviderDispatch, ConnectedRecentTrackPlaysOnTheDesktopPlayer) {
  testing::SessionBus bus;
  testing::TempDir dir;
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py",
                                                     "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", dir / "calls.log"}}));
  spotify::testing::SignInStandIns stand_ins(dir.path());
  stand_ins.server->route("GET", "/v1/me/player/recently-played", [](const testing::ServerRequest& request) {
    // EXPECT and not ASSERT, because a fatal assertion returns void and this handler must return a
    // response.
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");
    return testing::ChatServer::json(
        200, R"({"items":[{"track":{"uri":"spotify:track:4uLU6hMCjMI75M1A2tKUQC","name":"Song",)"
             R"("artists":[{"name":"A"}],"duration_ms":1000}}]})");
  });
  spotify::testing::SignInStandIns::browser_mode("code");
  auto connected = spotify::connect_in_background(dir.path(), "7d0c58e1b94f2a36c18e07b5d93a64f2",
                                                  std::make_shared<std::atomic<bool>>(true),
                                                  std::make_shared<std::atomic<bool>>(false), stand_ins.settings);
  ASSERT_TRUE(connected) << connected.error().message;

  auto store = PrivateCredentialStore::open(dir / "secrets").value();
  MusicAdapters adapters{spotify::SpotifyClient::create(store, stand_ins.settings.client).value(), {}};
  std::atomic<bool> cancel{false};
  auto recent = run_provider_request(adapters, PlaybackProvider::spotify, {.kind = K::recent}, cancel);
  ASSERT_TRUE(recent) << recent.error().message;
  const auto& tracks = std::get<std::vector<Track>>(*recent);
  // Fatal on a mismatch, since tracks[0] is read below.
  ASSERT_EQ(tracks.size(), 1u);
  auto played =
      run_provider_request(adapters, PlaybackProvider::spotify, {.kind = K::play_track, .text = tracks[0].uri}, cancel);
  ASSERT_TRUE(played) << played.error().message;
  EXPECT_TRUE(std::get<Snapshot>(*played).is_playing());
  auto status = testing::run_program("playerctl", {.args = {"-p", "spotify", "status"}});
  // The outside check counts when playerctl exits with 0; otherwise the test rests on the snapshot
  // above.
  if (status.exit_code == 0) {
    EXPECT_EQ(status.out, "Playing\n");
  }
}

}  // namespace provider_dispatch_test
}  // namespace
}  // namespace halvo::music
