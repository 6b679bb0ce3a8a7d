#include "platform/music/provider_dispatch.h"

#include <gtest/gtest.h>

#include "platform/apple_music/apple_music.h"
#include "testing/temp_dir.h"

namespace halvo::music {
namespace {

using K = MusicRequest::Kind;

TEST(ProviderDispatch, RefusalsNeedNoAdapter) {
  MusicAdapters none;
  std::atomic<bool> cancel{false};
  struct Case {
    PlaybackProvider provider;
    MusicRequest request;
    std::string_view message;
  };
  for (const Case& c : std::vector<Case>{
           {PlaybackProvider::vlc, {.kind = K::play}, "VLC is not connected yet."},
           {PlaybackProvider::soundcloud, {.kind = K::control}, "SoundCloud is not connected yet."},
           {PlaybackProvider::spotify, {.kind = K::search, .text = "x"}, kConnectSpotify},
           {PlaybackProvider::appleMusic, {.kind = K::volume, .number = 5}, apple_music::kNoVolume},
           {PlaybackProvider::appleMusic, {.kind = K::control}, apple_music::kNoProvider}}) {
    auto reply = run_provider_request(none, c.provider, c.request, cancel);
    ASSERT_FALSE(reply) << c.message;
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_FALSE(reply.error().mutation_may_have_applied);
  }
  cancel = true;
  auto next = run_provider_request(none, PlaybackProvider::spotify, {.kind = K::next}, cancel);
  EXPECT_EQ(next.error().message, music_tools::kCancelledMessage);
}

TEST(ProviderDispatch, AClientWithoutAConnectionAsksToConnect) {
  testing::TempDir dir;
  auto store = PrivateCredentialStore::open(dir / "secrets").value();
  MusicAdapters adapters{spotify::SpotifyClient::create(store).value(), {}};
  std::atomic<bool> cancel{false};
  auto reply = run_provider_request(adapters, PlaybackProvider::spotify, {.kind = K::search, .text = "x"}, cancel);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, spotify::kNotConnected);
}

}  // namespace
}  // namespace halvo::music
