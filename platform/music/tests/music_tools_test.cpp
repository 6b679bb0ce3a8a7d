#include "platform/music/music_tools.h"

#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace halvo::music_tools {
namespace {
namespace music_tools_test {

using testing::ChatServer;
using testing::ServerRequest;
using K = music::MusicRequest::Kind;

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<PrivateCredentialStore> store = PrivateCredentialStore::open(dir / "secrets").value();
  ChatServer server;
  std::shared_ptr<spotify::SpotifyClient> client;
  Fixture() {
    EXPECT_TRUE(spotify::save_connection(
        *store, spotify::Token{"access", "refresh", spotify::connection_clock().value() + 3600, "client_id-12",
                               "playlist-read-private playlist-modify-private user-library-read"}));
    spotify::SpotifyConfiguration configuration;
    configuration.accounts_base = server.base_url() + "/";
    configuration.api_base = server.base_url() + "/v1/";
    client = spotify::SpotifyClient::create(store, configuration).value();
  }
};

TEST(MusicTools, PlaylistsComeUnderTracksWithTheLastNextOffsetNull) {
  Fixture f;
  f.server.route("GET", "/v1/me/playlists", [](const ServerRequest&) {
    return ChatServer::json(200, R"({"items":[{"id":"4uLU6hMCjMI75M1A2tKUQC","name":"Mix"},{"name":"no id"}],"total":31})");
  });
  std::atomic<bool> cancel{false};
  auto reply = execute_music_tools_command(f.client, RunRequest{{.kind = K::library_playlists, .page = 30}}, cancel);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(json::write(*reply).value(),
            R"({"nextOffset":null,"offset":30,"ok":true,"total":31,"tracks":[{"id":"4uLU6hMCjMI75M1A2tKUQC","title":"Mix"}]})");
}

TEST(MusicTools, ACreatedPlaylistWithoutItsTracksIsNotAFailure) {
  Fixture f;
  f.server.route("POST", "/v1/me/playlists",
                 [](const ServerRequest&) { return ChatServer::json(201, R"({"id":"4uLU6hMCjMI75M1A2tKUQC"})"); });
  f.server.route("POST", "/v1/playlists/4uLU6hMCjMI75M1A2tKUQC/items",
                 [](const ServerRequest&) { return ChatServer::json(502, "{}"); });
  std::atomic<bool> cancel{false};
  std::vector<std::string> uris{"spotify:track:" + std::string(22, 'b')};
  auto reply = execute_music_tools_command(f.client, CreatePlaylist{"Mix", "", uris}, cancel);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(reply->find("ok")->as_bool());
  EXPECT_EQ(reply->find("id")->as_string(), "4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_TRUE(reply->find("mutationMayHaveApplied")->as_bool());
  EXPECT_EQ(reply->find("error")->as_string(), spotify::kTracksNotConfirmed);

  std::size_t before = f.server.request_count();
  auto many = execute_music_tools_command(f.client, CreatePlaylist{"Mix", "", std::vector<std::string>(51, uris[0])}, cancel);
  EXPECT_EQ(many.error().message, spotify::kPlaylistInput);
  auto invalid = execute_music_tools_command(f.client, ReadSaved{"spotify:album:x"}, cancel);
  EXPECT_EQ(invalid.error().message, "Invalid Spotify track.");
  EXPECT_EQ(f.server.request_count(), before);
}

TEST(MusicTools, CancelledAndUnintegratedCommands) {
  Fixture f;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(execute_music_tools_command(f.client, VideoResolution{}, cancel).error().message, kVideoResolution);
  cancel = true;
  for (const MusicToolsCommand& command :
       std::vector<MusicToolsCommand>{RunRequest{{.kind = K::recent}}, SetSaved{"spotify:track:x", true}, VideoResolution{}}) {
    auto reply = execute_music_tools_command(f.client, command, cancel);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, music::music_tools::kCancelledMessage);
    EXPECT_FALSE(reply.error().mutation_may_have_applied);
  }
  EXPECT_EQ(f.server.request_count(), 0u);
}

}  // namespace music_tools_test
}  // namespace
}  // namespace halvo::music_tools
